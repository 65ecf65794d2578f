#!/usr/bin/env bash
# Builds both programs for Windows and runs them under Wine in a Japanese
# locale: DrvnController once from build/run (its messages appear as boxes),
# then DrvnUtility. With no display it runs under a private Xvfb, saves a
# screenshot of the utility to build/run/utility.png and closes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset windows >/dev/null
cmake --build --preset windows --target DrvnController DrvnUtility

source scripts/wine-env.sh
run_dir="$PWD/build/run"
mkdir -p "$run_dir"
cp build/windows/controller/DrvnController.exe build/windows/utility/DrvnUtility.exe "$run_dir/"

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  drvn_start_display
  trap drvn_stop_display EXIT
fi
drvn_make_prefix
cd "$run_dir"

if ((headless)); then
  echo "run: DrvnController.exe (a message box, if any, is answered after 2 s)"
  wine DrvnController.exe &
  pid=$!
  sleep 2
  xdotool_key() { command -v xdotool >/dev/null && xdotool key --clearmodifiers "$1" || true; }
  xdotool_key Return
  timeout 20 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null || true
  echo "run: DrvnUtility.exe"
  wine DrvnUtility.exe &
  pid=$!
  sleep 3
  import -window root "$run_dir/utility.png"
  echo "run: screenshot saved to $run_dir/utility.png"
  xdotool_key Escape
  timeout 20 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null || true
else
  echo "run: DrvnController.exe"
  wine DrvnController.exe
  echo "run: DrvnUtility.exe (close its window to end)"
  wine DrvnUtility.exe
fi
