#!/usr/bin/env bash
# Makes the release zip in a Windows build folder and checks what it holds:
# both programs and the two read-me files, nothing else, the Japanese one in
# UTF-8 with a byte-order mark and both with CR LF line ends.
# Usage: check-package.sh <Windows build folder>
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --build "$build" --target release_zip >/dev/null
zips=("$build"/DrvnTools-*-win32.zip)
[ -f "${zips[0]}" ] || { echo "no zip was made"; exit 1; }

unpacked=$scratch/unpacked
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "${zips[0]}")
listing=$(cd "$unpacked" && find . -mindepth 2 -type f -printf '%f\n' | sort | tr '\n' ' ')
expected="DrvnController.exe DrvnUtility.exe README-en.txt README-ja.txt "
if [ "$listing" != "$expected" ]; then
  echo "zip holds: $listing"
  echo "expected:  $expected"
  exit 1
fi

readme_ja=$(find "$unpacked" -name README-ja.txt)
readme_en=$(find "$unpacked" -name README-en.txt)
[ "$(head -c 3 "$readme_ja" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  { echo "README-ja.txt has no UTF-8 byte-order mark"; exit 1; }
for readme in "$readme_ja" "$readme_en"; do
  if [ "$(grep -c $'\r$' "$readme")" != "$(wc -l <"$readme")" ] || grep -q '@[A-Z_]*@' "$readme"; then
    echo "$(basename "$readme"): a line without CR LF, or an unreplaced @VARIABLE@"
    exit 1
  fi
done
for exe in DrvnController.exe DrvnUtility.exe; do
  LC_ALL=C objdump -t "$(find "$unpacked" -name $exe)" 2>&1 | grep -q 'no symbols' ||
    { echo "$exe is not stripped"; exit 1; }
done
echo "release zip: $listing"
