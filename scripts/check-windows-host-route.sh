#!/usr/bin/env bash
# The Windows-host route without a Windows host: configures the i686 build as
# Windows would choose its tests (preset windows-host-dry-run: the MinGW cross
# toolchain, DRVN_TEST_HOST=windows) and checks the test commands that CTest
# would run there: each Windows test starts its program directly, and no
# command holds Wine, the Wine test runner or X. The Wine route's build
# (build/windows, configured before) must hold them, so that the check is seen
# to look at the right place. Prints the commands of both routes.
set -euo pipefail
cd "$(dirname "$0")/.."
dry=build/windows-host-dry-run
wine_build=build/windows
rm -rf "$dry"
cmake --preset windows-host-dry-run >/dev/null

# add_test lines of every directory of a build tree, the source root shortened.
commands() {
  find "$1" -name CTestTestfile.cmake -exec grep -h '^add_test(' {} + | sed "s|$PWD/||g" | sort
}

fail=0
route=$(sed -n 's/^DRVN_TEST_HOST:STRING=//p' "$dry/CMakeCache.txt")
echo "windows-host route: DRVN_TEST_HOST=$route"
[ "$route" = windows ] || { echo "FAIL: the dry run chose the route \"$route\"" >&2; fail=1; }

host_commands=$(commands "$dry")
echo "windows-host route: the test commands:"
cut -c1-200 <<<"$host_commands" | sed 's/^/  /'
if grep -Ei 'wine|xvfb|xdotool|DISPLAY=' <<<"$host_commands"; then
  echo "FAIL: a test command of the Windows-host route holds Wine or X (above)" >&2
  fail=1
fi
# Every test of a Windows program (label windows) starts its .exe itself.
programs=$(grep -c '^add_test(\[=\[[a-z0-9_]*\]=\] "[^"]*\.exe"' <<<"$host_commands" || true)
labelled=$(find "$dry" -name CTestTestfile.cmake -exec grep -h 'LABELS "windows"' {} + | wc -l)
echo "windows-host route: $labelled tests of Windows programs, $programs of them start an .exe directly"
if [ "$labelled" -eq 0 ] || [ "$programs" -ne "$labelled" ]; then
  echo "FAIL: not every Windows test starts its program directly" >&2
  fail=1
fi

if [ -f "$wine_build/CMakeCache.txt" ]; then
  wine_commands=$(commands "$wine_build")
  echo "wine route ($wine_build): $(grep -c 'run_wine_test.sh' <<<"$wine_commands" || true) tests run through run_wine_test.sh and Wine"
  if ! grep -q 'run_wine_test.sh.*wine-run.sh' <<<"$wine_commands"; then
    echo "FAIL: the Wine route's commands hold no Wine: this check would see nothing" >&2
    fail=1
  fi
fi
exit "$fail"
