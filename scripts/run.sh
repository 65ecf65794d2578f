#!/usr/bin/env bash
# Builds both programs for 32-bit Windows and shows them at work under Wine in
# a Japanese locale, with a stand-in for the resident main application (a test
# fixture, not shipped): the stand-in goes resident, DrvnController hands it a
# launch request, DrvnUtility shows the resident state and releases residency,
# and the stand-in ends. One line per step.
#
# With a display the windows appear on it. Without one the run uses a private
# Xvfb and saves a screenshot of every window shown under build/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/wine-env.sh

preset=windows
if ! drvn_host_runs_32bit; then
  # No 32-bit execution and no emulation: run the same sources built for x86_64.
  echo "run: WARNING: this host cannot run 32-bit processes; running the x86_64 build instead"
  preset=windows64
fi
cmake --preset $preset >/dev/null
cmake --build --preset $preset --target DrvnController DrvnUtility drvn_demo_tour >/dev/null

build="build/$preset"
run_dir="$PWD/build/run"
rm -rf "$run_dir"
mkdir -p "$run_dir"
cp "$build/controller/DrvnController.exe" "$build/utility/DrvnUtility.exe" \
   "$build/tests/load/DrvnResidentStandIn.exe" "$run_dir/"

shots=()
if [ -z "${DISPLAY:-}" ]; then
  shots=("$run_dir")
  drvn_start_display
fi
trap drvn_stop_display EXIT
drvn_make_prefix
echo "run: $(basename "$build") build, Wine $("$DRVN_WINE" --version), locale $LANG"

status=0
"$DRVN_WINE" "$build/tests/load/DrvnDemoTour.exe" "$run_dir" "${shots[@]}" || status=$?

if ((${#shots[@]})); then
  saved=()
  for bmp in "$run_dir"/*.bmp; do
    [ -e "$bmp" ] || continue
    convert "$bmp" "${bmp%.bmp}.png" && rm "$bmp"
    saved+=("${bmp%.bmp}.png")
  done
  ((${#saved[@]})) && printf 'run: screenshot %s\n' "${saved[@]}"
fi
exit $status
