#!/usr/bin/env bash
# Fails when a file of src/ other than a platform implementation includes a
# system header (POSIX or Windows: any <...> that ends in .h or names a
# directory), so that every call that differs by system stays in
# src/base/platform_*.cpp behind src/base/platform.h. The C++ standard
# headers (<cstdio>, <filesystem>) are not system headers in this sense.
# Usage: check_system_headers.sh SRC_DIR
set -u
src=$1
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*(\.h|/)[^>]*>' "$src" \
          --include='*.h' --include='*.cpp' | grep -vE '^[^:]*/base/platform_[a-z]+\.cpp:')
if [ -n "$found" ]; then
  echo "system headers outside src/base/platform_*.cpp:"
  echo "${found//"$src"\//}"
  exit 1
fi
echo "system headers: only in src/base/platform_*.cpp"
