#!/usr/bin/env bash
# Measures how closely the loudness of kervo's modules follows FluidSynth
# playing the same songs with the SoundFont their kit came from: a kervo-kit
# kit for each format (MOD, MTM, XM) at 8 and 16 channels with the kit's own
# music keywords, and per run the loudness error per 50 ms frame after
# matching the overall level (tools/loudness_error.cpp: mean of the songs'
# means and of their 90th percentiles), the notes the module drops (-s), the
# notes it keeps as kervo_measure matches them, and the volume effects in
# cells without a note (set volume and slides: a swell, a cut, or a step of a
# note's decay or release) of the songs together. One table row per run.
#
#   scripts/measure-envelopes.sh KERVO KERVO_KIT KERVO_LOUDNESS KERVO_MEASURE [SONG.mid ...]
#
# Without songs it takes the ten of the Debian package planetblupi-music-midi.
# BANK is the SoundFont (TimGM6mb by default), FORMATS and CHANNELS the runs,
# COMPARED_SECONDS how much of each song is compared (60 by default; 0 the whole
# module): a module's tempo a little off the song's moves its notes away from
# the reference's frames as it plays on. FluidSynth plays with reverb and
# chorus off; its renderings are kept in REFERENCES (a directory) when set.
set -eu

if [ $# -lt 4 ]; then
  echo "Use: scripts/measure-envelopes.sh KERVO KERVO_KIT KERVO_LOUDNESS KERVO_MEASURE [SONG.mid ...]" >&2
  exit 2
fi
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
kervo=$(absolute "$1")
kit=$(absolute "$2")
loudness=$(absolute "$3")
measure=$(absolute "$4")
shift 4
if [ $# -eq 0 ]; then
  set -- /usr/share/planetblupi/music/music00*.mid
fi
bank=${BANK:-/usr/share/sounds/sf2/TimGM6mb.sf2}
seconds=${COMPARED_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
references=${REFERENCES:-$work/references}
mkdir -p "$references"

for song in "$@"; do
  wave="$references/$(basename "$song" .mid).wav"
  if [ ! -s "$wave" ]; then
    fluidsynth -ni -q -R 0 -C 0 -r 44100 -F "$wave" "$bank" "$song" >/dev/null 2>&1
  fi
done

printf '| Format | Channels | Loudness error, mean (dB) | 90th percentile (dB) | Dropped notes (-s) | Notes kept '
printf '| Set volume effects | Volume slides |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for format in ${FORMATS:-mod mtm xm}; do
  kit_dir="$work/kit-$format"
  "$kit" -q "--format=$format" "$bank" "$kit_dir" >/dev/null
  for channels in ${CHANNELS:-8 16}; do
    cfg="$work/kervo-$format-$channels.cfg"
    grep -v -E '^maxchan( |$)' "$kit_dir/kervo.cfg" > "$cfg"
    echo "maxchan $channels" >> "$cfg"
    pairs=()
    dropped=0
    : > "$work/loudness"
    for song in "$@"; do
      out="$work/$(basename "$song" .mid).$format"
      stats=$("$kervo" -s "-c$cfg" "$song" "$out" 2>/dev/null)
      dropped=$((dropped + $(echo "$stats" | awk '/Number of dropped notes/ { print $NF }')))
      if [ "$seconds" = 0 ]; then
        "$loudness" "$references/$(basename "$song" .mid).wav" "$out" >> "$work/loudness"
      else
        "$loudness" "$references/$(basename "$song" .mid).wav" "$out" "$seconds" >> "$work/loudness"
      fi
      pairs+=("$song" "$out")
    done
    read -r _ _ _ kept _ < <("$measure" "-c$cfg" "${pairs[@]}")
    awk -v format="$format" -v channels="$channels" -v dropped="$dropped" -v kept="$kept" '
      { mean += $4; p90 += $6; set += $8; slides += $10; n++ }
      END { printf "| %s | %s | %.2f | %.2f | %s | %s | %d | %d |\n", format, channels, mean / n, p90 / n, dropped, kept, set, slides }
    ' "$work/loudness"
  done
done
