#!/usr/bin/env bash
# Installs the Debian packages that the tests use (real module players, real MIDI
# files, a General MIDI SoundFont, clang for fuzzing, the MinGW-w64 cross compiler
# and Wine for the Windows build, zip and nroff for its package, emscripten, node
# and chromium for the web page) when they are missing. As root it installs
# them; otherwise it names them and the tests that need them are skipped.
set -u
packages=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev
          libopenmpt-dev libmikmod-dev xmp planetblupi-music-midi timgm6mb-soundfont clang libclang-rt-14-dev valgrind
          g++-mingw-w64-x86-64 wine wine64 zip unzip groff-base
          emscripten nodejs npm chromium)
missing=()
for p in "${packages[@]}"; do
  # Node.js packages from outside Debian bring their own npm, which Debian's
  # npm package conflicts with: asking apt for it then only fails.
  [ "$p" = npm ] && command -v npm >/dev/null 2>&1 && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages (tests that need them are skipped): ${missing[*]}"
  echo "Install them with: sudo apt-get install ${missing[*]}"
fi
exit 0
