#!/usr/bin/env bash
# Builds everything and runs every test: native unit and contract tests, then
# the Windows build's contract and end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

cmake --preset windows >/dev/null
cmake --build --preset windows

source scripts/wine-env.sh
export WINEPREFIX="$PWD/build/wineprefix-test"
rm -rf "$WINEPREFIX"
drvn_start_display
trap drvn_stop_display EXIT
drvn_make_prefix
ctest --preset windows
