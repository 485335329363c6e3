#!/usr/bin/env bash
# kervo_measure against what kervo itself says of a real song (planetblupi's
# music003.mid, skipped when missing) converted with the bundled kit to MOD and
# to XM: the same mean start error (kervo's -s line, after delays, and with
# the kit's `clock` the line against the song's clock, which kervo_measure
# takes from the song's start), every note that kervo did not drop in the XM,
# and more of the song in the XM, which holds 256 patterns where MOD holds 128.
# The same agreement of the clock's line on music005.mid, whose 128.985 BPM
# has no whole BPM: there a module drifts unless it keeps the song's clock. In an XM a cell names an instrument, not a
# sample: a measure that cannot find the sample matches no note and says 0.0.
# Usage: check_measure.sh KERVO KERVO_MEASURE KIT_DIR
set -u
kervo=$(realpath "$1") measure=$(realpath "$2") kit=$(realpath "$3")
song=/usr/share/planetblupi/music/music003.mid
if [ ! -f "$song" ]; then
  echo "$song is missing (Debian package planetblupi-music-midi)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
declare -A held=()
for cfg in kervo.cfg kervo-xm.cfg; do
  stats=$(cd "$kit" && "$kervo" -s "-c$cfg" "$song" "$work/song.out" 2>/dev/null)
  said=$(sed -n 's/^ Note start error after delays: mean \([0-9.]*\) ms.*/\1/p' <<< "$stats")
  by_clock=$(sed -n "s/^ Note start error against the song's clock: mean \\([0-9.]*\\) ms.*/\\1/p" <<< "$stats")
  dropped=$(sed -n 's/^ Number of dropped notes: \([0-9]*\)$/\1/p' <<< "$stats")
  read -r _ midi _ kept _ mean _ < <("$measure" "-c$kit/$cfg" "$song" "$work/song.out")
  if [ -z "$said" ] || [ -z "$dropped" ] || [ -z "$kept" ]; then
    echo "$cfg: no figures"
    exit 1
  fi
  echo "$cfg: kervo says mean $said ms and $dropped dropped; measured $mean ms, $kept of $midi notes"
  if [ -z "$said" ] || [ "$mean" != "$said" ] || [ "$mean" = "0.0" ] || [ "$mean" != "$by_clock" ]; then
    echo "$cfg: the measured mean start error is not kervo's own (against the song's clock: $by_clock ms)"
    status=1
  fi
  # The XM holds the whole song; the MOD ends at its 128th pattern, where the
  # last note-ons before its end may be among the notes left out.
  if [ "$cfg" = kervo-xm.cfg ] && [ "$kept" -ne "$((midi - dropped))" ]; then
    echo "$cfg: the module lacks notes that kervo did not drop"
    status=1
  fi
  held[$cfg]=$midi
done
if [ "${held[kervo-xm.cfg]}" -le "${held[kervo.cfg]}" ]; then
  echo "the XM holds no more of the song than the MOD"
  status=1
fi
drifting=/usr/share/planetblupi/music/music005.mid
for cfg in kervo.cfg kervo-xm.cfg; do
  stats=$(cd "$kit" && "$kervo" -s "-c$cfg" "$drifting" "$work/song.out" 2>/dev/null)
  by_clock=$(sed -n "s/^ Note start error against the song's clock: mean \\([0-9.]*\\) ms.*/\\1/p" <<< "$stats")
  read -r _ _ _ _ _ mean _ < <("$measure" "-c$kit/$cfg" "$drifting" "$work/song.out")
  echo "$cfg, music005: kervo says mean $by_clock ms against the song's clock; measured $mean ms"
  if [ -z "$by_clock" ] || [ "$mean" != "$by_clock" ]; then
    echo "$cfg: the measured mean start error of music005 is not kervo's own"
    status=1
  fi
done
exit $status
