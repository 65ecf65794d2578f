#!/usr/bin/env bash
# Builds everything and runs every test: the Windows workflow's validation,
# native unit and contract tests (also under sanitizers), the command-line
# fuzzer for a minute, the Windows-host route's test commands, the Windows build's
# file checks and release reproducibility, the signed release, then the
# contract, end-to-end and load tests of the shipped i686 build under 32-bit
# Wine. Every Wine test has its own time limit (CTest TIMEOUT). Under CI=true a
# host that cannot run the i686 programs is an error, not a reason to test the
# x86_64 build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# In the C locale: the caller's shell may name one that this machine has not
# generated yet.
env -u LC_ALL -u LANGUAGE LANG=C.UTF-8 scripts/setup.sh
source scripts/wine-env.sh
drvn_require_32bit_in_ci test

# The workflow for hosted Windows runners, against the workflow schema; a
# broken copy must be refused.
scripts/check-workflows.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native -j2

# The same native tests under AddressSanitizer and UBSan.
cmake --preset native-sanitize >/dev/null
cmake --build --preset native-sanitize
ctest --preset native-sanitize -j2

# The command-line fuzzer for a fixed time; non-zero on a finding.
scripts/fuzz.sh 60

cmake --preset windows >/dev/null
cmake --build --preset windows

# The route the tests take on a Windows host, configured here: its test
# commands start the programs directly, without Wine.
scripts/check-windows-host-route.sh

# The release zip: two builds from two clones must give the same bytes.
scripts/check-reproducible.sh

export WINEPREFIX="$PWD/build/wineprefix-test"
rm -rf "$WINEPREFIX"
# A file system of 256 KB for the cases of a backup copy that does not fit on
# the disk, end to end and in the platform contract (mounting needs root;
# without it those cases check nothing).
small_disk=$(mktemp -d)
finish() {
  drvn_stop_display
  umount "$small_disk" 2>/dev/null || true
  rmdir "$small_disk" 2>/dev/null || true
}
trap finish EXIT
if mount -t tmpfs -o size=256k,mode=0700 drvn-small-disk "$small_disk" 2>/dev/null; then
  export DRVN_E2E_SMALL_DISK="Z:${small_disk//\//\\}"
else
  echo "test: no small file system could be mounted: the full-disk cases of the backup copy check nothing"
fi
drvn_start_display
drvn_make_prefix

# The signed release: a throwaway certificate, a signed zip, its signatures,
# and a signed program run under Wine.
scripts/check-signing.sh

# The checks that only Windows decides, as the Wine tests skipped them: each
# with the reason the test gave (the line before GoogleTest's SKIPPED line).
list_skipped() {
  echo "test: checks skipped here, with their reasons:"
  local log
  for log in "$1"/tests/*/*.log; do
    [ -f "$log" ] || continue
    awk '{ sub(/\r$/, "") }
         /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
           sub(/^\[  SKIPPED \] /, ""); sub(/ \([0-9]+ ms\)$/, ""); print "  " $0 ": " reason
         }
         { reason = $0 }' "$log"
  done
}

if drvn_host_runs_32bit; then
  how=natively
  drvn_32bit_emulated && how="under QEMU emulation"
  echo "test: Wine tests run the shipped i686 build (build/windows), 32-bit processes $how"
  drvn_keep_session build/windows/tests/wine_session.exe
  ctest --preset windows
  list_skipped build/windows
else
  # Neither native 32-bit execution nor emulation: 32-bit Wine cannot start.
  # Check the shipped i686 files, and run the Wine tests from the same sources
  # built for x86_64 under the 64-bit loader.
  echo "test: ############################################################"
  echo "test: WARNING: this host cannot run 32-bit processes (see setup.sh)."
  echo "test: The Wine tests run the x86_64 build, NOT the i686 files we ship."
  echo "test: ############################################################"
  ctest --preset windows --label-exclude wine
  cmake --preset windows64 >/dev/null
  cmake --build --preset windows64
  drvn_keep_session build/windows64/tests/wine_session.exe
  ctest --preset windows64
  list_skipped build/windows64
fi
