// The report: Markdown tables on standard output, parsed by scripts/bench.sh,
// so their columns and number formats are fixed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "bench/bench_run.h"

namespace drvn::bench {

// A table row: a measure of one pair. A row with a target is judged on the
// median of the paired ratios: the two runs of a round, back to back, share
// whatever the machine did meanwhile, so the paired ratio is steadier than the
// ratio of the two medians. A row for information (target_ratio 0) shows what
// the subject costs over its baseline, the median of the paired differences:
// a ratio to a baseline several times smaller would move by more than 0.05
// with a 2 % change of either time. A row for information against a baseline
// of about its own size shows the ratio as well (show_ratio), unjudged.
struct Row {
  const char* what;
  size_t pair;
  double Run::*time;
  double target_ratio;
  bool show_ratio = false;
};

// Prints the row of the main timing table; with samples, also every round's
// times of its pair to standard error. A pair without a round where both runs
// succeeded shows "-" for its figures and "not measured".
void PrintRow(const Row& row, const std::vector<Pair>& pairs, int rounds, bool samples);

// Prints the agreement table: each program with successful runs in more than
// one pair, its median (start to exit, or to its visible window) in each and
// their spread, judged against 10 %. Other programs are left out.
void PrintAgreement(const std::vector<Pair>& pairs);

// Runs each path once as a debugger and prints the DLL table, then deletes
// the node. A path whose run failed shows "(the run failed)". Returns 0.
int PrintDlls(Bench& bench);

// Runs the marked utility and floor in turns (shuffled per round) and prints
// each step's median in both, then deletes the node. No round starts once
// kMaxFailures runs have failed; 1 when no run of one of the two succeeded,
// else 0.
int PrintSteps(Bench& bench, int rounds, DWORD settle_ms);

}  // namespace drvn::bench
