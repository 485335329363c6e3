#!/usr/bin/env bash
# Packs the Windows programs into the zip a Windows user unpacks and runs:
#
#   kervo-VERSION-windows-x86_64/
#     kervo.exe, kervo-kit.exe        statically linked: no DLL needed beside them
#     README.txt                      docs/README-windows.txt with the folder's
#                                     name filled in, as a DOS text file for
#                                     Notepad: what is in the zip, the cmd.exe
#                                     and PowerShell commands, the exit codes
#     docs/                           the manual pages as plain text and as
#                                     troff, the configuration grammar
#     examples/demo.mid, examples/kit the example song and the bundled kit, laid
#                                     out as in the source tree
#
#   scripts/dist-windows.sh WINDOWS_BUILD
#
# The zip goes to WINDOWS_BUILD/dist/. Its entries are sorted and dated by the
# last commit, so that the same sources give the same zip.
set -eu
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
for program in kervo kervo-kit; do
  [ -f "$build/$program.exe" ] || { echo "dist-windows: $build/$program.exe is missing (make windows)" >&2; exit 1; }
done
command -v zip >/dev/null || { echo "dist-windows: zip is missing (Debian package zip)" >&2; exit 1; }
# README.txt sends its readers to the plain-text manual pages.
command -v nroff >/dev/null || { echo "dist-windows: nroff is missing (Debian package groff-base)" >&2; exit 1; }

version=$(sed -n 's/^project(kervo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="kervo-$version-windows-x86_64"
stage="$build/dist/$name"
rm -rf "$build/dist"
mkdir -p "$stage/docs" "$stage/examples"

cp "$build/kervo.exe" "$build/kervo-kit.exe" "$stage/"
# The Linux README would begin with make targets that a Windows user has no use for.
sed "s/@FOLDER@/$name/g; s/\$/\r/" "$root/docs/README-windows.txt" >"$stage/README.txt"
cp "$root/docs/configuration.md" "$root/docs/kervo.1" "$root/docs/kervo-kit.1" "$stage/docs/"
for page in kervo kervo-kit; do
  # Plain text without the terminal's overstrikes, with DOS line ends, for Notepad.
  LC_ALL=C.UTF-8 MANWIDTH=80 nroff -man -Tutf8 "$root/docs/$page.1" 2>/dev/null | sed 's/.\x08//g; s/$/\r/' \
    >"$stage/docs/$page.txt"
done
cp "$root/examples/demo.mid" "$stage/examples/"
cp -r "$root/examples/kit" "$stage/examples/kit"

stamp=$(git -C "$root" log -1 --format=%cd --date=iso-strict 2>/dev/null || true)
[ -z "$stamp" ] || find "$stage" -exec touch -h -d "$stamp" {} +
(cd "$build/dist" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$name.zip")
echo "$build/dist/$name.zip ($(du -k "$build/dist/$name.zip" | cut -f1) KiB)"
