#!/usr/bin/env bash
# make web: the page as a folder of static files, BUILD_DIR/site, that any
# static file server can serve: the page, its worker, kervo as WebAssembly with
# the bundled kit, and the player (npm's chiptune3, as package-lock.json pins it).
#
#   web/build.sh BUILD_DIR [JOBS]
#
# Needs Debian's emscripten and npm; the npm packages come from `npm ci`.
set -eu

build=$1
jobs=${2:-4}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
web=$source_dir/web

for tool in emcmake emcc npm; do
  command -v "$tool" >/dev/null || { echo "make web: $tool is missing (Debian packages emscripten and npm)" >&2; exit 1; }
done

# Debian's emscripten finds its optimiser's parser (acorn) only on the system's
# node path, and would take the host's pkg-config libraries for its own.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
export PKG_CONFIG_LIBDIR=/nonexistent

emcmake cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERVO_TESTS=OFF -DKERVO_STATIC=OFF \
  -DKERVO_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target kervo-web

# npm ci starts from the lock file alone; skipped while node_modules is newer.
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi

site=$build/site
rm -rf "$site"
mkdir -p "$site/chiptune3"
cp "$web/index.html" "$web/page.js" "$web/worker.js" "$web/zip.js" "$web/style.css" "$web/offline.js" "$site/"
cp "$build/web/kervo.js" "$build/web/kervo.wasm" "$build/web/kervo.data" "$site/"
player=$web/node_modules/chiptune3
cp "$player/chiptune3.js" "$player/chiptune3.worklet.js" "$player/libopenmpt.worklet.js" "$player/LICENSE" \
  "$site/chiptune3/"
echo "$site: open it through a local server, for example: python3 -m http.server -d $site 8000"
