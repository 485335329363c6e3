#!/usr/bin/env bash
# Measures how closely kervo's modules play a set of MIDI files, with the
# bundled kit at 4 and 8 channels, without the music keywords and with each of
# them (and all together): notes kept, start error against the MIDI file's
# times (and without the drift of a module tempo a little off the song's), volume and note delay effects.
# One table row per run. VARIANTS (lines of keywords) replaces the list of runs.
#
#   scripts/measure.sh KERVO KERVO_MEASURE [SONG.mid ...]
#
# Without songs it takes the ten of the Debian package planetblupi-music-midi.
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

variants=("none" "expression" "sustain" "delay" "smartchan" "expression sustain delay smartchan")
if [ -n "${VARIANTS:-}" ]; then
  mapfile -t variants <<< "$VARIANTS"
fi
printf '| Channels | Keywords | MIDI notes | Notes kept | Mean start error (ms) | 95th percentile (ms) | Without drift: mean | 95th | Volume effects | Delay effects |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for channels in 4 8; do
  for variant in "${variants[@]}"; do
    cfg="$work/kervo.cfg"
    # The kit's own configuration without its channel count and music keywords.
    grep -v -E '^(maxchan|expression|sustain|delay|smartchan)( |$)' "$source_dir/examples/kit/kervo.cfg" > "$cfg"
    echo "maxchan $channels" >> "$cfg"
    if [ "$variant" != none ]; then
      for keyword in $variant; do echo "$keyword" >> "$cfg"; done
    fi
    pairs=()
    failed=0
    for song in "$@"; do
      out="$work/$(basename "$song" .mid).mod"
      if ! (cd "$source_dir/examples/kit" && "$kervo" -q "-c$cfg" "$song" "$out") >/dev/null 2>&1; then
        failed=1
        break
      fi
      pairs+=("$song" "$out")
    done
    if [ $failed -ne 0 ]; then
      printf '| %s | %s | (refused) |||||\n' "$channels" "$variant"
      continue
    fi
    read -r _ midi _ kept _ mean _ p95 _ steady _ steady95 _ volumes _ delays < <("$measure" "-c$cfg" "${pairs[@]}")
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$channels" "$variant" "$midi" "$kept" "$mean" "$p95" \
      "$steady" "$steady95" "$volumes" "$delays"
  done
done
