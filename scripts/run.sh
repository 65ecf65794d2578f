#!/usr/bin/env bash
# Builds both programs for 32-bit Windows and shows them at work under Wine in
# a Japanese locale, with a stand-in for the resident main application (a test
# fixture, not shipped): the stand-in goes resident, DrvnController hands it a
# launch request, DrvnUtility shows the resident state and releases residency,
# and the stand-in ends. One line per step.
#
# With a display the windows appear on it. Without one the run uses a private
# Xvfb and saves a screenshot of every window shown under build/run/.
#
# The whole run is bounded (DRVN_RUN_TIMEOUT seconds, default 1800, which
# covers the first run's installation and builds), and so is each step that
# starts Wine. Under CI=true a host that cannot run the i686 programs is an
# error.
set -euo pipefail
if [ -z "${DRVN_RUN_BOUNDED:-}" ]; then
  DRVN_RUN_BOUNDED=1 exec timeout -k 30 "${DRVN_RUN_TIMEOUT:-1800}" "$0" "$@"
fi
# Killed by the bound: end through the EXIT trap, which stops Wine and Xvfb.
# The steps' own bounds use timeout --foreground, so that this one, sent to
# the whole process group, reaches them.
trap 'echo "run: stopped: the run took longer than ${DRVN_RUN_TIMEOUT:-1800} s" >&2; exit 143' TERM
cd "$(dirname "$0")/.."
# In the C locale: the caller's shell may name one that this machine has not
# generated yet.
env -u LC_ALL -u LANGUAGE LANG=C.UTF-8 scripts/setup.sh
source scripts/wine-env.sh

preset=windows
drvn_require_32bit_in_ci run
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
echo "run: $(basename "$build") build, Wine $(timeout --foreground 20 "${DRVN_WINE[@]}" --version), locale $DRVN_WINE_LOCALE"

status=0
# Under QEMU emulation Wine's own helper processes (its services) crash now and
# then, and QEMU reports each on standard error: those lines are not the
# tour's, which checks every step's outcome itself.
timeout --foreground -k 10 600 "${DRVN_WINE[@]}" "$build/tests/load/DrvnDemoTour.exe" "$run_dir" "${shots[@]}" \
  2> >(grep --line-buffered -v '^qemu: uncaught target signal' >&2) || status=$?
[ $status -eq 124 ] && echo "run: the tour did not end within 600 s" >&2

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
