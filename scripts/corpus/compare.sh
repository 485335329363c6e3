#!/usr/bin/env bash
# Compares two corpora made by run.sh; exit code 0 only when every case is identical.
#
#   scripts/corpus/compare.sh BEFORE AFTER
set -eu
if [ $# -ne 2 ]; then
  echo "Use: scripts/corpus/compare.sh BEFORE AFTER" >&2
  exit 2
fi
exec python3 "$(dirname "$0")/corpus.py" compare "$@"
