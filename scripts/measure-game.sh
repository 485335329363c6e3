#!/usr/bin/env bash
# Measures what a game or a tracker gets from kervo on real songs: the ten
# songs of the Debian package planetblupi-music-midi and the openmsx songs of
# OpenTTD's base set (/usr/share/games/openttd/baseset/openmsx), converted with
# the bundled kit's MOD, MTM and XM configurations (kervo.cfg, kervo-mtm.cfg,
# kervo-xm.cfg), by two builds of kervo side by side, each with its own kit:
#
#   scripts/measure-game.sh KERVO KIT_DIR KERVO_MEASURE [BEFORE_KERVO BEFORE_KIT_DIR]
#
# KIT_DIR is a directory holding the bundled kit (examples/kit of the same
# tree as KERVO: a kit's lines that an older kervo does not know are errors
# there). With BEFORE_KERVO and BEFORE_KIT_DIR an older build is measured too.
# The newer build is also run with its kit less the "clock" line, so that what
# the clock's tempo changes cost in other effects shows beside it.
#
# Per format and run, over all songs (tools/measure_module.cpp says how each
# figure is taken):
#   - playing time: libopenmpt's duration of the module against the end of the
#     song's last track by the song's own tempo map; mean and largest absolute
#     error over the songs, and the mean signed error (positive: too long);
#     then the same over the songs that MOD's and MTM's 128 order positions
#     do not cut short. libopenmpt counts each tick in whole samples at
#     48 kHz, so a module at a BPM that 120000 is not a multiple of lasts a
#     little less there than by its speed and BPM (0.074 % at 104 BPM);
#   - start error of the notes against the song's clock, and within the row
#     (against the note-on's place between the module's rows), mean and 95th
#     percentile over the notes;
#   - stored patterns, the patterns that are exact copies of an earlier one of
#     the same module (same rows, same cells), and the modules' bytes;
#   - tempo (speed or BPM), note delay and volume effects (Cxx: an XM sets
#     volumes in its volume column, not counted) in the rows played;
#   - modules that libopenmpt, libmikmod or xmp --load-only refuse (xmp exits
#     with 0 then too, so its words count).
# Then the same per song for SONGS (default: music000 music005 tttheme2), and
# the refusals by file. SONG_LIST replaces the list of songs (absolute paths).
# It needs python3, bc, a C compiler and the libopenmpt and libmikmod
# development packages; KEEP=DIR keeps the modules there. For instance, against
# the code of an older commit with its own kit:
#   git worktree add /tmp/old COMMIT   # and build it in /tmp/old/build
#   scripts/measure-game.sh build/kervo examples/kit build/tools/kervo_measure \
#     /tmp/old/build/kervo /tmp/old/examples/kit
set -eu

if [ $# -ne 3 ] && [ $# -ne 5 ]; then
  echo "Use: scripts/measure-game.sh KERVO KIT_DIR KERVO_MEASURE [BEFORE_KERVO BEFORE_KIT_DIR]" >&2
  exit 2
fi
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
after_kervo=$(absolute "$1")
after_kit=$(cd "$2" && pwd)
measure=$(absolute "$3")
before_kervo=""
before_kit=""
if [ $# -eq 5 ]; then
  before_kervo=$(absolute "$4")
  before_kit=$(cd "$5" && pwd)
fi
if [ -n "${SONG_LIST:-}" ]; then
  read -r -a songs <<< "$SONG_LIST"
else
  songs=(/usr/share/planetblupi/music/music00*.mid /usr/share/games/openttd/baseset/openmsx/*.mid)
fi
notable=${SONGS:-music000 music005 tttheme2}
if [ -n "${KEEP:-}" ]; then
  mkdir -p "$KEEP"
  work=$(cd "$KEEP" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# The players' verdicts and libopenmpt's duration, one line a file.
cat > "$work/probe.c" <<'EOF'
#include <libopenmpt/libopenmpt.h>
#include <mikmod.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    MikMod_RegisterDriver(&drv_nos);
    MikMod_RegisterAllLoaders();
    md_mode = DMODE_SOFT_MUSIC | DMODE_16BITS;
    if (MikMod_Init("") != 0) {
        fprintf(stderr, "libmikmod: %s\n", MikMod_strerror(MikMod_errno));
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        FILE* f = fopen(argv[i], "rb");
        if (f == NULL) return 1;
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        unsigned char* bytes = malloc((size_t)size);
        if (bytes == NULL || fread(bytes, 1, (size_t)size, f) != (size_t)size) return 1;
        fclose(f);
        openmpt_module* m = openmpt_module_create_from_memory2(bytes, (size_t)size, NULL, NULL, NULL, NULL,
                                                               NULL, NULL, NULL);
        double seconds = m != NULL ? openmpt_module_get_duration_seconds(m) : -1;
        if (m != NULL) openmpt_module_destroy(m);
        MODULE* mm = Player_Load(argv[i], 64, 0);
        printf("%s openmpt %s %.3f mikmod %s\n", argv[i], m != NULL ? "ok" : "refused", seconds,
               mm != NULL ? "ok" : MikMod_strerror(MikMod_errno));
        if (mm != NULL) Player_Free(mm);
        free(bytes);
    }
    MikMod_Exit();
    return 0;
}
EOF
cc -O1 -o "$work/probe" "$work/probe.c" $(pkg-config --cflags --libs libopenmpt) -lmikmod

# Stored patterns, exact copies of an earlier pattern, order positions, bytes.
cat > "$work/patterns.py" <<'EOF'
import sys

def mod(b):
    magic = b[1080:1084]
    if magic in (b"M.K.", b"M!K!", b"FLT4", b"4CHN"):
        channels = 4
    elif magic[1:] == b"CHN":
        channels = magic[0] - 48
    else:
        channels = int(magic[:2])
    orders = b[950]
    count = max(b[952:1080]) + 1
    size = 64 * channels * 4
    return [b[1084 + i * size:1084 + (i + 1) * size] for i in range(count)], orders

def mtm(b):
    tracks, last_pattern, last_order = int.from_bytes(b[24:26], "little"), b[26], b[27]
    samples, channels = b[30], b[33]
    at = 66 + 37 * samples + 128
    track = [bytes(192)] + [b[at + i * 192:at + (i + 1) * 192] for i in range(tracks)]
    at += 192 * tracks
    patterns = []
    for p in range(last_pattern + 1):
        names = [int.from_bytes(b[at + 2 * c:at + 2 * c + 2], "little") for c in range(32)]
        patterns.append(b"".join(track[n] for n in names[:channels]))
        at += 64
    return patterns, last_order + 1

def xm(b):
    header = int.from_bytes(b[60:64], "little")
    orders = int.from_bytes(b[64:66], "little")
    count = int.from_bytes(b[70:72], "little")
    at = 60 + header
    patterns = []
    for _ in range(count):
        length = int.from_bytes(b[at:at + 4], "little")
        rows = int.from_bytes(b[at + 5:at + 7], "little")
        packed = int.from_bytes(b[at + 7:at + 9], "little")
        # Packing is decodable, so equal packed bytes are equal cells and back.
        patterns.append(rows.to_bytes(2, "little") + b[at + length:at + length + packed])
        at += length + packed
    return patterns, orders

for path in sys.argv[1:]:
    b = open(path, "rb").read()
    kind = path.rsplit(".", 1)[1]
    patterns, orders = {"mod": mod, "mtm": mtm, "xm": xm}[kind](b)
    seen = set()
    copies = 0
    for p in patterns:
        if p in seen:
            copies += 1
        seen.add(p)
    print(path, len(patterns), copies, orders, len(b))
EOF

# One run: every song converted, its modules probed and measured.
#   run NAME KERVO KIT_DIR CONFIG_FILE_NAME [KEYWORD_TO_DROP]
run() {
  local name=$1 kervo=$2 kit=$3 config=$4 drop=${5:-}
  local dir="$work/$name"
  mkdir -p "$dir"
  local cfg="$dir/kervo.cfg"
  if [ -n "$drop" ]; then
    grep -v -E "^$drop( |\$)" "$kit/$config" > "$cfg"
  else
    cp "$kit/$config" "$cfg"
  fi
  local extension
  extension=$(awk '$1 == "modfmt" { f = $2 } END { print f == 3 ? "xm" : f == 2 ? "mtm" : "mod" }' "$cfg")
  : > "$dir/songs.txt"
  for song in "${songs[@]}"; do
    local base out
    base=$(basename "$song" .mid)
    out="$dir/$base.$extension"
    if ! (cd "$kit" && "$kervo" -q "-c$cfg" "$song" "$out") > "$dir/$base.log" 2>&1; then
      echo "$base refused-by-kervo" >> "$dir/songs.txt"
      continue
    fi
    local m
    m=$("$measure" "-c$cfg" "$song" "$out")
    echo "$base $m" >> "$dir/songs.txt"
    local xmp_says
    xmp_says=$(xmp --load-only -v "$out" 2>&1 || true)
    if echo "$xmp_says" | grep -q "Module name" && ! echo "$xmp_says" | grep -q "Unrecognized file format"; then
      echo "$out xmp ok" >> "$dir/xmp.txt"
    else
      echo "$out xmp refused: $(echo "$xmp_says" | tr '\n' ' ' | cut -c1-200)" >> "$dir/xmp.txt"
    fi
  done
  "$work/probe" "$dir"/*."$extension" > "$dir/probe.txt"
  python3 "$work/patterns.py" "$dir"/*."$extension" > "$dir/patterns.txt"
  # All songs at once, for the figures over all notes.
  local pairs=()
  for song in "${songs[@]}"; do
    local out
    out="$dir/$(basename "$song" .mid).$extension"
    [ -f "$out" ] && pairs+=("$song" "$out")
  done
  "$measure" "-c$cfg" "${pairs[@]}" > "$dir/all.txt"
}

field() {  # field NAME < line
  awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) { print $(i + 1); exit } }'
}

summary_row() {  # summary_row LABEL DIR
  local dir=$2 all
  all=$(cat "$dir/all.txt")
  # MOD and MTM hold at most 128 order positions: a longer song is cut there,
  # and its playing-time error says nothing of where the module ends.
  local durations
  durations=$(awk 'FNR == NR { n = $1; sub(/.*\//, "", n); sub(/\.[a-z]+$/, "", n); if ($4 >= 128 && $1 !~ /\.xm$/) full[n] = 1; next }
                   { s = m = 0; for (i = 1; i < NF; ++i) { if ($i == "song_ms") s = $(i + 1); if ($i == "module_ms") m = $(i + 1) }
                     d = m - s; a = d < 0 ? -d : d; n++; sum += a; signed += d; if (a > max) max = a
                     if ($1 in full) { cut++ } else { held++; hsum += a; if (a > hmax) hmax = a } }
                   END { printf "%.0f | %.0f | %+.0f | %d | %.0f | %.0f", sum / n, max, signed / n, cut, held ? hsum / held : 0, hmax }' \
               "$dir/patterns.txt" "$dir/songs.txt")
  local stored
  stored=$(awk '{ p += $2; c += $3; o += $4; b += $5 } END { printf "%d | %d | %d | %d", p, c, o, b }' "$dir/patterns.txt")
  local refused
  refused=$(( $(grep -c -v ' openmpt ok .* mikmod ok' "$dir/probe.txt" || true) + $(grep -c -v ' xmp ok$' "$dir/xmp.txt" || true) \
            + $(grep -c refused-by-kervo "$dir/songs.txt" || true) ))
  printf '| %s | %s | %s | %s / %s | %s / %s | %s | %s | %s | %s | %s |\n' "$1" \
    "$(grep -c -v refused-by-kervo "$dir/songs.txt")" "$durations" \
    "$(echo "$all" | field mean_ms)" "$(echo "$all" | field p95_ms)" \
    "$(echo "$all" | field steady_mean_ms)" "$(echo "$all" | field steady_p95_ms)" \
    "$stored" "$(echo "$all" | field tempo_effects)" "$(echo "$all" | field delays)" \
    "$(echo "$all" | field volume_effects)" "$refused"
}

song_row() {  # song_row LABEL DIR SONG
  local dir=$2 line
  line=$(grep "^$3 " "$dir/songs.txt" || true)
  [ -n "$line" ] || return 0
  local p
  p=$(awk -v s="$3" '{ n = $1; sub(/.*\//, "", n); sub(/\.[a-z]+$/, "", n); if (n == s) printf "%d | %d | %d | %d", $2, $3, $4, $5 }' "$dir/patterns.txt")
  local s m
  s=$(echo "$line" | field song_ms)
  m=$(echo "$line" | field module_ms)
  printf '| %s | %s | %.1f | %.1f | %+.0f | %s / %s | %s / %s | %s | %s | %s | %s |\n' "$3" "$1" \
    "$(echo "$s / 1000" | bc -l)" "$(echo "$m / 1000" | bc -l)" "$(echo "$m - $s" | bc -l)" \
    "$(echo "$line" | field mean_ms)" "$(echo "$line" | field p95_ms)" \
    "$(echo "$line" | field steady_mean_ms)" "$(echo "$line" | field steady_p95_ms)" \
    "$p" "$(echo "$line" | field tempo_effects)" "$(echo "$line" | field delays)" "$(echo "$line" | field volume_effects)"
}

for format in mod mtm xm; do
  case $format in
    mod) config=kervo.cfg ;;
    mtm) config=kervo-mtm.cfg ;;
    xm) config=kervo-xm.cfg ;;
  esac
  [ -n "$before_kervo" ] && run "$format-before" "$before_kervo" "$before_kit" "$config"
  run "$format-after" "$after_kervo" "$after_kit" "$config"
  run "$format-noclock" "$after_kervo" "$after_kit" "$config" clock
done

echo "Songs: ${#songs[@]}. Durations in ms (mean absolute, largest absolute, mean signed: + is longer than the song);"
echo "start errors in ms (mean / 95th percentile over all notes); patterns, copies, orders and bytes added up over the songs."
for format in mod mtm xm; do
  echo
  echo "### $format"
  echo
  echo '| Run | Songs | Time error mean | max | signed mean | Cut at 128 orders | Others: time error mean | max | Start vs clock | Within row | Stored patterns | Copies | Orders | Bytes | Tempo effects | Delay effects | Volume effects | Refusals |'
  echo '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|'
  [ -n "$before_kervo" ] && summary_row before "$work/$format-before"
  summary_row after "$work/$format-after"
  summary_row "after less clock" "$work/$format-noclock"
done
echo
echo "### Songs"
echo
echo '| Song | Run | Song (s) | Module (s) | Error (ms) | Start vs clock | Within row | Stored patterns | Copies | Orders | Bytes | Tempo effects | Delay effects | Volume effects |'
echo '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|'
for song in $notable; do
  for format in mod mtm xm; do
    [ -n "$before_kervo" ] && song_row "$format before" "$work/$format-before" "$song"
    song_row "$format after" "$work/$format-after" "$song"
  done
done
echo
echo "### Refusals"
echo
cat "$work"/*/probe.txt | grep -v ' openmpt ok .* mikmod ok' || true
cat "$work"/*/xmp.txt | grep -v ' xmp ok$' || true
grep -H refused-by-kervo "$work"/*/songs.txt || true
echo "(end)"
