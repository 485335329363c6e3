#!/usr/bin/env bash
# Converts the bundled example song with the bundled kit to a Protracker MOD, a
# MultiTracker MTM and a FastTracker 2 XM, and says where they are and how to
# listen to them.
#
#   scripts/demo.sh KERVO_BINARY [OUTPUT_DIR]
#
# Builds nothing itself; OUTPUT_DIR defaults to build/ in the source tree.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "Use: scripts/demo.sh KERVO_BINARY [OUTPUT_DIR]" >&2
  exit 2
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
kervo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out_dir=${2:-$source_dir/build}
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

if [ ! -x "$kervo" ]; then
  echo "demo: $kervo is not an executable kervo (build it first)" >&2
  exit 1
fi

# The kit's configurations name their samples relative to the kit directory, so
# kervo runs there. The output names carry their extensions, so a dot in the
# output directory's path cannot confuse the default extension.
rm -f "$out_dir/demo.mod" "$out_dir/demo.mtm" "$out_dir/demo.xm"
cd "$source_dir/examples/kit"
"$kervo" -q -ckervo.cfg ../demo.mid "$out_dir/demo.mod"
"$kervo" -q -ckervo-mtm.cfg ../demo.mid "$out_dir/demo.mtm"
"$kervo" -q -ckervo-xm.cfg ../demo.mid "$out_dir/demo.xm"
for module in "$out_dir/demo.mod" "$out_dir/demo.mtm" "$out_dir/demo.xm"; do
  if [ ! -s "$module" ]; then
    echo "demo: $kervo wrote no $module" >&2
    exit 1
  fi
done

echo "Converted examples/demo.mid with the bundled kit:"
echo "  $out_dir/demo.mod  (Protracker MOD, 8 channels)"
echo "  $out_dir/demo.mtm  (MultiTracker MTM, 12 channels)"
echo "  $out_dir/demo.xm   (FastTracker 2 XM, 16 channels)"
if command -v openmpt123 >/dev/null 2>&1; then
  echo "Listen with: openmpt123 $out_dir/demo.mod"
elif command -v xmp >/dev/null 2>&1; then
  echo "Listen with: xmp $out_dir/demo.mod"
else
  echo "Listen with a module player, for example: sudo apt-get install openmpt123  (or xmp)"
fi
