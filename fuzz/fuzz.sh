#!/bin/sh
# Builds the fuzz targets in BUILD_DIR and runs each for SECONDS, in parallel
# (one core each, at most JOBS at a time), as CTest tests:
#   fuzz/fuzz.sh BUILD_DIR SECONDS JOBS
# Without clang++ and its libFuzzer runtime this says so and succeeds: the
# fuzzing is skipped, not failed. Under `make test` (KERVO_TEST_SUMMARY set)
# the run, or the skip and its reason, goes into the test command's summary.
set -u
build=$1 seconds=$2 jobs=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cxx=${FUZZ_CXX:-clang++}

probe_dir=$(mktemp -d)
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe_dir/probe.cpp"
if ! command -v "$cxx" >/dev/null 2>&1 ||
   ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1; then
  rm -rf "$probe_dir"
  why="$cxx with libFuzzer is not installed (Debian: clang libclang-rt-14-dev)"
  echo "Fuzzing skipped: $why"
  [ -n "${KERVO_TEST_SUMMARY:-}" ] && "$source_dir/scripts/test-summary.sh" skip "fuzz smoke" "$why"
  exit 0
fi
rm -rf "$probe_dir"

cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DKERVO_FUZZ=ON -DKERVO_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERVO_FUZZ_SECONDS="$seconds" >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1
if [ -n "${KERVO_TEST_SUMMARY:-}" ]; then
  exec "$source_dir/scripts/test-summary.sh" ctest "fuzz smoke" "$build" --output-on-failure -j "$jobs" -R '^fuzz_'
fi
cd "$build" && ctest --output-on-failure -j "$jobs" -R '^fuzz_'
