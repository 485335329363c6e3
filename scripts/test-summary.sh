#!/usr/bin/env bash
# The closing summary of `make test`: every part of the test command adds one
# record to a summary file, and the last step prints them all with the reasons
# for what was skipped, so that the end of a long run says how every part went.
#
#   test-summary.sh start                  empty the summary
#   test-summary.sh ctest PART DIR [ARG..] run ctest in DIR (its output as usual)
#                                          and add PART's counts and skip reasons
#   test-summary.sh add PART RUN PASSED FAILED SKIPPED [NOTE]
#                                          add a part that counts by itself
#   test-summary.sh skip PART REASON       add a part that could not run at all
#   test-summary.sh print                  print the summary; exit 1 when a part
#                                          failed
#
# The summary file is $KERVO_TEST_SUMMARY. Parts never stop the test command
# themselves (ctest's exit code is kept in the record), so that one failing
# part does not hide how the others went; print fails instead.
set -u
summary=${KERVO_TEST_SUMMARY:?KERVO_TEST_SUMMARY names the summary file}
tab=$'\t'

record() {  # PART RUN PASSED FAILED SKIPPED NOTE
  printf 'R\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" >>"$summary"
}

# Counts and skip reasons from ctest's JUnit file: the message a skipped
# GoogleTest test gave (the line after "...: Skipped"), else ctest's own.
read_junit() {  # JUNIT PART
  awk -v part="$2" -v OFS="$tab" '
    function attr(line, name,   m) {
      if (match(line, name "=\"[^\"]*\"")) return substr(line, RSTART + length(name) + 2, RLENGTH - length(name) - 3)
      return ""
    }
    !suite_done && /tests="/ { tests = attr($0, "tests") }
    !suite_done && /failures="/ { failures = attr($0, "failures") }
    !suite_done && /skipped="/ { skipped = attr($0, "skipped") }
    !suite_done && /disabled="/ { disabled = attr($0, "disabled") }
    /<testcase / {
      suite_done = 1; notrun = ($0 ~ /status="notrun"/); reason = ""; want = 0
      if ($0 ~ /status="fail"/) failed_names[++failed_count] = attr($0, "name")
    }
    /<skipped message="/ { if (reason == "") reason = attr($0, "message") }
    want { if ($0 !~ /^\[  SKIPPED/) reason = $0; want = 0 }
    /: Skipped$/ { want = 1 }
    /<\/testcase>/ {
      if (!notrun) next
      gsub(/&quot;/, "\"", reason); gsub(/&apos;/, "\047", reason); gsub(/&lt;/, "<", reason)
      gsub(/&gt;/, ">", reason); gsub(/&amp;/, "\\&", reason)
      count[reason]++
    }
    END {
      passed = tests - failures - skipped - disabled
      print "C", tests + 0, passed + 0, failures + 0, skipped + disabled + 0
      for (r in count) print "S", part, count[r], r
      for (i = 1; i <= failed_count; i++) print "F", part, failed_names[i]
    }' "$1"
}

case ${1:-} in
  start)
    : >"$summary"
    ;;
  ctest)
    part=$2 dir=$3
    shift 3
    junit=$(mktemp)
    (cd "$dir" && ctest --output-junit "$junit" "$@")
    code=$?
    if [ -s "$junit" ]; then
      counts=$(read_junit "$junit" "$part")
      IFS="$tab" read -r _ run passed failed skipped <<<"$(head -n 1 <<<"$counts")"
      note=""
      [ "$code" -ne 0 ] && [ "$failed" -eq 0 ] && note="ctest exit code $code"
      # ctest finds no tests in a build that has none (a wrong directory, a
      # pattern that matches nothing) and still ends with 0: nothing was proven.
      if [ "$run" -eq 0 ]; then failed=1 note="ctest ran no tests (exit code $code)"; fi
      record "$part" "$run" "$passed" "$failed" "$skipped" "$note"
      tail -n +2 <<<"$counts" | sed '/^$/d' >>"$summary"
    else
      record "$part" 0 0 1 0 "ctest ran no tests (exit code $code)"
    fi
    rm -f "$junit"
    ;;
  add)
    record "$2" "$3" "$4" "$5" "$6" "${7:-}"
    ;;
  skip)
    record "$2" 0 0 0 0 "skipped: $3"
    ;;
  print)
    [ -f "$summary" ] || { echo "no test summary at $summary"; exit 1; }
    echo "== summary =="
    awk -F "$tab" '
      $1 == "R" {
        parts[++n] = $2; run[$2] = $3; passed[$2] = $4; failed[$2] = $5; skipped[$2] = $6; note[$2] = $7
        total_run += $3; total_passed += $4; total_failed += $5; total_skipped += $6
        if ($5 > 0 || note[$2] ~ /exit code/) bad = 1
        if (length($2) > width) width = length($2)
      }
      $1 == "S" { reasons[$2] = reasons[$2] sprintf("    %d skipped: %s\n", $3, $4) }
      $1 == "F" { reasons[$2] = reasons[$2] sprintf("    failed: %s\n", $3) }
      END {
        for (i = 1; i <= n; i++) {
          p = parts[i]
          if (run[p] == 0 && failed[p] == 0) {
            printf "%-*s  %s\n", width + 1, p ":", note[p]
            continue
          }
          printf "%-*s  %d tests: %d passed, %d failed, %d skipped%s\n", width + 1, p ":", run[p], passed[p],
                 failed[p], skipped[p], note[p] == "" ? "" : " (" note[p] ")"
          printf "%s", reasons[p]
        }
        printf "all: %d passed, %d failed, %d skipped\n", total_passed, total_failed, total_skipped
        exit bad
      }' "$summary"
    ;;
  *)
    sed -n '2,/^set -u/p' "$0" | sed '$d'
    exit 2
    ;;
esac
