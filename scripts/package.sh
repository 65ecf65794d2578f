#!/usr/bin/env bash
# Builds the Windows programs and packs the release zip into build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null && cmake --build --preset windows --target release_zip
ls build/windows/DrvnTools-*-win32.zip
