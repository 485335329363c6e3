#!/bin/sh
# Runs one fuzz target for a bounded time on one core:
#   run_fuzzer.sh BINARY SECONDS RUN_DIR SEED_DIR
# New inputs go to RUN_DIR/corpus (the seeds stay untouched), crashes to
# RUN_DIR/crash-*, the log to RUN_DIR/log. Exits non-zero when anything was found.
set -u
binary=$1 seconds=$2 run_dir=$3 seeds=$4
mkdir -p "$run_dir/corpus"
# Tolerate a run started from a directory that does not exist yet.
[ -d "$seeds" ] || seeds=
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$run_dir/" \
  "$run_dir/corpus" $seeds >"$run_dir/log" 2>&1
status=$?
tail -n 12 "$run_dir/log"
if [ $status -ne 0 ]; then
  echo "$(basename "$binary"): finding recorded under $run_dir (log: $run_dir/log)"
fi
exit $status
