#!/usr/bin/env bash
# Builds the Windows programs and packs the release zip into build/windows.
#
# Signed release: with DRVN_SIGN_PFX set to a PKCS#12 file (certificate and
# private key for code signing), both programs are signed with Authenticode
# (SHA-256) by osslsigncode before they are packed, and the signed zip goes to
# build/windows/signed/ instead. The file's password comes from
# DRVN_SIGN_PASSWORD; it reaches osslsigncode through a private file (mode
# 600, removed on exit), never through a command line, the environment of
# another program or a log. DRVN_SIGN_TIMESTAMP_URL, when set, names an
# RFC 3161 time-stamp server whose stamp keeps the signature valid after the
# certificate has expired. A signed zip is not reproducible (the signature
# holds its time); without DRVN_SIGN_PFX the zip is unsigned and reproducible.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
cmake --preset windows >/dev/null && cmake --build --preset windows --target release_zip
zip=$(ls "$build"/DrvnTools-*-win32.zip)
if [ -z "${DRVN_SIGN_PFX:-}" ]; then
  echo "$zip"
  exit 0
fi

[ -r "$DRVN_SIGN_PFX" ] || { echo "package: cannot read DRVN_SIGN_PFX ($DRVN_SIGN_PFX)" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "package: osslsigncode is missing (scripts/setup.sh)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# printf is a shell builtin: the password never appears in a process list.
(umask 077 && printf '%s' "${DRVN_SIGN_PASSWORD:-}" >"$scratch/password")
timestamp=()
[ -n "${DRVN_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$DRVN_SIGN_TIMESTAMP_URL")

signed=()
for exe in "$build/controller/DrvnController.exe" "$build/utility/DrvnUtility.exe"; do
  out="$scratch/$(basename "$exe")"
  env -u DRVN_SIGN_PASSWORD osslsigncode sign -pkcs12 "$DRVN_SIGN_PFX" -readpass "$scratch/password" \
    -h sha256 -n Dravenel "${timestamp[@]}" -in "$exe" -out "$out" >/dev/null
  signed+=("$out")
done
rm -f "$scratch/password"

# The same packing as the unsigned zip (cmake/release.cmake), from the signed programs.
name=$(basename "$zip" .zip)
time=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 946684800)}
mkdir -p "$build/signed"
cmake -DZIP="$PWD/$build/signed/$name.zip" -DFOLDER="$name" -DTIME="$time" \
  "-DFILES=${signed[0]};${signed[1]};$PWD/$build/release/README-ja.txt;$PWD/$build/release/README-en.txt" \
  -P cmake/make_release_zip.cmake
echo "$build/signed/$name.zip"
