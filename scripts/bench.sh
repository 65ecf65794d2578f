#!/usr/bin/env bash
# Benchmarks both programs and writes the report to docs/benchmarks.md (and
# prints it). Not a test: a missed target is reported, never failed.
#
#   - Start-up times under Wine (Japanese locale, private prefix and display),
#     driven from the Windows side by bench_runner: over DRVN_BENCH_ROUNDS
#     rounds (default 32), each program against a baseline run right after or
#     before it in the same round (median of the paired ratios, or for
#     information of the paired differences), DRVN_BENCH_RUNS times back to
#     back (default 2) with the spread of each figure between the first two
#     runs. Of the i686 build we ship where 32-bit processes run natively;
#     where they run under QEMU emulation (or not at all), of the x86_64 build
#     under the 64-bit Wine loader, since timings under emulation measure
#     QEMU, not the programs. That loader is DRVN_BENCH_WINE64, else
#     /usr/lib/wine/wine64 (package wine64), else one unpacked from Debian's
#     packages under build/bench. One row, for information, is what the
#     diagnostic record costs: the controller's handover with the record
#     switched on (a block appended to launch.log per run) against the same
#     handover with it off; bench_runner sets the switch in the bench's prefix
#     around each of those runs only and checks the record file after each.
#   - The times of each step of the utility's start-up and closing against
#     its floor: builds of both with their steps marked.
#   - The DLLs each program has loaded at the end of each path (timed build).
#   - The size of each .exe of the 32-bit release build, stripped as packaged.
#   - Registry opens per run of each path, counted natively on the in-memory
#     registry.
#
# Before the timings it waits, at most DRVN_BENCH_SETTLE seconds (default
# 300), for the 1-minute load average to fall below DRVN_BENCH_IDLE_LOAD
# (default half the cores, at least 1); it records the load average before and
# after the timings and marks the report unreliable when the machine was busy.
# Before each program it times it pauses DRVN_BENCH_PAUSE_MS milliseconds
# (default 50).
#
# The whole script takes about four minutes on a 2-core machine once built
# (two runs of 32 rounds and the steps), about seven from a fresh clone.
#
# Build trees, the Wine prefix and every run's times (samples-N.txt) live
# under build/bench (DRVN_BENCH_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# In the C locale: the caller's shell may name one that this machine has not
# generated yet.
env -u LC_ALL -u LANGUAGE LANG=C.UTF-8 scripts/setup.sh

rounds=${DRVN_BENCH_ROUNDS:-32}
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

# 3. Timings and loaded DLLs, of the i686 build we ship where 32-bit runs
# natively; under QEMU emulation (or without 32-bit) of the x86_64 build of the
# same sources under the 64-bit loader, since timings under emulation measure
# QEMU rather than the programs.
timed_targets=(DrvnController DrvnUtility empty_program empty_window empty_imports floor_handover
               floor_start floor_window utility_marks floor_window_marks drvn_stand_in bench_runner)
source scripts/wine-env.sh
if drvn_host_runs_32bit && ! drvn_32bit_emulated; then
  timing=$win32
  timed_build="the i686 build we ship, under 32-bit Wine: this host runs 32-bit processes natively"
  export WINEPREFIX=${DRVN_BENCH_PREFIX:-$out/wineprefix32}
else
  # Installing wine64 system-wide would change how the 32-bit tests' prefixes
  # are made, so without it the loader and its DLLs are unpacked under $out
  # from Debian's packages. dpkg -x runs none of their scripts, and one of
  # them is needed: Debian's user32.dll imports zlib1.dll, which libwine does
  # not ship; its postinst writes a copy of libz-mingw-w64's DLL beside Wine's
  # own DLLs, with "Wine builtin DLL" in its DOS header (at byte 64); the
  # loader takes only DLLs so marked from there. Without it no process that
  # needs user32 starts, wineboot included, so the prefix cannot even be
  # made (a copy in its system directory would come too late). The same copy
  # is made here, from the unpacked libz-mingw-w64. Debian's wineserver is a
  # script with fixed paths: the unpacked one is the binary itself.
  wine64=${DRVN_BENCH_WINE64:-/usr/lib/wine/wine64}
  if [ ! -x "$wine64" ]; then
    private=$out/wine64-private
    wine64=$private/root/usr/lib/wine/wine64
    if [ ! -f "$private/unpacked" ]; then
      echo "bench: unpacking the 64-bit Wine loader under $private" >&2
      rm -rf "$private" && mkdir -p "$private"
      (cd "$private" &&
        timeout 300 apt-get download -q wine64:amd64 libwine:amd64 libz-mingw-w64 >>"$build_log" 2>&1 &&
        for deb in *.deb; do dpkg -x "$deb" root || exit 1; done &&
        ln -sf wineserver64 root/usr/lib/wine/wineserver &&
        for arch in i686:i386 x86_64:x86_64; do
          zlib=root/usr/${arch%%:*}-w64-mingw32/lib/zlib1.dll
          dir=root/usr/lib/x86_64-linux-gnu/wine/${arch##*:}-windows
          [ -f "$zlib" ] && [ -d "$dir" ] &&
            { head -c 64 "$zlib" && printf 'Wine builtin DLL' && head -c 16 /dev/zero &&
              tail -c +97 "$zlib"; } >"$dir/zlib1.dll" || exit 1
        done && touch unpacked) ||
        { echo "bench: could not unpack wine64, see $build_log; or set DRVN_BENCH_WINE64" >&2; exit 1; }
    fi
  fi
  export WINELOADER=$wine64 WINEARCH=win64
  DRVN_WINE=("${DRVN_IN_WINE_LOCALE[@]}" "$wine64")
  # The prefix's server is the 64-bit one beside the loader: wineserver -w and
  # -k must reach it.
  export PATH="$(dirname "$wine64"):$PATH"
  export WINEPREFIX=${DRVN_BENCH_PREFIX:-$out/wineprefix64}
  timing=$out/win64
  configure "$timing" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake"
  if drvn_host_runs_32bit; then
    why="32-bit processes run on this host under QEMU user-mode emulation (binfmt_misc), whose
timings would measure QEMU rather than the programs"
  else
    why="this host cannot run 32-bit processes at all (nor emulate them), so the i686 build
cannot run under Wine here"
  fi
  timed_build="the x86_64 build of the same sources, under the 64-bit Wine loader: $why"
fi
build "$timing" "${timed_targets[@]}"

drvn_start_display
trap drvn_stop_display EXIT
drvn_make_prefix
targets_file=$timing/bench/bench_targets.txt
runner() { timeout 900 "${DRVN_WINE[@]}" "$timing/bench/bench_runner.exe" "Z:${targets_file//\//\\}" "$@"; }

# One wine server for everything that follows (drvn_stop_display ends it), so
# that its start-up work is done once, before the timings: a new server's
# desktop rewrites machine keys, and about 30 s later the server saves the
# whole machine registry (system.reg, over a megabyte) while every Wine
# process waits for it.
system_reg=$WINEPREFIX/system.reg
saved_before=$(stat -c %Y "$system_reg")
timeout 20 "${DRVN_WINESERVER[@]}" -p || echo "bench: could not start a persistent wine server; going on" >&2

echo "bench: loaded DLLs" >&2
runner dlls >"$out/dlls.md" 2>"$out/dlls.log" ||
  { echo "bench: bench_runner dlls failed, see $out/dlls.log" >&2; exit 1; }
dlls_table=$(tr -d '\r' <"$out/dlls.md")

# Waits, bounded, for that first save.
for _ in $(seq 45); do
  [ "$(stat -c %Y "$system_reg")" -gt "$saved_before" ] && break
  sleep 1
done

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

# The timings, DRVN_BENCH_RUNS times back to back (default 2), so that the
# report shows how far two runs agree. Every run's times: samples-N.txt.
runs=${DRVN_BENCH_RUNS:-2}
pause_ms=${DRVN_BENCH_PAUSE_MS:-50}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((run = 1; run <= runs; run++)); do
  echo "bench: timings, run $run of $runs ($rounds rounds)" >&2
  runner "$rounds" "$pause_ms" samples >"$out/timings-$run.raw" 2>"$out/samples-$run.txt" ||
    { echo "bench: bench_runner failed, see $out/samples-$run.txt" >&2; exit 1; }
  tr -d '\r' <"$out/timings-$run.raw" >"$out/timings-$run.md"
done
echo "bench: steps of the utility's start-up against its floor ($rounds rounds)" >&2
runner steps "$rounds" "$pause_ms" >"$out/steps.raw" 2>"$out/steps.log" ||
  { echo "bench: bench_runner steps failed, see $out/steps.log" >&2; exit 1; }
steps_table=$(tr -d '\r' <"$out/steps.raw")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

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

# figures FILE: "measure<TAB>ratio<TAB>difference<TAB>result" for every row of
# a run's main timing table, in its order ("-" where the table has none).
figures() {
  awk -F' *[|] *' '/^[|] Measure /,/^$/ { if ($2 != "Measure" && $2 !~ /^-+$/ && NF > 7) print $2 "\t" $6 "\t" $7 "\t" $9 }' "$1"
}
runs_section=""
for ((run = 1; run <= runs; run++)); do
  runs_section+="### Run $run"$'\n\n'"$(cat "$out/timings-$run.md")"$'\n\n'
done
spread_section="One run only (DRVN_BENCH_RUNS=1): no spread between runs."
if ((runs >= 2)); then
  # Joined row by row: measure, ratio 1, difference 1, result 1, ratio 2,
  # difference 2. A row for information that shows a ratio shows both.
  spread_table=$(paste <(figures "$out/timings-1.md") <(figures "$out/timings-2.md" | cut -f2,3) |
    awk -F'\t' '
      function number(x) { return x ~ /^[-+]?[0-9.]+$/ }
      number($2) && number($5) && $4 == "information" {
        printf "| %s | %.2f, %+.1f ms | %.2f, %+.1f ms | %+.2f, %+.1f ms | information |\n",
               $1, $2, $3, $5, $6, $5 - $2, $6 - $3
        next
      }
      number($2) && number($5) {
        d = $5 - $2
        printf "| %s | %.2f | %.2f | %+.2f | %s |\n", $1, $2, $5, d,
               (d <= 0.05 + 1e-9 && d >= -0.05 - 1e-9) ? "yes" : "NO"
        next
      }
      number($3) && number($6) {
        printf "| %s | %+.1f ms | %+.1f ms | %+.1f ms | information |\n", $1, $3, $6, $6 - $3
        next
      }
      { printf "| %s | - | - | - | not measured |\n", $1 }')
  spread_section="The judged ratios (medians of paired ratios) of the first two runs, side by side;
the difference must stay within ±0.05 for a ratio to be trusted. The rows for information show
their cost over the baseline in milliseconds, and how far the two runs differ; the diagnostic
record's row shows its ratio and its cost.

| Measure | Run 1 | Run 2 | Difference | Within ±0.05 |
|---|---:|---:|---:|---|
$spread_table"
fi

made_on="$(date -u '+%Y-%m-%d %H:%M UTC'), $(timeout 20 "${DRVN_WINE[@]}" --version 2>/dev/null || echo Wine), $cores cores"
cat >"$report" <<EOF
# Benchmarks

Made by \`scripts/bench.sh\` on $made_on, Xvfb, Japanese locale (ja_JP.UTF-8).

Load average (1, 5, 15 minutes) when the timings began: $load_before; when they ended:
$load_after. $reliability

## Start-up times under Wine

Timed programs: $timed_build.

Each figure is the median of $rounds rounds, after two warm-up rounds; the timings ran $runs
times back to back. \`bench/bench_runner.cpp\` times every run inside Wine with
QueryPerformanceCounter, from just before CreateProcess until the process has ended
(WaitForSingleObject), or until the program's main window is visible; for the window programs
also, once the program is done starting (painted, tooltips added, waiting for input:
WaitForInputIdle), from posting WM_CLOSE to the window until the process has ended ("closing").
Closing timed from the moment the window turns visible would also time the rest of the start-up
(painting, tooltips), which varies more than the closing itself.

How the method keeps the same program's time the same wherever it is measured:

- Every pair (a subject and its baseline) runs once per round, its two runs back to back, so
  that both share whatever else loads the machine at that moment (other work, the wine
  server's periodic saving of the registry), which each round's ratio then cancels; two runs
  of a pair seconds apart share much less of it. The subject goes first in every other round
  (and in one of the two warm-up rounds), so that each side follows its partner equally often.
  The pairs of a round go in a shuffled order (a fixed seed, so every run of the benchmark uses
  the same orders): whatever a run leaves behind for the next one (the ended process's
  teardown, the X server's and the wine server's work on its windows) then hits every pair
  alike instead of always the one that follows.
- Before each run the runner sleeps ${pause_ms} ms (DRVN_BENCH_PAUSE_MS), so that the previous
  process has gone for good.
- One wine server serves the whole benchmark. A new server's desktop rewrites machine keys of the
  registry, and about 30 s later the server writes the whole machine registry (system.reg, over a
  megabyte) while every Wine process waits for it; the timings begin only after that first save.
  Later periodic saves (every 30 s) write only the user's registry (tens of kilobytes), which the
  runs change.
- The runner loads the wine server as little as it can while a program runs: the resident
  that takes a handover up waits for registry change notifications instead of polling, and a
  window is looked for among its process's main-thread windows only until it exists (it is
  created hidden); after that only its visibility is polled, every millisecond.
- The second table of each run checks the result: each program measured in more than one pair
  must have medians within 10 % of each other.

Every run is checked for its path: the handover must leave the request in the record, the start
path must have started the stand-in Dravenel.exe (whose own run is waited for outside the
timing), the window programs must end with code 0 after WM_CLOSE. A run that strays or fails is
left out and shows in "Runs ok" (subject, baseline). "Result" judges the median of the paired
ratios (each round's subject time over its baseline's, from the rounds where both succeeded):
the two runs of a round, back to back, share whatever the machine did meanwhile, which makes
that figure steadier than the ratio of the two medians. The rows for information show instead
what the subject costs over its baseline, the median of the paired differences: a ratio to a
baseline several times smaller (an empty program, an empty window's closing) moves by more than
0.05 with a 2 % change of either time. A missed target is reported, never failed.

Baselines, all linked statically like the programs:

- \`bench/floor_handover.cpp\`, the handover path's floor: imports only advapi32 and user32
  (besides kernel32 and the C run-time) and does the handover's work with plain Win32 calls:
  takes the controllers' mutex, reads \`rockdata\`, writes the three request values, lets the
  resident instance come to the front (\`AllowSetForegroundWindow\`, which loads user32 and
  what it needs), writes \`rockdata\` "1" and polls it every 20 ms, as the controller does,
  until the request has been taken up (and, were it "3", processed). In every handover run
  (controller and floor) a thread of bench_runner plays the resident instance: it sets
  \`rockdata\` back to "2" as soon as a change notification shows "1".
- \`bench/floor_start.cpp\`, the start path's floor: takes the controllers' mutex, reads
  \`rockdata\`, starts the stand-in Dravenel.exe through \`ShellExecuteA\` and polls \`rockdata\`
  every 50 ms, as the controller does, until the started application has answered (the code
  has left "1") and processed its request (the code has left "3", at most 5 s); imports
  advapi32 and shell32. The stand-in answers a
  start by the controller or by this floor at once (\`rockdata\` "3", handling its request,
  then "2", ready for requests), so that both wait for a process start and the same polling,
  not for a real application's start-up.
- \`bench/floor_window.cpp\`, the utility's floor: the same window with plain Win32 calls: the
  utility's own manifest and icon (\`bench/floor_window.rc\` embeds its files), its class,
  caption, frame and place, the same twelve controls in the same order with the same font,
  the same registry reads for the state (the node, then \`rockdata\`) and what they set, then
  shown, then the same tooltips, and the same message loop.
- \`bench/empty_window.cpp\`: registers a class, shows one plain window of the utility's size
  and runs a message loop.
- \`bench/empty_program.cpp\`, a GUI program that ends at once, and \`bench/empty_imports.cpp\`,
  the empty program importing advapi32, shell32 and user32 without calling them: for
  information, what the floors and those DLLs cost.

The diagnostic record's cost, for information (the last row): the controller's handover with the
record switched on, so that each run appends its account as one block to
\`%LOCALAPPDATA%\\Dravenel\\Logs\\launch.log\`, against the same handover with the record switched off.
bench_runner stores the switch (\`HKCU\\Software\\Dravenel\\DrvnTools\`, value \`DiagnosticRecord\`, "1"
or "0") in the bench's prefix just before each of these runs and deletes the value after it, so
that every other row runs with it unset, the record off. The baseline is the controller itself, not
\`floor_handover\`: the paired difference is then the block alone (the account's text, the Logs
folder looked for, the append lock, one append), while against the floor it would also carry the
controller's own difference to the floor and that pair's scatter, which moves by tens of
milliseconds between runs on a busy machine. The median of the paired differences is what writing a
block costs in milliseconds; the ratio is shown beside it, not judged. The baseline also appears in
the agreement table with the first row's handover: the same path, the record off either way (unset
there, "0" here). Each run is checked on the file: with the record on, exactly one whole block of
its own was appended (its process id in the block's header, "end: exit code 0" its last event) and
what the file held before is untouched; with it off, the file is as it was. So that no run rotates
the file (the programs move it to \`launch.1.log\` at 256 KiB, which a handover's block of about 1.2
KiB meets about once in 200 runs), the runner empties it before a run, outside the timing, once it
has passed 128 KiB: every timed block is a plain append to an existing file. The number and median
size of the blocks checked close each run's tables.

### Spread between runs

$spread_section

$runs_section### Steps of the utility's start-up and closing against its floor

The utility and \`bench/floor_window.cpp\` built once more with their steps marked
(\`common/startup_marks.h\`: each mark writes the performance counter into shared memory that
bench_runner reads; the shipped build has no marks), run in turns, $rounds rounds after two
warm-up rounds, in state "1". Each figure is the median of one step's time; medians do not add
up. The window counts as visible as soon as ShowWindow has made it so, before it is painted;
closing begins when the runner posts WM_CLOSE, once the program waits for input.

$steps_table

## DLLs loaded per path

Each path run once by \`bench_runner dlls\` as a debugger: the DLLs loaded in the process when it
ended, from the loader's load and unload events. Paths: the controller's handover (state "2",
three arguments), its start of the main application (state "1"), its message box (state "3",
answered with OK), the utility and its floor up to the visible window (closed with WM_CLOSE),
and the baselines. A DLL that appears here on a path that does not need it is a start-up
regression.

$dlls_table

## Program sizes

The 32-bit release build (MinGW-w64 i686, static C and C++ run-time libraries). The release
zip holds the stripped files.

$sizes_table

## Registry opens per run

Counted natively on the in-memory registry (\`MemoryStore::key_opens()\`: every OpenKey and
KeyExists of a registry object) over one run of each path; each path is checked for its outcome.
The turn's board is a value in a volatile key of the user's hive: each program opens that key
once, at its first wait for the lock (three opens, the first time in a logon session, to make
it), and reads or writes the one value for each look and announcement, the release included.

$opens_table
EOF
cat "$report"
