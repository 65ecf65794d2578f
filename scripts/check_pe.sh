#!/usr/bin/env bash
# Checks a built program: a 32-bit (PE32, i386) Windows GUI program that
# imports only system DLLs; then hands its resources to check_pe.py.
# Usage: check_pe.sh EXE [check_pe.py options...]
set -euo pipefail
exe="$1"
shift

# DLLs that every Windows installation carries; anything else (libstdc++,
# libgcc, libwinpthread...) would have to be shipped beside the program.
allowed="kernel32.dll user32.dll advapi32.dll shell32.dll gdi32.dll comctl32.dll comdlg32.dll
ole32.dll oleaut32.dll shlwapi.dll uxtheme.dll version.dll msvcrt.dll"

# objdump translates its labels; the checks below read the English ones.
dump="$(LC_ALL=C i686-w64-mingw32-objdump -p "$exe")"
fail=0
check() {  # what, actual, expected
  echo "$1: $2"
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1 is '$2', expected '$3'" >&2
    fail=1
  fi
}

check "file format" "$(sed -n 's/.*file format \(.*\)$/\1/p' <<<"$dump" | head -1)" "pei-i386"
check "magic" "$(awk '$1 == "Magic" {print $2, $3}' <<<"$dump")" "010b (PE32)"
check "subsystem" "$(awk '$1 == "Subsystem" {print $2}' <<<"$dump")" "00000002"

dlls="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)"
[ -n "$dlls" ] || { echo "FAIL: no imported DLLs found" >&2; fail=1; }
for dll in $dlls; do
  if grep -qxF "$dll" <<<"$(tr ' ' '\n' <<<"$allowed")"; then
    echo "import: $dll"
  else
    echo "FAIL: imports $dll, which is not a system DLL" >&2
    fail=1
  fi
done

python3 "$(dirname "$0")/check_pe.py" "$exe" "$@" || fail=1
exit "$fail"
