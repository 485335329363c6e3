#!/usr/bin/env bash
# Measures kervo end to end on the generated inputs, beside two references on
# the very same files in the same run:
#   midicsv  a peer that parses the same MIDI file and prints every event
#            (its output goes to /dev/null, so it pays no file writing);
#   floor    one process that reads the MIDI file and then copies a file of the
#            size of kervo's output into a new file (kervo_bench_floor): the
#            least reading and writing any converter of this input must do.
#            When kervo writes no output, the floor copies the input instead.
# For each input, kervo (plainly, with four and with seven music keywords), midicsv
# and the floor run once each in turn, RUNS rounds after a warm-up round (page
# cache warm), and each figure is the median of its rounds; CPU is user +
# system time; peak is the largest resident set of the runs. The batches take the median of BATCH_RUNS runs
# after a warm-up. All from wait4's rusage and a monotonic clock, per child
# process.
#
# With KERVO_BENCH_BEFORE naming another kervo binary (an older commit's, say),
# that binary runs in the same rounds too, and each input gets a line with its
# figures and after/before: a before-and-after comparison from one run.
#
#   bench/run.sh BUILD_DIR      (make bench runs it; the inputs are in BUILD_DIR/inputs)
# Environment: KERVO_BENCH_RUNS (default 9), KERVO_BENCH_BATCH_RUNS (default 3),
# KERVO_BENCH_BEFORE (unset: no comparison).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
inputs=$build/inputs
kervo=$build/kervo
measure=$build/bench/kervo_bench_measure
floor=$build/bench/kervo_bench_floor
runs=${KERVO_BENCH_RUNS:-9}
batch_runs=${KERVO_BENCH_BATCH_RUNS:-3}
before=${KERVO_BENCH_BEFORE:-}
if [ -n "$before" ]; then
  before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
  [ -x "$before" ] || { echo "bench: KERVO_BENCH_BEFORE=$before is no program" >&2; exit 1; }
fi

if ! command -v midicsv >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing midicsv"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq midicsv >/dev/null
  else
    echo "bench: the peer midicsv is missing; install it with: sudo apt-get install midicsv" >&2
    exit 1
  fi
fi
for tool in "$kervo" "$measure" "$floor"; do
  [ -x "$tool" ] || { echo "bench: $tool is not built" >&2; exit 1; }
done

cd "$inputs"
rm -rf out
mkdir out

echo "kervo benchmark: $(git -C "$source_dir" log -1 --format='%h %s' 2>/dev/null || echo 'unknown commit')"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "median of $runs interleaved rounds (batch: $batch_runs runs) after a warm-up; wall and CPU in milliseconds, peak in MB"
echo

# "wall cpu peak failures" of a command, with wall and CPU in ms, peak in MB.
cost() {
  "$measure" "$@" | awk '{ printf "%.1f %.1f %.1f %d\n", $1 * 1000, $2 * 1000, $3 / 1024, $4 }'
}

# "wall cpu peak failures" of the lines of cost: the median wall and CPU time,
# the largest peak, the failures summed.
summary() {
  awk '{ wall[NR] = $1; cpu[NR] = $2; if ($3 > peak) peak = $3; failed += $4 }
       function median(v, n,   i, j, t) {
         for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
         return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
       }
       END { printf "%.1f %.1f %.1f %d\n", median(wall, NR), median(cpu, NR), peak, failed }'
}
rounds=$(mktemp)
trap 'rm -f "$rounds" "$rounds".*' EXIT

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "-" }'; }

# Each input is converted with three configurations of the same kit: plain,
# with the first four music keywords (expression, sustain, delay, smartchan),
# which an older binary given as KERVO_BENCH_BEFORE also knows, and with the
# seven that the bundled kit and kervo-kit's kits turn on (also pan, bend and
# vibrato), and with those seven and an envelope line for every sample, as the
# kits are (binaries from before the envelope lines refuse it).
configs="plain:kervo.cfg four:four-kervo-keywords.cfg keywords:kervo-keywords.cfg kit:envelopes-kervo-keywords.cfg"
converted=yes
goal_lines=""
before_lines=""
printf '%-13s %-8s %8s %8s | %8s %8s %6s | %8s %6s | %8s | %7s %7s %7s\n' \
  input config "in MB" "out MB" "kervo" "cpu" "peak" midicsv "peak" floor "k/peer" "k/floor" "k/plain"
for name in large humanised long tracks64 format0; do
  mid=$name.mid
  # The warm-up round also makes kervo's modules, whose size the floor writes
  # (the plain one's; all are of one size, the patterns and samples alike).
  note=""
  : >"$rounds.w"
  for config in $configs; do
    label=${config%%:*}
    cost -r 1 -w 0 -- "$kervo" -q "-c${config#*:}" "$mid" "out/$name.$label.mod" >>"$rounds.w"
  done
  mod=out/$name.plain.mod
  if [ -s "$mod" ]; then
    reference=out/$name.reference
    cp "$mod" "$reference"
  else
    converted=no
    reference=$mid
    note="no output: floor copies the input"
  fi
  cost -r 1 -w 0 -- midicsv "$mid" >>"$rounds.w"
  cost -r 1 -w 0 -- "$floor" "$mid" "$reference" "out/$name.floor" >>"$rounds.w"
  warm_failures=$(awk '{ failed += $4 } END { print failed + 0 }' "$rounds.w")
  [ "$warm_failures" -eq 0 ] || note="${note:+$note; }$warm_failures warm-up runs failed"
  # Round by round, each command once in turn: a slow spell of the machine
  # then weighs on all of them alike, and the ratios stay fair.
  : >"$rounds.p"; : >"$rounds.f"
  for config in $configs; do
    label=${config%%:*}
    : >"$rounds.k.$label"; : >"$rounds.b.$label"
    [ -z "$before" ] || cost -r 1 -w 0 -- "$before" -q "-c${config#*:}" "$mid" "out/$name.$label.before.mod" >/dev/null
  done
  for ((round = 0; round < runs; ++round)); do
    for config in $configs; do
      label=${config%%:*}
      cost -r 1 -w 0 -- "$kervo" -q "-c${config#*:}" "$mid" "out/$name.$label.mod" >>"$rounds.k.$label"
      [ -z "$before" ] ||
        cost -r 1 -w 0 -- "$before" -q "-c${config#*:}" "$mid" "out/$name.$label.before.mod" >>"$rounds.b.$label"
    done
    cost -r 1 -w 0 -- midicsv "$mid" >>"$rounds.p"
    cost -r 1 -w 0 -- "$floor" "$mid" "$reference" "out/$name.floor" >>"$rounds.f"
  done
  read -r p_wall p_cpu p_peak p_fail < <(summary <"$rounds.p")
  read -r f_wall f_cpu _ f_fail < <(summary <"$rounds.f")
  [ "$p_fail" -eq 0 ] || note="${note:+$note; }midicsv failed"
  [ "$f_fail" -eq 0 ] || note="${note:+$note; }floor failed"
  in_mb=$(awk -v s="$(stat -c %s "$mid")" 'BEGIN { printf "%.2f", s / 1048576 }')
  # The read-and-write floor of the long input is mostly reading 30 MB, which
  # a converter cannot come near: its goal is 30 times the floor, not 10.
  floor_goal=10
  [ "$name" = long ] && floor_goal=30
  plain_wall=""
  for config in $configs; do
    label=${config%%:*}
    read -r k_wall k_cpu k_peak k_fail < <(summary <"$rounds.k.$label")
    line_note=$note
    [ "$k_fail" -eq 0 ] || line_note="${line_note:+$line_note; }kervo failed ($k_fail runs)"
    out_mb=-
    [ -s "out/$name.$label.mod" ] &&
      out_mb=$(awk -v s="$(stat -c %s "out/$name.$label.mod")" 'BEGIN { printf "%.2f", s / 1048576 }')
    to_peer=$(ratio "$k_wall" "$p_wall")
    to_floor=$(ratio "$k_wall" "$f_wall")
    to_plain=-
    if [ "$label" = plain ]; then plain_wall=$k_wall; else to_plain=$(ratio "$k_wall" "$plain_wall"); fi
    printf '%-13s %-8s %8s %8s | %8s %8s %6s | %8s %6s | %8s | %7s %7s %7s%s\n' \
      "$mid" "$label" "$in_mb" "$out_mb" "$k_wall" "$k_cpu" "$k_peak" "$p_wall" "$p_peak" \
      "$f_wall" "$to_peer" "$to_floor" "$to_plain" "${line_note:+  ($line_note)}"
    goal_lines+="$mid $label $to_peer $to_floor $floor_goal $k_peak $to_plain"$'\n'
    if [ -n "$before" ]; then
      read -r b_wall b_cpu b_peak b_fail < <(summary <"$rounds.b.$label")
      same=same
      cmp -s "out/$name.$label.mod" "out/$name.$label.before.mod" || same=DIFFERENT
      before_lines+=$(printf '%-13s %-8s before wall %8s cpu %8s peak %6s | after/before wall %s cpu %s | module %s%s' \
        "$mid" "$label" "$b_wall" "$b_cpu" "$b_peak" "$(ratio "$k_wall" "$b_wall")" "$(ratio "$k_cpu" "$b_cpu")" \
        "$same" "$([ "$b_fail" -eq 0 ] || echo "; before failed ($b_fail runs)")")$'\n'
    fi
  done
done
if [ -n "$before" ]; then
  echo
  echo "before: $before, in the same rounds"
  printf '%s' "$before_lines"
fi

echo
# Every song gets its own module (out/batch/songNNN.mid.mod), which the floor
# then copies song by song. Once with the full kit, whose samples make every
# module megabytes long, and once with the kit of short samples, where little
# but process start and reading the song is left.
batch() {
  local config=$1
  rm -rf out/batch
  mkdir -p out/batch
  echo "batch of $(wc -l < batch.list) small files with $config, one process each (total per batch, ms):"
  read -r kb_wall kb_cpu kb_peak kb_fail < <(cost -r "$batch_runs" -l batch.list -- "$kervo" -q "-c$config" '{}' 'out/{}.mod')
  local batch_out=0 batch_reference=yes song
  while read -r song; do
    if [ -s "out/$song.mod" ]; then
      batch_out=$((batch_out + $(stat -c %s "out/$song.mod")))
    else
      batch_reference=no
    fi
  done < batch.list
  if [ "$batch_reference" = yes ]; then
    read -r fb_wall fb_cpu _ fb_fail < <(cost -r "$batch_runs" -l batch.list -- "$floor" '{}' 'out/{}.mod' 'out/{}.floor')
  else
    converted=no
    read -r fb_wall fb_cpu _ fb_fail < <(cost -r "$batch_runs" -l batch.list -- "$floor" '{}' '{}' 'out/{}.floor')
  fi
  printf '  kervo    wall %9s  cpu %9s  peak %6s MB  failed %d  (%s MB of modules)\n' "$kb_wall" "$kb_cpu" "$kb_peak" \
    "$kb_fail" "$(awk -v s="$batch_out" 'BEGIN { printf "%.1f", s / 1048576 }')"
  printf '  floor    wall %9s  cpu %9s  failed %d%s\n' "$fb_wall" "$fb_cpu" "$fb_fail" \
    "$([ "$batch_reference" = yes ] || echo '  (no modules: copies the inputs)')"
  printf '  kervo / midicsv %s, kervo / floor %s, kervo / true %s\n' "$(ratio "$kb_wall" "$pb_wall")" \
    "$(ratio "$kb_wall" "$fb_wall")" "$(ratio "$kb_wall" "$tb_wall")"
}
read -r pb_wall pb_cpu pb_peak pb_fail < <(cost -r "$batch_runs" -l batch.list -- midicsv '{}')
read -r tb_wall tb_cpu _ _ < <(cost -r "$batch_runs" -l batch.list -- true '{}')
echo "batch of $(wc -l < batch.list) small files, the references (total per batch, ms):"
printf '  midicsv  wall %9s  cpu %9s  peak %6s MB  failed %d\n' "$pb_wall" "$pb_cpu" "$pb_peak" "$pb_fail"
printf '  true     wall %9s  cpu %9s  (process start alone)\n' "$tb_wall" "$tb_cpu"
batch kervo.cfg
batch kervo-small.cfg

echo
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v != "-" && v + 0 <= limit + 0) ? "met" : "NOT met" }'; }
if [ "$converted" = yes ]; then
  while read -r mid label to_peer to_floor floor_goal peak to_plain; do
    line="goals on $mid $label: kervo/midicsv $to_peer <= 0.125 $(verdict "$to_peer" 0.125);"
    line+=" kervo/floor $to_floor <= $floor_goal $(verdict "$to_floor" "$floor_goal"); peak $peak MB <= 64 $(verdict "$peak" 64)"
    [ "$label" = plain ] || line+="; keywords/plain $to_plain <= 1.3 $(verdict "$to_plain" 1.3)"
    echo "$line"
  done <<<"${goal_lines%$'\n'}"
else
  echo "kervo wrote no module for some inputs: its figures above are not those of a conversion," \
       "and the goals are not judged."
fi

phases=$build/bench/kervo_bench_phases
echo
if [ -x "$phases" ]; then
  echo "phases in process on large.mid (Google Benchmark):"
  "$phases" "$inputs"
else
  echo "phases in process: kervo_bench_phases is not built (it waits for every phase it calls)"
fi
