#!/usr/bin/env bash
# Builds both programs for Windows and runs them under Wine in a Japanese
# locale: DrvnController once from build/run (its messages appear as boxes),
# then DrvnUtility. With no display it runs under a private Xvfb, saves a
# screenshot of the utility to build/run/utility.png and closes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

source scripts/wine-env.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target DrvnController DrvnUtility
preset=windows
if ! drvn_host_runs_32bit; then
  # Only the 64-bit Wine loader runs here: run the same sources built for x86_64.
  echo "run: no 32-bit execution on this host; running the x86_64 build"
  preset=windows64
  cmake --preset windows64 >/dev/null
  cmake --build --preset windows64 --target DrvnController DrvnUtility
fi

run_dir="$PWD/build/run"
mkdir -p "$run_dir"
cp "build/$preset/controller/DrvnController.exe" "build/$preset/utility/DrvnUtility.exe" "$run_dir/"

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
  "$DRVN_WINE" DrvnController.exe &
  pid=$!
  sleep 2
  xdotool_key() { command -v xdotool >/dev/null && xdotool key --clearmodifiers "$1" || true; }
  xdotool_key Return
  timeout 20 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null || true
  echo "run: DrvnUtility.exe"
  "$DRVN_WINE" DrvnUtility.exe &
  pid=$!
  sleep 3
  import -window root "$run_dir/utility.png"
  echo "run: screenshot saved to $run_dir/utility.png"
  xdotool_key Escape
  timeout 20 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null || true
else
  echo "run: DrvnController.exe"
  "$DRVN_WINE" DrvnController.exe
  echo "run: DrvnUtility.exe (close its window to end)"
  "$DRVN_WINE" DrvnUtility.exe
fi
