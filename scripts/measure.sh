#!/usr/bin/env bash
# Measures how closely kervo's modules play a set of MIDI files, with the
# bundled kit at 4 and 8 channels, without the music keywords and with each of
# them (and all together): notes kept, start error against the MIDI file's
# times (and without the drift of a module tempo a little off the song's), the
# notes' volume, pan and pitch error while they sound (tools/measure_module.cpp
# says how each is taken), and the volume, note delay, pan and pitch effects.
# One table row per run. VARIANTS (lines of keywords) replaces the list of
# runs, CHANNELS (channel counts) the 4 and 8, FORMATS (mod, mtm, xm) the
# bundled configuration kervo.cfg with kervo-mtm.cfg and kervo-xm.cfg, and
# CONFIGS (paths, such as kervo-kit kits' kervo.cfg) the bundled configurations;
# songs are named by absolute paths, as kervo runs in the kit's directory.
#
#   scripts/measure.sh KERVO KERVO_MEASURE [SONG.mid ...]
#
# Without songs it takes the ten of the Debian package planetblupi-music-midi.
# A song whose notes bend and move between left and right comes from
# kervo_slide_song (tools/), for instance:
#   build/tools/kervo_slide_song /tmp/slides.mid
#   scripts/measure.sh build/kervo build/tools/kervo_measure /tmp/slides.mid
set -eu

if [ $# -lt 2 ]; then
  echo "Use: scripts/measure.sh KERVO KERVO_MEASURE [SONG.mid ...]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
kervo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
measure=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
if [ $# -eq 0 ]; then
  set -- /usr/share/planetblupi/music/music00*.mid
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

variants=("none" "expression" "sustain" "delay" "smartchan" "pan" "bend" "expression sustain delay smartchan"
          "expression sustain delay smartchan pan bend" "expression sustain delay smartchan pan bend clock")
if [ -n "${VARIANTS:-}" ]; then
  mapfile -t variants <<< "$VARIANTS"
fi
channel_counts=${CHANNELS:-4 8}
configs=()
for format in ${FORMATS:-mod}; do
  case $format in
    mod) configs+=("$source_dir/examples/kit/kervo.cfg") ;;
    mtm) configs+=("$source_dir/examples/kit/kervo-mtm.cfg") ;;
    xm) configs+=("$source_dir/examples/kit/kervo-xm.cfg") ;;
    *) echo "scripts/measure.sh: FORMATS holds mod, mtm or xm, not $format" >&2; exit 2 ;;
  esac
done
if [ -n "${CONFIGS:-}" ]; then
  read -r -a configs <<< "$CONFIGS"
fi
printf '| Format | Channels | Keywords | MIDI notes | Notes kept | Mean start error (ms) | 95th percentile (ms) | Without drift: mean | 95th '
printf '| Volume error (dB) | 95th | Pan error | 95th | Pitch error (cents) | 95th | Rows within 10 cents '
printf '| Volume effects | Delay effects | Pan effects | Pitch effects |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for kit_cfg in "${configs[@]}"; do
 extension=$(awk '$1 == "modfmt" { f = $2 } END { print f == 3 ? "xm" : f == 2 ? "mtm" : "mod" }' "$kit_cfg")
 for channels in $channel_counts; do
  for variant in "${variants[@]}"; do
    cfg="$work/kervo.cfg"
    # The kit's own configuration without its channel count and music keywords.
    grep -v -E '^(maxchan|expression|sustain|delay|smartchan|pan|bend|clock)( |$)' "$kit_cfg" > "$cfg"
    echo "maxchan $channels" >> "$cfg"
    if [ "$variant" != none ]; then
      for keyword in $variant; do echo "$keyword" >> "$cfg"; done
    fi
    pairs=()
    failed=0
    for song in "$@"; do
      out="$work/$(basename "$song" .mid).$extension"
      if ! (cd "$(dirname "$kit_cfg")" && "$kervo" -q "-c$cfg" "$song" "$out") >/dev/null 2>&1; then
        failed=1
        break
      fi
      pairs+=("$song" "$out")
    done
    if [ $failed -ne 0 ]; then
      printf '| %s | %s | %s | (refused) |||||||||||||||||\n' "$extension" "$channels" "$variant"
      continue
    fi
    read -r _ midi _ kept _ mean _ p95 _ steady _ steady95 _ volumes _ delays _ volume_db _ volume95 _ pan _ pan95 \
      _ pitch _ pitch95 _ within _ pans _ pitches _ < <("$measure" "-c$cfg" "${pairs[@]}")
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
      "$extension" "$channels" "$variant" "$midi" "$kept" "$mean" "$p95" "$steady" "$steady95" "$volume_db" "$volume95" "$pan" \
      "$pan95" "$pitch" "$pitch95" "$within" "$volumes" "$delays" "$pans" "$pitches"
  done
 done
done
