#!/usr/bin/env bash
# The closing summary of the test command (scripts/test-summary.sh) passes only
# when every part did: a failed test, a ctest run that failed without a failed
# test, or a part that ran no tests at all makes it fail; a skipped part with
# its reason does not.
# Usage: check_test_summary.sh SCRIPTS_DIR
set -u
summary_script=$1/test-summary.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kervo-summary.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export KERVO_TEST_SUMMARY=$scratch/summary.txt

# Test directories of ctest's own form, without a build: one that passes, one
# with a failing test, one without tests.
mkdir -p "$scratch/passes" "$scratch/fails" "$scratch/empty"
printf 'add_test(one "true")\nadd_test(two "true")\n' >"$scratch/passes/CTestTestfile.cmake"
printf 'add_test(one "true")\nadd_test(two "false")\n' >"$scratch/fails/CTestTestfile.cmake"
: >"$scratch/empty/CTestTestfile.cmake"

bad=0
# check NAME EXPECTED_CODE TEXT_EXPECTED COMMAND.. : runs the parts, then print
check() {
  local name=$1 expected=$2 text=$3
  shift 3
  "$summary_script" start
  "$@" >/dev/null 2>&1
  local out code
  out=$("$summary_script" print)
  code=$?
  if [ "$code" -ne "$expected" ] || [[ "$out" != *"$text"* ]]; then
    echo "$name: exit code $code (want $expected), summary:"
    echo "$out"
    bad=1
  fi
}
parts() { local part; for part in "$@"; do eval "$part"; done; }
ctest_part() { "$summary_script" ctest "$1" "$scratch/$2"; }

check "all passed" 0 "all: 2 passed, 0 failed" parts "ctest_part unit passes"
check "a failed test" 1 "failed: two" parts "ctest_part unit passes" "ctest_part other fails"
check "no tests run" 1 "ctest ran no tests" parts "ctest_part unit passes" "ctest_part fuzz empty"
check "a skipped part" 0 "windows:  skipped: no cross compiler" \
  parts "ctest_part unit passes" "'$summary_script' skip windows 'no cross compiler'"
check "a counted failure" 1 "3 tests: 2 passed, 1 failed" parts "'$summary_script' add wine 3 2 1 0"

[ "$bad" -eq 0 ] && echo "test summary: fails exactly when a part failed"
exit "$bad"
