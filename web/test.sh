#!/usr/bin/env bash
# The page's tests in a real browser, as a part of make test: builds the site
# (make web), then runs web/test/page.test.mjs with node's test runner, which
# serves the site from 127.0.0.1 and drives Debian's chromium headless through
# playwright-core, comparing with the native programs in NATIVE_BUILD.
#
#   web/test.sh NATIVE_BUILD WEB_BUILD [JOBS]
#
# Within the test command (KERVO_TEST_SUMMARY set) the counts go to its
# summary (scripts/test-summary.sh); what is missing skips the part with its
# reason. The script itself ends with 0 there, as the other parts do.
set -u
native=$(cd "$1" && pwd)
web_build=$2
jobs=${3:-4}
root=$(cd "$(dirname "$0")/.." && pwd)
part="web page (chromium)"
summary() { [ -z "${KERVO_TEST_SUMMARY:-}" ] || "$root/scripts/test-summary.sh" "$@"; }
skip() {
  echo "Web page tests skipped: $1"
  summary skip "$part" "$1"
  exit 0
}

command -v emcmake >/dev/null || skip "emscripten is missing (Debian package emscripten)"
command -v node >/dev/null && command -v npm >/dev/null || skip "node or npm is missing (Debian packages nodejs, npm)"
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || skip "chromium is missing (Debian package chromium)"
for program in kervo kervo-kit; do
  [ -x "$native/$program" ] || skip "$native/$program is not built"
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$root/web/build.sh" "$web_build" "$jobs" >"$log" 2>&1; then
  cat "$log"
  if [ ! -d "$root/web/node_modules/playwright-core" ]; then
    skip "the npm packages could not be installed (npm ci in web/)"
  fi
  summary add "$part" 1 0 1 0 "make web failed"
  [ -n "${KERVO_TEST_SUMMARY:-}" ] || exit 1
  exit 0
fi

site=$(cd "$web_build/site" && pwd)
(cd "$root/web" && KERVO_SITE="$site" KERVO_NATIVE="$native" KERVO_CHROMIUM="$chromium" \
  node --test --test-reporter=tap test/page.test.mjs) >"$log" 2>&1
code=$?
# The TAP report in full on failure; otherwise its test lines.
if [ "$code" -ne 0 ]; then cat "$log"; else grep -E '^ *(not )?ok ' "$log"; fi
count() { sed -n "s/^# $1 \([0-9]*\)$/\1/p" "$log" | tail -n 1; }
tests=$(count tests) pass=$(count pass) fail=$(count fail) skipped=$(count skipped)
reasons=$(sed -n 's/^ *ok [0-9]* - .* # SKIP \(.*\)$/\1/p' "$log" | sort -u | paste -sd ';' -)
note=""
[ -n "$reasons" ] && note="skipped: $reasons"
if [ -z "$tests" ] || [ "$tests" -eq 0 ]; then
  summary add "$part" 0 0 1 0 "node --test ran no tests (exit code $code)"
else
  [ "$code" -ne 0 ] && [ "${fail:-0}" -eq 0 ] && { fail=1; note="node --test exit code $code"; }
  summary add "$part" "$tests" "${pass:-0}" "${fail:-0}" "${skipped:-0}" "$note"
fi
if [ -z "${KERVO_TEST_SUMMARY:-}" ]; then [ "$code" -eq 0 ]; exit; fi
exit 0
