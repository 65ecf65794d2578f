#!/usr/bin/env bash
# Checks a built program: a 32-bit (PE32, i386) Windows GUI program; then hands
# its DLL imports and resources to check_pe.py.
# Usage: check_pe.sh EXE [check_pe.py options...]
set -euo pipefail
exe="$1"
shift

# objdump translates its labels; the checks below read the English ones.
# OBJDUMP: the build's own (CMake's CMAKE_OBJDUMP; plain objdump in MSYS2).
dump="$(LC_ALL=C "${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$exe")"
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

python3 "$(dirname "$0")/check_pe.py" "$exe" "$@" || fail=1
exit "$fail"
