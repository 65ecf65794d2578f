#!/usr/bin/env bash
# Benchmarks both programs and writes the report to docs/benchmarks.md (and
# prints it). Not a test: a missed target is reported, never failed.
#
#   - Start-up times under Wine (Japanese locale, private prefix and display),
#     driven from the Windows side by bench_runner: medians over
#     DRVN_BENCH_ROUNDS rounds (default 21), as ratios to baselines run in the
#     same rounds.
#   - The size of each .exe of the 32-bit release build.
#   - Registry opens per run of each path, counted natively on the in-memory
#     registry.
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
limit=$((1024 * 1024))
sizes_table="| Program | Size (bytes) | Stripped, as packaged (bytes) | Target | Result | DLLs imported |
|---|---:|---:|---|---|---|"
for name in controller utility empty_program empty_window; do
  exe=$(target "$win32" "$name")
  size=$(stat -c %s "$exe")
  "$strip_tool" -o "$out/stripped.exe" "$exe"
  stripped=$(stat -c %s "$out/stripped.exe")
  if [ "$name" = controller ] || [ "$name" = utility ]; then
    goal="< 1 MiB"
    result=$([ "$size" -lt "$limit" ] && echo pass || echo FAIL)
  else
    goal="-" result="baseline"
  fi
  imports=$(LC_ALL=C i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
    sort | paste -sd, - | sed 's/,/, /g')
  sizes_table+=$'\n'"| $(basename "$exe") | $size | $stripped | $goal | $result | $imports |"
done

# 3. Timings. A host that cannot run 32-bit processes times a 64-bit build of
# the same sources instead.
export WINEPREFIX=${DRVN_BENCH_PREFIX:-$out/wineprefix}
source scripts/wine-env.sh
if drvn_host_runs_32bit; then
  timing=$win32
  timed_build="the 32-bit release build (i686)"
else
  timing=$out/win64
  timed_build="a 64-bit build (x86_64) of the same sources, because this machine cannot run \
32-bit processes (its kernel refuses 32-bit executables); the release itself is 32-bit"
  configure "$timing" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake"
fi
echo "bench: timings ($rounds rounds)" >&2
build "$timing" DrvnController DrvnUtility empty_program empty_window empty_imports drvn_stand_in \
  bench_runner

drvn_start_display
trap drvn_stop_display EXIT
drvn_make_prefix
targets_file=$timing/bench/bench_targets.txt
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Every run's times go to $out/samples.txt.
timeout 1200 "$DRVN_WINE" "$timing/bench/bench_runner.exe" "Z:${targets_file//\//\\}" "$rounds" \
  samples >"$out/timings.md" 2>"$out/samples.txt" ||
  { echo "bench: bench_runner failed, see $out/samples.txt" >&2; exit 1; }
timings_table=$(tr -d '\r' <"$out/timings.md")

made_on="$(date -u '+%Y-%m-%d %H:%M UTC'), $("$DRVN_WINE" --version 2>/dev/null || echo Wine), $(nproc) cores"
cat >"$report" <<EOF
# Benchmarks

Made by \`scripts/bench.sh\` on $made_on, Xvfb, Japanese locale (ja_JP.UTF-8). Load
average (1, 5, 15 minutes) when the timings began: $load_before; other work on the machine slows
subjects and baselines alike, but widens the spread.

## Start-up times under Wine

Timed programs: $timed_build.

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
against drift within the run.

Baselines: \`bench/empty_program.cpp\`, a GUI program that ends at once; \`bench/empty_window.cpp\`,
a GUI program that registers a class, shows one plain window of the utility's size and runs a
message loop. Both are linked statically like the programs. The controller's start path includes
the shell's start of Dravenel.exe, which the empty program does not do. For information,
\`bench/empty_imports.cpp\` is the empty program importing the system DLLs that the controller
imports (advapi32, shell32, user32) without calling them: its ratio to the empty program is what
loading those DLLs costs under Wine.

$timings_table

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
