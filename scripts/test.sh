#!/usr/bin/env bash
# Builds everything and runs every test: native unit and contract tests (also
# under sanitizers), the command-line fuzzer for a minute, then the Windows
# build's file checks, contract, end-to-end and load tests under Wine.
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

export WINEPREFIX="$PWD/build/wineprefix-test"
rm -rf "$WINEPREFIX"
drvn_start_display
trap drvn_stop_display EXIT
drvn_make_prefix

if drvn_host_runs_32bit; then
  ctest --preset windows
else
  # This host cannot execute 32-bit processes, so 32-bit Wine cannot start:
  # check the shipped i686 files here, and run the Wine tests from the same
  # sources built for x86_64 under the 64-bit loader.
  echo "test: no 32-bit execution on this host; Wine tests run from the x86_64 build"
  ctest --preset windows --label-exclude wine
  cmake --preset windows64 >/dev/null
  cmake --build --preset windows64
  ctest --preset windows64
fi
