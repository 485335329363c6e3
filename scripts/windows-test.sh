#!/usr/bin/env bash
# The Windows build under Wine: its unit tests, then a table of conversions run
# with both builds, compared byte for byte (modules and every other file a run
# leaves, standard output, standard error, exit code; the program name that
# starts a message aside: "kervo.exe:" there, "kervo:" here).
#
# With --zip it also makes the zip of make dist-windows, unpacks it where its
# README.txt says, checks that file, and runs its cmd.exe commands as they
# stand, comparing their modules with the native build's.
#
# Usage: windows-test.sh [--zip] NATIVE_BUILD WINDOWS_BUILD
# KERVO_KEEP_CASES=DIR keeps every case's trees and streams in DIR. Within the
# test command (KERVO_TEST_SUMMARY set) the results go to its summary
# (scripts/test-summary.sh) and the script itself always ends with 0.
# Both builds must be built. Without Wine or the cross compiler the step is
# skipped with a note, as the other tests that need a package are.
set -u
with_zip=false
if [ "${1:-}" = --zip ]; then with_zip=true; shift; fi
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
[ -n "$wine" ] || wine=$(command -v wine || true)
summary() { [ -z "${KERVO_TEST_SUMMARY:-}" ] || "$root/scripts/test-summary.sh" "$@"; }
if [ -z "$wine" ]; then
  echo "Windows tests skipped: Wine is missing (Debian packages wine, wine64)"
  summary skip "Windows build" "Wine is missing (Debian packages wine, wine64)"
  exit 0
fi
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || [ ! -x /usr/lib/wine/wineserver ] || wineserver=/usr/lib/wine/wineserver

# One Wine prefix for the whole run: its start-up (some ten seconds) is paid
# once, and a server kept running makes every later start cheap.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kervo-windows.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
# Arguments and file names pass between Linux and Windows as UTF-8.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
keep=false
cleanup() {
  [ -n "$wineserver" ] && "$wineserver" -k >/dev/null 2>&1
  $keep || rm -rf "$scratch"
}
trap cleanup EXIT
started=$(date +%s)
if ! "$wine" wineboot -i >"$scratch/wineboot.log" 2>&1 </dev/null; then
  echo "Windows tests: cannot make a Wine prefix:"
  cat "$scratch/wineboot.log"
  summary add "Windows build" 0 0 1 0 "wineboot could not make a Wine prefix"
  [ -n "${KERVO_TEST_SUMMARY:-}" ] && exit 0
  exit 1
fi
# Kept for a minute after its last program, so that a run that is killed
# leaves no server behind for long.
[ -n "$wineserver" ] && "$wineserver" -p60

status=0
checks=0  # besides the unit tests: every comparison with the native build
failed=0
check() {  # 0 for a check that held, else a failed one
  checks=$((checks + 1))
  [ "$1" -eq 0 ] || { failed=$((failed + 1)); status=1; }
}
echo "-- unit tests under Wine"
if [ -n "${KERVO_TEST_SUMMARY:-}" ]; then
  summary ctest "Windows build under Wine" "$windows" --output-on-failure -j "${JOBS:-4}" </dev/null
elif ! (cd "$windows" && ctest --output-on-failure -j "${JOBS:-4}" </dev/null); then
  status=1
fi

# Ctrl-C: the native interrupt test, run on kervo.exe (Wine turns SIGINT into
# a console's Ctrl-C).
echo "-- Ctrl-C while kervo.exe writes"
KERVO_WINE="$wine" KERVO_WINDOWS_BINARY="$windows/kervo.exe" \
  "$native/tests/kervo_end_to_end_tests" --gtest_filter='Interrupt.CtrlCUnderWine*' --gtest_brief=1 </dev/null
check $?

# ---- The table of conversions
#
# Every case runs in a fresh copy of one tree, once per build:
#   kit/            the bundled kit (its configurations name samples relative to
#                   it), and its kervo.cfg as a DOS text file, dos.cfg
#   demo.mid        the bundled song, and chanson-é.mid, the same under a name outside ASCII
#   songs/          Debian's planetblupi songs, when installed
#   bad/            inputs that are refused: a faulty and a defaultless configuration,
#                   a file that is no MIDI file, a MIDI file that ends before its tracks
#   out/            an existing module (replaced), a folder under a module's name
#                   (refused) and room for more, also as an output name ending in
#                   a separator
template="$scratch/template"
mkdir -p "$template/songs" "$template/bad" "$template/out"
cp -r "$root/examples/kit" "$template/kit"
cp "$root/examples/demo.mid" "$template/demo.mid"
cp "$root/examples/demo.mid" "$template/chanson-é.mid"
songs=(/usr/share/planetblupi/music/music00[0-9].mid)
[ -e "${songs[0]}" ] || songs=()
for song in "${songs[@]}"; do cp "$song" "$template/songs/"; done
printf 'def piano.wav\nsample piano.wav C2\nnosuchkeyword 1\n' >"$template/bad/faulty.cfg"
printf 'sample piano.wav C2\n' >"$template/bad/nodefault.cfg"
printf 'This is a text file, not a Standard MIDI File.\r\n' >"$template/bad/text.mid"
printf 'Notes of the user'"'"'s, which no run may replace.\r\n' >"$template/bad/text.mid.txt"
# A header that promises two tracks, and one empty track.
printf 'MThd\0\0\0\6\0\1\0\2\0\140MTrk\0\0\0\4\0\377\57\0' >"$template/bad/short.mid"
# A module of kervo's own (its 8-channel signature at offset 1080), which a run replaces.
{ printf 'an old module'; head -c 1067 /dev/zero; printf '8CHN'; } >"$template/out/old.mod"
# The kit's configuration as a DOS text file: carriage returns, and a Ctrl-Z
# after which nothing counts.
{ sed 's/$/\r/' "$root/examples/kit/kervo.cfg"; printf '\032nonsense that would be an error\r\n'; } \
  >"$template/kit/dos.cfg"
mkdir "$template/out/folder.mod"

# name | working directory | arguments | arguments for Windows, when they are spelt otherwise
# Arguments are words without blanks. "kit" runs kervo-kit instead of kervo.
cases=$(cat <<'EOF'
demo-mod        | kit | -ckervo.cfg ../demo.mid ../out/demo.mod |
demo-mtm        | kit | -ckervo-mtm.cfg ../demo.mid ../out/demo |
demo-xm         | kit | -ckervo-xm.cfg ../demo.mid ../out/demo |
demo-stats      | kit | -s -ckervo.cfg ../demo.mid ../out/stats |
demo-quiet      | kit | -q -ckervo.cfg ../demo ../out/quiet.mod |
demo-drums-off  | kit | -d0 -f8t -ckervo.cfg ../demo.mid ../out/drums |
dos-config      | kit | -cdos.cfg ../demo.mid ../out/dos.mod |
replace-old     | kit | -ckervo.cfg ../demo.mid ../out/old.mod |
default-name    | .   | -ckit/kervo.cfg demo |
utf8-name       | kit | -ckervo.cfg ../chanson-é.mid |
backslashes     | kit | -q -ckervo.cfg ../demo ../out/back | -q -ckervo.cfg ..\demo ..\out\back
drive-prefix    | kit | -q -ckervo.cfg ../demo drive | -q -ckervo.cfg Z:..\demo Z:drive
usage           | kit | |
usage-three     | kit | -ckervo.cfg a b c |
bad-fraction    | kit | -f0 -ckervo.cfg ../demo.mid ../out/frac |
missing-input   | kit | -ckervo.cfg ../nosuch.mid ../out/none |
missing-config  | kit | -cnosuch.cfg ../demo.mid ../out/none |
faulty-config   | kit | -c../bad/faulty.cfg ../demo.mid ../out/none |
no-default      | kit | -c../bad/nodefault.cfg ../demo.mid ../out/none |
not-midi        | kit | -ckervo.cfg ../bad/text.mid ../out/none |
midi-cut-short  | kit | -ckervo.cfg ../bad/short.mid ../out/none |
missing-dir     | kit | -ckervo.cfg ../demo.mid ../nosuchdir/x.mod |
folder-output   | kit | -ckervo-mtm.cfg ../demo.mid ../out/ |
folder-back     | kit | -q -ckervo.cfg ../demo ../out/ | -q -ckervo.cfg ..\demo ..\out\
missing-folder  | kit | -q -ckervo.cfg ../demo.mid ../nosuchdir/ |
output-is-dir   | kit | -ckervo.cfg ../demo.mid ../out/folder.mod |
keep-config     | kit | -ckervo-xm.cfg ../demo.mid kervo-xm.cfg |
keep-sample     | kit | -q -ckervo.cfg ../demo.mid piano_lo.wav |
keep-text       | kit | -q -ckervo.cfg ../demo.mid ../bad/text.mid.txt |
help            | kit | --help ../demo.mid |
version         | kit | --version |
unknown-option  | kit | -q -o -ckervo.cfg ../demo.mid ../out/unknown.mod |
kit-usage       | .   | kit |
kit-unknown     | .   | kit -x nosuch.sf2 newkit |
kit-format-case | .   | kit --format=XM nosuch.sf2 newkit |
kit-not-a-dir   | .   | kit nosuch.sf2 demo.mid/kit |
kit-missing     | .   | kit nosuch.sf2 newkit |
EOF
)
for song in "${songs[@]}"; do
  name=$(basename "$song" .mid)
  cases+=$'\n'"$name-mod | kit | -s -ckervo.cfg ../songs/$name.mid ../out/$name.mod |"
  cases+=$'\n'"$name-mtm | kit | -ckervo-mtm.cfg ../songs/$name.mid ../out/$name |"
done
if [ -e /usr/share/sounds/sf2/TimGM6mb.sf2 ]; then
  # A kit built from a real SoundFont by each build, then used by each.
  cases+=$'\n'"timgm6mb-kit | . | kit -q /usr/share/sounds/sf2/TimGM6mb.sf2 tim |"
fi

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; s=${s%"${s##*[![:space:]]}"}; printf '%s' "$s"; }

# The directory a kit configuration names is the run's own: the same text once
# the tree's root is cut off (on Windows spelt Z:\tmp\...\tree\tim/).
normalise_kit_configs() {
  local tree=$1 windows_root=$2 cfg
  while IFS= read -r -d '' cfg; do
    if [ -n "$windows_root" ]; then
      sed -i "s|$(printf '%s' "$windows_root" | sed 's/[\\|&]/\\&/g')|ROOT|g; /ROOT/ s|\\\\|/|g" "$cfg"
    else
      sed -i "s|$tree|ROOT|g" "$cfg"
    fi
    # kervo-kit's list of its files holds the configuration's hash, which
    # the directory changes; the configurations themselves are compared.
    [ ! -f "${cfg%/*}/kervo-kit.files" ] || sed -i 's/^[0-9a-f]* kervo\.cfg$/HASH kervo.cfg/' "${cfg%/*}/kervo-kit.files"
  done < <(find "$tree" -newer "$template/.stamp" -name kervo.cfg -print0)
}

run_case() {  # build-name tree dir program args...
  local build=$1 tree=$2 dir=$3 program=$4; shift 4
  if [ "$build" = native ]; then
    (cd "$tree/$dir" && "$native/$program" "$@" >"$tree.out" 2>"$tree.err" </dev/null)
  else
    (cd "$tree/$dir" && "$wine" "$windows/$program.exe" "$@" >"$tree.out" 2>"$tree.err" </dev/null)
  fi
  echo $? >"$tree.code"
  # The program name in messages aside, also where a hint names the command.
  [ "$build" = native ] || sed -i "s/^$program\.exe: /$program: /; s/\b$program\.exe /$program /g" "$tree.err"
}

touch "$template/.stamp"
echo "-- conversions with both builds"
compared=0
while IFS='|' read -r name dir args windows_args; do
  name=$(trim "$name"); dir=$(trim "$dir"); args=$(trim "$args"); windows_args=$(trim "$windows_args")
  [ -n "$name" ] || continue
  [ -n "$windows_args" ] || windows_args=$args
  program=kervo
  if [ "${args%% *}" = kit ]; then
    program=kervo-kit; args=${args#kit}; windows_args=${windows_args#kit}
  fi
  base="$scratch/cases/$name"
  mkdir -p "$base"
  cp -a "$template" "$base/native"
  cp -a "$template" "$base/windows"
  read -r -a native_words <<<"$args"
  read -r -a windows_words <<<"$windows_args"
  run_case native "$base/native" "$dir" "$program" "${native_words[@]}"
  run_case windows "$base/windows" "$dir" "$program" "${windows_words[@]}"
  if [ "$name" = timgm6mb-kit ]; then
    # Each build's kit, used by the same build; then the configurations name
    # their directories alike.
    for build in native windows; do
      for stream in out err code; do mv "$base/$build.$stream" "$base/$build.kit.$stream"; done
      run_case "$build" "$base/$build" . kervo -ctim/kervo.cfg demo.mid out/tim.mod
    done
    normalise_kit_configs "$base/native" ""
    normalise_kit_configs "$base/windows" "Z:$(printf '%s' "$base/windows" | tr / '\\')"
  fi
  compared=$((compared + 1))
  problems=()
  for stream in out err code kit.out kit.err kit.code; do
    [ -e "$base/native.$stream" ] || continue
    cmp -s "$base/native.$stream" "$base/windows.$stream" || problems+=("$stream")
  done
  diff -r "$base/native" "$base/windows" >"$base/tree.diff" 2>&1 || problems+=("files")
  check ${#problems[@]}
  if [ ${#problems[@]} -gt 0 ]; then
    echo "DIFFER $name: ${problems[*]} (kept in $base)"
    for stream in "${problems[@]}"; do
      case $stream in
        files) head -20 "$base/tree.diff" ;;
        *) diff <(od -c "$base/native.$stream") <(od -c "$base/windows.$stream") | head -10 ;;
      esac
    done
  elif [ -z "${KERVO_KEEP_CASES:-}" ]; then
    rm -rf "$base"
  fi
done <<<"$cases"
if [ -n "${KERVO_KEEP_CASES:-}" ]; then rm -rf "$KERVO_KEEP_CASES"; mv "$scratch/cases" "$KERVO_KEEP_CASES"; fi

# ---- The zip, used as its README.txt tells a Windows user to
readme_check() {  # what, native module, Windows module
  if cmp -s "$2" "$3"; then
    echo "  $1: the same module as the native build's"
    check 0
  else
    echo "DIFFER $1: $3 is not the native build's $2"
    check 1
  fi
}
# Runs the lines on standard input as a batch file in cmd.exe, in directory $1.
# (Wine's cmd.exe runs what follows "||" after a command that succeeded, so
# the lines test the error level instead.)
run_batch() {
  local dir=$1
  sed 's/$/\r/' >"$dir/readme.bat"
  if ! (cd "$dir" && "$wine" cmd /c readme.bat >"$scratch/batch.out" 2>&1 </dev/null); then
    echo "cmd.exe failed:"; cat "$scratch/batch.out"; status=1
  fi
}
zip=
skipped=0
note="${#songs[@]} planetblupi songs"
if $with_zip; then
  if command -v zip >/dev/null && command -v unzip >/dev/null; then
    made=$("$root/scripts/dist-windows.sh" "$windows")
    check $?
    zip=${made%% (*}
  else
    echo "The zip's test skipped: zip or unzip is missing (Debian packages zip, unzip)"
    skipped=1
    note="$note; the zip's commands skipped: zip or unzip is missing"
  fi
fi
# The indented lines of each block that follows a line ending in "$2" in the
# README $1 (a DOS text file), one block after the other, each ended by a line
# "--".
readme_blocks() {
  tr -d '\r' <"$1" | awk -v intro="$2" '
    length($0) >= length(intro) && substr($0, length($0) - length(intro) + 1) == intro { inside = 1; started = 0; next }
    inside && /^    / { sub(/^    /, ""); print; started = 1; next }
    inside && started && !/^ *$/ { print "--"; inside = 0 }
    inside && !started && !/^ *$/ { inside = 0 }
    END { if (inside && started) print "--" }'
}
if [ -n "$zip" ]; then
  echo "-- $(basename "$zip"), with README.txt's commands in cmd.exe"
  # Unpacked where README.txt has it, C:\kervo; its SoundFont and song where
  # its commands look for them.
  drive_c="$WINEPREFIX/drive_c"
  rm -rf "$drive_c/kervo" "$drive_c/kits" "$drive_c/Music" "$drive_c/SoundFonts"
  mkdir -p "$drive_c/kervo" "$drive_c/Music" "$drive_c/SoundFonts"
  (cd "$drive_c/kervo" && unzip -q "$zip")
  top=$(basename "$zip" .zip)
  unpacked="$drive_c/kervo/$top"
  readme="$unpacked/README.txt"
  user="$scratch/user"
  mkdir -p "$user"
  here="Z:$(printf '%s' "$user" | tr / '\\')"

  # README.txt: a DOS text file whose folder name is filled in, and every file
  # it lists is in the zip.
  problems=()
  if [ -f "$readme" ]; then
    [ "$(grep -c '' "$readme")" = "$(grep -c $'\r$' "$readme")" ] || problems+=("a line does not end in CR LF")
    ! grep -q '@FOLDER@' "$readme" || problems+=("it holds @FOLDER@")
    grep -qF "C:\\kervo\\$top" "$readme" || problems+=("it does not name the folder $top")
    while IFS= read -r listed; do
      [ -e "$unpacked/$(printf '%s' "$listed" | tr '\\' /)" ] || problems+=("it lists $listed, which the zip lacks")
    done < <(tr -d '\r' <"$readme" | sed -n '/^What is in the zip/,/^The manual pages are/p' |
             grep -oE '(docs|examples)\\[A-Za-z0-9_.-]*\\?|kervo(-kit)?\.exe|README\.txt' | sort -u)
  else
    problems+=("the zip holds none")
  fi
  [ ! -e "$unpacked/README.md" ] || problems+=("the zip holds the Linux README.md too")
  check ${#problems[@]}
  if [ ${#problems[@]} -gt 0 ]; then
    printf 'DIFFER README.txt: %s\n' "${problems[@]}"
  else
    echo "  README.txt: a DOS text file that names the folder and lists what the zip holds"
  fi

  cmd_blocks="$scratch/cmd-blocks"
  readme_blocks "$readme" "cmd.exe:" >"$cmd_blocks"
  # The PowerShell commands are the cmd.exe commands in PowerShell's spelling:
  # quoted options, $env:TEMP, .\ before a program of the current folder, and
  # a cd that changes the drive too.
  # PowerShell itself runs no program of the current folder without .\, and
  # would split an unquoted option at its dot.
  readme_blocks "$readme" "PowerShell:" >"$scratch/ps-lines"
  sed -E "s/'([^']*)'/\1/g; s/\\\$env:TEMP/%TEMP%/g; s/^\.\\\\//; s/^cd /cd \/d /" "$scratch/ps-lines" \
    >"$scratch/ps-blocks"
  blocks=$(grep -c '^--$' "$cmd_blocks")
  if [ "$blocks" -ge 2 ] && cmp -s "$cmd_blocks" "$scratch/ps-blocks" &&
     ! grep -qE '^[A-Za-z0-9_-]+\.exe|(^| )-[^ '"'"']*\.' "$scratch/ps-lines"; then
    echo "  README.txt: $blocks blocks of commands, the same for cmd.exe and PowerShell"
    check 0
  else
    echo "DIFFER README.txt: $blocks blocks of cmd.exe commands (2 expected), or PowerShell commands that differ:"
    diff "$cmd_blocks" "$scratch/ps-blocks" | head -20
    grep -E '^[A-Za-z0-9_-]+\.exe|(^| )-[^ '"'"']*\.' "$scratch/ps-lines"
    check 1
  fi
  # Block $1 of the cmd.exe commands, each line's error level checked, then
  # the lines on standard input, as a batch file.
  run_block() {
    { echo '@echo off'
      awk -v want="$1" '$0 == "--" { n++; next } n == want - 1 { print; print "if errorlevel 1 exit /b 1" }' \
        "$cmd_blocks"
      cat
    } | run_batch "$user"
  }

  reference="$scratch/reference"
  mkdir -p "$reference"
  (cd "$root/examples/kit" && "$native/kervo" -q -ckervo.cfg ../demo.mid "$reference/demo.mod" &&
     "$native/kervo" -q -ckervo-mtm.cfg ../demo.mid "$reference/demo.mtm" &&
     "$native/kervo" -q -ckervo-xm.cfg ../demo.mid "$reference/demo.xm")
  # %TEMP% is inside the Wine prefix: the modules are copied out.
  run_block 1 <<EOF
copy /y %TEMP%\demo.mod $here\demo.mod >NUL
if errorlevel 1 exit /b 1
copy /y %TEMP%\demo.mtm $here\demo.mtm >NUL
if errorlevel 1 exit /b 1
copy /y %TEMP%\demo.xm $here\demo.xm >NUL
if errorlevel 1 exit /b 1
EOF
  readme_check "demo.mod" "$reference/demo.mod" "$user/demo.mod"
  readme_check "demo.mtm" "$reference/demo.mtm" "$user/demo.mtm"
  readme_check "demo.xm" "$reference/demo.xm" "$user/demo.xm"

  # A copy of the kit, used from another folder through an spath line, as
  # README.txt says.
  cp -r "$unpacked/examples/kit" "$drive_c/kervo/kit"
  { printf 'spath C:\\kervo\\kit\\\r\n'; cat "$unpacked/examples/kit/kervo.cfg"; } >"$drive_c/kervo/kit/kervo.cfg"
  run_batch "$user" <<EOF
@echo off
cd /d C:\\
C:\\kervo\\$top\\kervo.exe -q -cC:\\kervo\\kit\\kervo.cfg C:\\kervo\\$top\\examples\\demo.mid $here\\spath.mod
if errorlevel 1 exit /b 1
EOF
  readme_check "the kit copied, with an spath line" "$reference/demo.mod" "$user/spath.mod"

  if [ -e /usr/share/sounds/sf2/TimGM6mb.sf2 ] && [ ${#songs[@]} -gt 1 ]; then
    "$native/kervo-kit" -q /usr/share/sounds/sf2/TimGM6mb.sf2 "$reference/tim"
    "$native/kervo" -q "-c$reference/tim/kervo.cfg" "${songs[1]}" "$reference/song.mod" 2>"$reference/song.err"
    cp /usr/share/sounds/sf2/TimGM6mb.sf2 "$drive_c/SoundFonts/TimGM6mb.sf2"
    cp "${songs[1]}" "$drive_c/Music/song.mid"
    run_block 2 </dev/null
    readme_check "TimGM6mb kit and $(basename "${songs[1]}")" "$reference/song.mod" "$drive_c/Music/song.mod"
  fi
fi

[ $status -eq 0 ] || keep=true  # the cases that differ, for a look
echo "Windows against the native build: $checks checks ($compared conversions), $failed failed" \
     "($note; $(( $(date +%s) - started )) s with the unit tests)"
summary add "Windows against native" "$checks" "$((checks - failed))" "$failed" "$skipped" "$note"
[ -z "${KERVO_TEST_SUMMARY:-}" ] || exit 0
exit $status
