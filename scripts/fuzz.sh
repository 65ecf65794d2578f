#!/usr/bin/env bash
# Builds the command-line fuzzer (preset "fuzz", clang) and runs it for a fixed
# time: fuzz.sh [seconds, default 60] [build directory, default build/fuzz].
# The committed seeds in fuzz/corpus are copied into a scratch corpus, which is
# all the run writes to. A finding is saved under <build>/findings and ends the
# script non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build="${2:-build/fuzz}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target params_fuzzer

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus"/
findings="$build/findings"
mkdir -p "$findings"
log="$build/fuzz.log"

status=0
timeout --kill-after=30 $((seconds + 120)) "$build/fuzz/params_fuzzer" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?

grep -E 'PROPERTY VIOLATED|ERROR|SUMMARY|input \(|got \(|Test unit written' "$log" || true
executions="$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)"
echo "fuzz: ${executions:-?} executions in ${seconds} s, exit status ${status} (log: $log)"
if ((status != 0)); then
  echo "fuzz: FINDING, input saved in $findings" >&2
fi
exit "$status"
