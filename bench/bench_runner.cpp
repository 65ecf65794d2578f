// Times the programs against their baselines from inside Wine and prints the
// results as Markdown tables on standard output; or, with "dlls", runs each
// path once as a debugger and prints which DLLs the process had loaded when it
// ended.
//
// Usage: bench_runner <targets file> <rounds> <settle ms> [samples]
//        bench_runner <targets file> steps <rounds> <settle ms>
//        bench_runner <targets file> dlls
// With "steps", the builds of the utility and its floor that mark their steps
// (common/startup_marks.h) run in turns, and a table of each step's median
// time in both goes to standard output.
// With "samples", every run's times go to standard error as well.
// The targets file holds lines "name=host path" for controller, utility,
// empty_program, empty_window, empty_imports, floor_handover, floor_start,
// floor_window, utility_marks, floor_window_marks and stand_in (written by
// bench/CMakeLists.txt).
//
// Method. Each pair (a subject and its baseline) runs once per round, its two
// runs back to back, so that both share whatever else loads the machine at
// that moment (other work, the wine server's saves of the registry), which
// the pair's ratio then cancels; the subject goes first in every other
// round, so that each side follows its partner equally often. The pairs of a
// round go in a shuffled order, so that whatever a run leaves behind (the
// ending process's teardown, the X server's and the wine server's work on
// its windows) hits every pair alike, instead of always the same one. Before
// each run the runner sleeps settle ms, so that the previous process is gone
// for good. The runner itself waits without polling the wine server where it
// can: the resident that takes the handover up waits for registry change
// notifications, and a window is looked for once and then only its
// visibility is polled. Each figure is the median of the rounds; two warm-up
// rounds, one in each order, are discarded. Every run is checked for the path
// it was meant to take; a run that strays, fails or overruns its bound is
// counted as failed and left out of the median. The diagnostic record's
// switch is unset for every run but those of the pair that measures what
// writing its block costs: the controller's handover with the switch on
// against the same handover with it off, each checked on the record file.
// Exit code 0 when the tables were printed, 1 when the set-up failed (or, with
// "steps", when no run of one of the two succeeded).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_run.h"
#include "bench/bench_stats.h"
#include "tests/e2e/ui_automation.h"

using drvn::bench::Bench;
using drvn::bench::kWarmUpRounds;
using drvn::bench::Pair;
using drvn::bench::PrintAgreement;
using drvn::bench::PrintDlls;
using drvn::bench::PrintRow;
using drvn::bench::PrintSteps;
using drvn::bench::Row;
using drvn::bench::Run;
using drvn::bench::RunRound;

namespace {

// name=path lines; nothing when the file cannot be read or a name is missing.
std::optional<std::map<std::string, std::string>> ReadTargets(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> targets;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) targets[line.substr(0, eq)] = e2e::DosPath(line.substr(eq + 1));
  }
  for (const char* name :
       {"controller", "utility", "empty_program", "empty_window", "empty_imports", "floor_handover",
        "floor_start", "floor_window", "stand_in"}) {
    if (targets.count(name) == 0) return std::nullopt;
  }
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  const bool list_dlls = argc == 3 && std::string(argv[2]) == "dlls";
  const bool steps = argc == 5 && std::string(argv[2]) == "steps";
  if (!list_dlls && !steps && argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: bench_runner <targets file> <rounds> <settle ms> [samples]\n"
                 "       bench_runner <targets file> steps <rounds> <settle ms>\n"
                 "       bench_runner <targets file> dlls\n");
    return 1;
  }
  const std::optional<std::map<std::string, std::string>> targets = ReadTargets(argv[1]);
  if (!targets) {
    std::fprintf(stderr, "bench_runner: cannot read the targets from %s\n", argv[1]);
    return 1;
  }
  std::optional<e2e::TempDir> work_dir;
  try {
    work_dir.emplace();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_runner: %s\n", error.what());
    return 1;
  }
  Bench bench(*targets, work_dir->path());
  if (!bench.Prepare()) {
    std::fprintf(stderr, "bench_runner: cannot set up %s\n", work_dir->path().c_str());
    return 1;
  }
  if (list_dlls) return PrintDlls(bench);
  if (steps) {
    return PrintSteps(bench, std::max(1, std::atoi(argv[3])),
                      static_cast<DWORD>(std::max(0, std::atoi(argv[4]))));
  }

  const int rounds = std::max(1, std::atoi(argv[2]));
  const DWORD settle_ms = static_cast<DWORD>(std::max(0, std::atoi(argv[3])));
  const bool samples = argc == 5 && std::string(argv[4]) == "samples";

  const auto pair = [](const char* subject_name, const char* baseline_name, Run (*subject)(Bench&),
                       Run (*baseline)(Bench&)) {
    return Pair{subject_name, baseline_name, subject, baseline, {}, {}, 0};
  };
  std::vector<Pair> pairs = {
      pair(
          "DrvnController (handover)", "floor_handover",
          [](Bench& b) { return b.Handover("controller"); },
          [](Bench& b) { return b.Handover("floor_handover"); }),
      pair(
          "DrvnController (start)", "floor_start", [](Bench& b) { return b.Start("controller"); },
          [](Bench& b) { return b.Start("floor_start"); }),
      pair(
          "DrvnUtility", "floor_window", [](Bench& b) { return b.Window("utility"); },
          [](Bench& b) { return b.Window("floor_window"); }),
      pair(
          "floor_window", "empty_window", [](Bench& b) { return b.Window("floor_window"); },
          [](Bench& b) { return b.EmptyWindow(); }),
      pair(
          "floor_handover", "empty_program", [](Bench& b) { return b.Handover("floor_handover"); },
          [](Bench& b) { return b.Plain("empty_program"); }),
      pair(
          "floor_start", "empty_program", [](Bench& b) { return b.Start("floor_start"); },
          [](Bench& b) { return b.Plain("empty_program"); }),
      pair(
          "empty_imports", "empty_program", [](Bench& b) { return b.Plain("empty_imports"); },
          [](Bench& b) { return b.Plain("empty_program"); }),
      // Named as the first pair's subject: the agreement table then holds the
      // controller's handover with the switch unset and with it off to 10 %.
      pair(
          "DrvnController (handover, record on)", "DrvnController (handover)",
          [](Bench& b) { return b.RecordedHandover(true); },
          [](Bench& b) { return b.RecordedHandover(false); }),
  };
  const Row rows[] = {
      {"DrvnController, handover (state \"2\", three arguments), start to exit", 0, &Run::first_ms,
       1.05},
      {"DrvnController, start path (state \"1\", Dravenel.exe present), start to exit", 1,
       &Run::first_ms, 1.05},
      {"DrvnUtility, start to visible main window", 2, &Run::first_ms, 1.05},
      {"DrvnUtility, closing: from WM_CLOSE to the process's end", 2, &Run::close_ms, 1.05},
      {"floor_window: the utility's window, controls, state and tooltips, start to visible", 3,
       &Run::first_ms, 0},
      {"floor_window, closing: from WM_CLOSE to the process's end", 3, &Run::close_ms, 0},
      {"floor_handover: the handover's work alone (lock, registry, wait for take-up)", 4,
       &Run::first_ms, 0},
      {"floor_start: the start's work alone (lock, state, the shell's start, wait for the answer)",
       5, &Run::first_ms, 0},
      {"empty_imports: the empty program importing advapi32, shell32, user32, none called", 6,
       &Run::first_ms, 0},
      {"DrvnController, handover with the diagnostic record on (one block appended per run), "
       "against the same handover with it off",
       7, &Run::first_ms, 0, true},
  };

  // Fixed seed: the same orders in every run of the benchmark.
  std::mt19937 shuffle(20261216);
  for (int round = -kWarmUpRounds; round < rounds; ++round) {
    RunRound(bench, pairs, shuffle, settle_ms, round % 2 == 0, round >= 0);
  }
  e2e::reg::DeleteTree(e2e::reg::kNode);

  std::printf(
      "| Measure | Median (ms) | Baseline | Baseline median (ms) | Ratio (median of paired "
      "ratios) | Difference (median of paired differences, ms) | Target | Result | Runs ok |\n");
  std::printf("|---|---:|---|---:|---:|---:|---|---|---|\n");
  for (const Row& row : rows) PrintRow(row, pairs, rounds, samples);
  std::printf("\n");
  PrintAgreement(pairs);
  std::vector<double> blocks(bench.record_blocks().begin(), bench.record_blocks().end());
  std::printf(
      "\nDiagnostic record blocks appended and checked (warm-up rounds included): %d, median "
      "size %.0f bytes.\n",
      static_cast<int>(blocks.size()), drvn::bench::Median(blocks));
  return 0;
}
