#!/usr/bin/env bash
# Benchmarks both programs and writes the report to docs/benchmarks.md (and
# prints it). Not a test: a missed target is reported, never failed.
#
#   - Start-up times under Wine (Japanese locale, private prefix and display),
#     driven from the Windows side by bench_runner: medians over
#     DRVN_BENCH_ROUNDS rounds (default 21), as ratios to baselines run in the
#     same rounds. Always of the x86_64 build under the 64-bit Wine loader:
#     32-bit Wine may run under QEMU emulation here, and timings under
#     emulation measure QEMU, not the programs. The loader is
#     DRVN_BENCH_WINE64, else /usr/lib/wine/wine64 (package wine64), else one
#     unpacked from Debian's packages under build/bench.
#   - The DLLs each program has loaded at the end of each path (x86_64 build).
#   - The size of each .exe of the 32-bit release build, stripped as packaged.
#   - Registry opens per run of each path, counted natively on the in-memory
#     registry.
#
# Before the timings it waits, at most DRVN_BENCH_SETTLE seconds (default
# 300), for the 1-minute load average to fall below DRVN_BENCH_IDLE_LOAD
# (default half the cores, at least 1); it records the load average before and
# after the timings and marks the report unreliable when the machine was busy.
#
# Build trees, the Wine prefix and every run's times (samples.txt) live under
# build/bench (DRVN_BENCH_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh

rounds=${DRVN_BENCH_ROUNDS:-21}
out=${DRVN_BENCH_DIR:-$root/build/bench}
report=$root/docs/benchmarks.md
build_log=$out/build.log
mkdir -p "$out"
: >"$build_log"

# configure DIR [cmake arguments...]; build DIR TARGET...
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >>"$build_log" 2>&1 ||
    { echo "bench: configuring $dir failed, see $build_log" >&2; exit 1; }
}
build() {
  local dir=$1
  shift
  cmake --build "$dir" --target "$@" >>"$build_log" 2>&1 ||
    { echo "bench: building $* in $dir failed, see $build_log" >&2; exit 1; }
}
# target DIR NAME: a program's host path from the build's bench_targets.txt.
target() { sed -n "s/^$2=//p" "$1/bench/bench_targets.txt"; }

# 1. Registry opens, native.
echo "bench: registry opens" >&2
configure "$out/native"
build "$out/native" registry_opens
opens_table=$("$out/native/bench/registry_opens") ||
  echo "bench: warning: a registry path was not reached (marked in the table)" >&2

# 2. Sizes, from the 32-bit release build.
echo "bench: sizes" >&2
win32=$out/win32
configure "$win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
build "$win32" DrvnController DrvnUtility empty_program empty_window
strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$win32/CMakeCache.txt")
[ -x "$strip_tool" ] || strip_tool=i686-w64-mingw32-strip
limit=$((200 * 1024))
sizes_table="| Program | Size (bytes) | Stripped, as packaged (bytes) | Target | Result | DLLs imported |
|---|---:|---:|---|---|---|"
for name in controller utility empty_program empty_window; do
  exe=$(target "$win32" "$name")
  size=$(stat -c %s "$exe")
  "$strip_tool" -o "$out/stripped.exe" "$exe"
  stripped=$(stat -c %s "$out/stripped.exe")
  if [ "$name" = controller ] || [ "$name" = utility ]; then
    goal="stripped <= 200 KiB"
    result=$([ "$stripped" -le "$limit" ] && echo pass || echo FAIL)
  else
    goal="-" result="baseline"
  fi
  imports=$(LC_ALL=C i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
    sort | paste -sd, - | sed 's/,/, /g')
  sizes_table+=$'\n'"| $(basename "$exe") | $size | $stripped | $goal | $result | $imports |"
done

# 3. Timings and loaded DLLs: the x86_64 build under the 64-bit loader.
# Installing wine64 system-wide would change how the 32-bit tests' prefixes
# are made, so without it the loader and its DLLs are unpacked under $out from
# Debian's packages. Debian's wineserver there is a script with fixed paths:
# the unpacked one is the binary itself.
wine64=${DRVN_BENCH_WINE64:-/usr/lib/wine/wine64}
if [ ! -x "$wine64" ]; then
  private=$out/wine64-private
  wine64=$private/root/usr/lib/wine/wine64
  if [ ! -x "$wine64" ]; then
    echo "bench: unpacking the 64-bit Wine loader under $private" >&2
    rm -rf "$private" && mkdir -p "$private"
    (cd "$private" && apt-get download -q wine64:amd64 libwine:amd64 >>"$build_log" 2>&1 &&
      for deb in *.deb; do dpkg -x "$deb" root; done &&
      ln -sf wineserver64 root/usr/lib/wine/wineserver) ||
      { echo "bench: could not unpack wine64, see $build_log; or set DRVN_BENCH_WINE64" >&2; exit 1; }
  fi
  # Wine's own user32 needs zlib1.dll, which the installed package would find
  # itself; the unpacked one finds it on the Windows search path.
  export WINEPATH='Z:\usr\x86_64-w64-mingw32\lib'
fi
export WINELOADER=$wine64 WINEARCH=win64
# The prefix's server is the 64-bit one beside the loader: wineserver -w and -k
# must reach it.
export PATH="$(dirname "$wine64"):$PATH"
export WINEPREFIX=${DRVN_BENCH_PREFIX:-$out/wineprefix64}
source scripts/wine-env.sh
timing=$out/win64
configure "$timing" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake"
build "$timing" DrvnController DrvnUtility empty_program empty_window empty_imports floor_handover \
  floor_start drvn_stand_in bench_runner

drvn_start_display
trap drvn_stop_display EXIT
drvn_make_prefix
targets_file=$timing/bench/bench_targets.txt
runner() { timeout 1200 "$DRVN_WINE" "$timing/bench/bench_runner.exe" "Z:${targets_file//\//\\}" "$@"; }

echo "bench: loaded DLLs" >&2
runner dlls >"$out/dlls.md" 2>"$out/dlls.log" ||
  { echo "bench: bench_runner dlls failed, see $out/dlls.log" >&2; exit 1; }
dlls_table=$(tr -d '\r' <"$out/dlls.md")

# Waits, bounded, until the builds (ours and anyone else's) have stopped
# loading the machine.
cores=$(nproc)
idle_load=${DRVN_BENCH_IDLE_LOAD:-$(awk -v n="$cores" 'BEGIN { print (n / 2 < 1) ? 1 : n / 2 }')}
settle=${DRVN_BENCH_SETTLE:-300}
load1() { cut -d' ' -f1 /proc/loadavg; }
busy() { awk -v l="$1" -v max="$2" 'BEGIN { exit !(l > max) }'; }
waited=0
while busy "$(load1)" "$idle_load" && [ "$waited" -lt "$settle" ]; do
  [ "$waited" -eq 0 ] && echo "bench: waiting up to ${settle}s for the load average to fall below $idle_load" >&2
  sleep 10
  waited=$((waited + 10))
done

echo "bench: timings ($rounds rounds)" >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Every run's times go to $out/samples.txt.
runner "$rounds" samples >"$out/timings.md" 2>"$out/samples.txt" ||
  { echo "bench: bench_runner failed, see $out/samples.txt" >&2; exit 1; }
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
timings_table=$(tr -d '\r' <"$out/timings.md")

# The benchmark itself keeps about one process running: allowed for after.
busy_after=$(awk -v l="$idle_load" 'BEGIN { print l + 1 }')
reliability="Reliable: the machine had settled before the timings (1-minute load below $idle_load) and
was no busier than the benchmark's own runs after them (below $busy_after)."
if busy "${load_before%% *}" "$idle_load" || busy "${load_after%% *}" "$busy_after"; then
  reliability="**UNRELIABLE: the machine was busy** (1-minute load above $idle_load before the
timings after waiting ${waited}s of at most ${settle}s for it to settle, or above $busy_after after
them). Other work slows subjects and baselines alike but widens the spread and can bias ratios
either way: rerun on an idle machine before acting on these figures."
fi

made_on="$(date -u '+%Y-%m-%d %H:%M UTC'), $("$DRVN_WINE" --version 2>/dev/null || echo Wine), $cores cores"
cat >"$report" <<EOF
# Benchmarks

Made by \`scripts/bench.sh\` on $made_on, Xvfb, Japanese locale (ja_JP.UTF-8).

Load average (1, 5, 15 minutes) when the timings began: $load_before; when they ended:
$load_after. $reliability

## Start-up times under Wine

Timed programs: the x86_64 build of the same sources under the 64-bit Wine loader. The release
is the i686 build; on these machines 32-bit Wine may run only under QEMU emulation, whose
timings would measure QEMU rather than the programs.

Each figure is the median of $rounds rounds, after two warm-up rounds. Every round runs each
subject and its baseline once, alternating which goes first. Times are taken inside Wine by
\`bench/bench_runner.cpp\` with QueryPerformanceCounter, from just before CreateProcess until
the process has ended (WaitForSingleObject), or until a top-level window of the process with the
program's caption is visible (IsWindowVisible, polled every millisecond). Every run is checked
for its path: the handover must leave the request in the record, the start path must have
started the stand-in Dravenel.exe (whose own run is waited for outside the timing), the window
programs must end with code 0 after WM_CLOSE. A run that strays or fails is left out and shows
in "Runs ok" (subject, baseline). "Result" judges the ratio of the two medians; the median of the
paired ratios (each round's subject time over its baseline's) is shown beside it as a check
against drift within the run. A missed target is reported, never failed.

Baselines, all linked statically like the programs:

- \`bench/floor_handover.cpp\`, the handover path's floor: imports only advapi32 (besides
  kernel32 and the C run-time) and does the handover's work with plain Win32 calls: takes the
  controllers' mutex, reads \`rockdata\`, writes the four values and polls \`rockdata\` every
  20 ms, as the controller does, until the request has been taken up. In every handover run
  (controller and floor) a thread of bench_runner plays the resident instance: it sets
  \`rockdata\` back to "2" within about a millisecond of seeing "1".
- \`bench/floor_start.cpp\`, the start path's floor: reads \`rockdata\` and starts the stand-in
  Dravenel.exe through \`ShellExecuteA\`; imports advapi32 and shell32.
- \`bench/empty_window.cpp\`: registers a class, shows one plain window of the utility's size
  and runs a message loop.
- \`bench/empty_program.cpp\`, a GUI program that ends at once, and \`bench/empty_imports.cpp\`,
  the empty program importing advapi32, shell32 and user32 without calling them: for
  information, what the floors and those DLLs cost.

$timings_table

## DLLs loaded per path

Each path run once (x86_64 build) by \`bench_runner dlls\` as a debugger: the DLLs loaded in the
process when it ended, from the loader's load and unload events. Paths: the controller's
handover (state "2", three arguments), its start of the main application (state "1"), its
message box (state "3", answered with OK), the utility up to its visible window (closed with
WM_CLOSE), and the baselines. A DLL that appears here on a path that does not need it is a
start-up regression.

$dlls_table

## Program sizes

The 32-bit release build (MinGW-w64 i686, static C and C++ run-time libraries). The release
zip holds the stripped files.

$sizes_table

## Registry opens per run

Counted natively on the in-memory registry (\`MemoryStore::key_opens()\`: every OpenKey and
KeyExists of a registry object) over one run of each path; each path is checked for its outcome.

$opens_table
EOF
cat "$report"
