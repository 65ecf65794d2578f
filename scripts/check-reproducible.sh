#!/usr/bin/env bash
# Builds the release zip twice, from two clones of the last commit in folders
# of different names and depths, a few seconds apart, and fails unless the two
# zips are byte for byte the same. Prints both sha256 sums.
# Usage: check-reproducible.sh [source repository]  (default: this checkout)
set -euo pipefail
source_repo=$(cd "${1:-$(dirname "$0")/..}" && pwd)
if ! git -C "$source_repo" rev-parse --verify -q HEAD >/dev/null; then
  echo "reproducible: $source_repo is not a git checkout; skipped"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build_zip() {
  local src=$1
  git clone -q --no-hardlinks "$source_repo" "$src"
  cmake -S "$src" -B "$src/out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$src/out" --target release_zip >/dev/null
  sha256sum "$src/out"/DrvnTools-*-win32.zip | cut -d' ' -f1
}

first=$(build_zip "$scratch/a")
sleep 2
second=$(build_zip "$scratch/second/build-here/DrvnTools")
echo "reproducible: first build  $first"
echo "reproducible: second build $second"
if [ "$first" != "$second" ]; then
  echo "reproducible: the two release zips differ"
  exit 1
fi
echo "reproducible: the two release zips are identical"
