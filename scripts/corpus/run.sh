#!/usr/bin/env bash
# Runs every corpus case with the given binaries and stores the results in OUTDIR.
#
#   scripts/corpus/run.sh KERVO_BIN KIT_BIN OUTDIR
#
# OUTDIR must be new, empty, or an earlier corpus (which is replaced).
set -eu
if [ $# -ne 3 ]; then
  echo "Use: scripts/corpus/run.sh KERVO_BIN KIT_BIN OUTDIR" >&2
  exit 2
fi
exec python3 "$(dirname "$0")/corpus.py" run "$@"
