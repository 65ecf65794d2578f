#!/usr/bin/env bash
# Builds everything and runs every test: native unit and contract tests (also
# under sanitizers), the command-line fuzzer for a minute, the Windows build's
# file checks and release reproducibility, the signed release, then the
# contract, end-to-end and load tests of the shipped i686 build under 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/wine-env.sh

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

# The release zip: two builds from two clones must give the same bytes.
scripts/check-reproducible.sh

export WINEPREFIX="$PWD/build/wineprefix-test"
rm -rf "$WINEPREFIX"
drvn_start_display
trap drvn_stop_display EXIT
drvn_make_prefix

# The signed release: a throwaway certificate, a signed zip, its signatures,
# and a signed program run under Wine.
scripts/check-signing.sh

if drvn_host_runs_32bit; then
  how=natively
  [ "$(head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null)" = enabled ] && how="under QEMU emulation"
  echo "test: Wine tests run the shipped i686 build (build/windows), 32-bit processes $how"
  ctest --preset windows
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
  ctest --preset windows64
fi
