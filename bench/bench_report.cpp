/*
 * Turns measured runs into Markdown tables on standard output. The timing and agreement tables
 * only read pairs that have already been run, reducing them with Collect and Median. The DLL and
 * step tables drive the Bench themselves, gather all results first, delete the registry node and
 * then print. Single samples go to standard error, which keeps them out of the tables.
 */
#include "bench/bench_report.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "bench/bench_stats.h"

namespace drvn::bench {

namespace {

// Text beyond 31 characters is cut off; snprintf still terminates it.
std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// The same program measured in several pairs: its median in each (start to
// exit, or to its visible window), and the spread (largest over smallest,
// less one), which must stay within kAgreement for the method to be trusted.
constexpr double kAgreement = 0.10;

// The paths whose loaded DLLs are listed, as LoadedDlls names them.
constexpr const char* kDllPaths[] = {
    "controller handover", "controller start", "controller message box",
    "utility window",      "floor_handover",   "floor_start",
    "floor_window",        "empty_program",    "empty_window",
};

// The steps that Bench::Steps times, in its order.
constexpr const char* kStepNames[] = {
    "process start to the entry point (loader, imported DLLs, C and C++ run-time start-up)",
    "single-instance check (named mutex)",
    "common controls initialised",
    "main window created, hidden (window class, frame; the floor: also its font and icons)",
    "twelve controls created and laid out, with their font (the utility: also its icons)",
    "start-up state check (registry) shown in the controls",
    "window shown and painted (ShowWindow, UpdateWindow)",
    "**start to visible window, as the timings measure it**",
    "tooltips added (after the window is visible)",
    "closing: WM_CLOSE posted to the message loop's end (the utility hides its window, the floor "
    "destroys it)",
    "closing: the program's own clean-up (the mutex released; the floor: also its font and icons)",
    "closing: from there to the process's end (run-time and DLL clean-up; the utility's hidden "
    "window goes with the process)",
    "**closing: WM_CLOSE to the process's end, as the timings measure it**",
};

}  // namespace

void PrintRow(const Row& row, const std::vector<Pair>& pairs, int rounds, bool samples) {
  const Pair& pair = pairs[row.pair];
  // row.time is a pointer to a member of Run, so the same code serves the time to exit or visible
  // window and the closing time.
  const Figures figures = Collect(pair, row.time);
  if (samples) {
    std::fprintf(stderr, "%s\n", row.what);
    // One index serves both vectors because RunRound appends to subject and baseline together,
    // failed runs included.
    for (size_t i = 0; i < pair.subject.size(); ++i) {
      std::fprintf(stderr, "  round %2d: %8.1f%s %8.1f%s\n", static_cast<int>(i),
                   pair.subject[i].*row.time, pair.subject[i].ok ? "" : " (failed)",
                   pair.baseline[i].*row.time, pair.baseline[i].ok ? "" : " (failed)");
    }
  }
  const bool measured = !figures.paired_ratios.empty();
  const bool judged = row.target_ratio > 0;
  const double ratio = measured ? Median(figures.paired_ratios) : 0;
  std::string result = "information";
  if (!measured) {
    result = "not measured";
  } else if (judged) {
    // The unrounded ratio is compared: with a target of 1.05, a ratio of 1.054 prints as 1.05 and
    // still fails.
    result = ratio <= row.target_ratio ? "pass" : "FAIL";
  }
  const auto cell = [](bool known, const char* format, double value) {
    return known ? Format(format, value) : std::string("-");
  };
  std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %d/%d, %d/%d |\n", row.what,
              cell(measured, "%.1f", Median(figures.subject)).c_str(), pair.baseline_name,
              cell(measured, "%.1f", Median(figures.baseline)).c_str(),
              cell(measured && (judged || row.show_ratio), "%.2f", ratio).c_str(),
              cell(measured, "%+.1f", Median(figures.paired_differences)).c_str(),
              cell(judged, "<= %.2f", row.target_ratio).c_str(), result.c_str(),
              static_cast<int>(figures.subject.size()), rounds,
              static_cast<int>(figures.baseline.size()), rounds);
}

void PrintAgreement(const std::vector<Pair>& pairs) {
  // Keyed by the name's text, so a program is gathered across pairs whether it is the subject in
  // one and the baseline in another.
  std::map<std::string, std::vector<std::pair<std::string, double>>> medians;
  for (const Pair& pair : pairs) {
    const Figures figures = Collect(pair, &Run::first_ms);
    if (!figures.subject.empty())
      medians[pair.subject_name].emplace_back("with " + std::string(pair.baseline_name),
                                              Median(figures.subject));
    if (!figures.baseline.empty())
      medians[pair.baseline_name].emplace_back("with " + std::string(pair.subject_name),
                                               Median(figures.baseline));
  }
  std::printf("| Program | Medians (ms) in its pairs | Spread | Target | Result |\n");
  std::printf("|---|---|---:|---|---|\n");
  for (const auto& [program, list] : medians) {
    // A single median has nothing to agree with.
    if (list.size() < 2) continue;
    double low = list.front().second, high = low;
    std::string cells;
    for (const auto& [partner, median] : list) {
      low = std::min(low, median);
      high = std::max(high, median);
      cells += (cells.empty() ? "" : "; ") + Format("%.1f", median) + " " + partner;
    }
    // Medians of 100 and 108 ms give 108 / 100 - 1 = 0.08, a pass; 100 and 112 give 0.12, a fail.
    const double spread = high / low - 1;
    std::printf("| %s | %s | %s | <= %.0f %% | %s |\n", program.c_str(), cells.c_str(),
                (Format("%.1f", spread * 100) + " %").c_str(), kAgreement * 100,
                spread <= kAgreement ? "pass" : "FAIL");
  }
}

int PrintDlls(Bench& bench) {
  std::map<std::string, std::vector<std::string>> dlls;
  // All paths run before anything is printed, because the rows are reduced by the DLLs of
  // empty_program, which comes near the end of the list.
  for (const char* path : kDllPaths) {
    const auto loaded = bench.LoadedDlls(path);
    // A failed path gets no entry, and that absence is what marks its row as failed below.
    if (loaded) dlls[path] = *loaded;
  }
  e2e::reg::DeleteTree(e2e::reg::kNode);
  const std::vector<std::string> common =
      dlls.count("empty_program") ? dlls["empty_program"] : std::vector<std::string>{};
  std::printf("| Program, path | DLLs loaded when the process ended |\n|---|---|\n");
  for (const char* path : kDllPaths) {
    std::string cell = "(the run failed)";
    if (dlls.count(path)) {
      cell.clear();
      for (const std::string& dll : dlls[path]) {
        // empty_program is exempt, or its own row would lose every name.
        if (std::string(path) != "empty_program" &&
            std::find(common.begin(), common.end(), dll) != common.end()) {
          continue;
        }
        cell += (cell.empty() ? "" : ", ") + dll;
      }
      // If empty_program has ntdll.dll and kernel32.dll and a path adds user32.dll, its cell reads
      // "those of empty_program, and user32.dll".
      if (std::string(path) != "empty_program") {
        cell = "those of empty_program" + (cell.empty() ? std::string() : ", and " + cell);
      }
    }
    std::printf("| %s | %s |\n", path, cell.c_str());
  }
  return 0;
}

int PrintSteps(Bench& bench, int rounds, DWORD settle_ms) {
  const char* programs[] = {"utility_marks", "floor_window_marks"};
  // Index 0 is the utility and 1 the floor, as in programs; each inner vector holds one run's step
  // times.
  std::vector<std::vector<double>> times[2];
  // The fixed seed repeats the same sequence of orders in each benchmark.
  std::mt19937 shuffle(20261216);
  int failures = 0;
  // Negative rounds are the warm-up: with 10 rounds and kWarmUpRounds 2 this counts from -2 to 9,
  // and the first two leave no times.
  for (int round = -kWarmUpRounds; round < rounds && failures < kMaxFailures; ++round) {
    int order[] = {0, 1};
    std::shuffle(std::begin(order), std::end(order), shuffle);
    for (int which : order) {
      Sleep(settle_ms);
      const auto steps = bench.Steps(programs[which]);
      // Both programs share this count, and warm-up failures add to it. The other program of the
      // round still runs after a failure.
      if (!steps) ++failures;
      if (steps && round >= 0) times[which].push_back(*steps);
    }
  }
  e2e::reg::DeleteTree(e2e::reg::kNode);
  std::printf("| Step | DrvnUtility (ms) | floor_window (ms) | Difference (ms) |\n");
  std::printf("|---|---:|---:|---:|\n");
  // run[step] is not range-checked, so kStepNames must keep the length and order of the vector
  // that Bench::Steps builds. A step added there needs its name here.
  for (size_t step = 0; step < std::size(kStepNames); ++step) {
    double median[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      std::vector<double> samples;
      for (const auto& run : times[which]) samples.push_back(run[step]);
      // Each step gets its own median, so the single steps need not add up to the totals in bold.
      median[which] = Median(samples);
    }
    // This is the difference of the two medians, unlike PrintRow's median of paired differences.
    std::printf("| %s | %.2f | %.2f | %+.2f |\n", kStepNames[step], median[0], median[1],
                median[0] - median[1]);
  }
  std::printf("\nRuns ok: DrvnUtility %d/%d, floor_window %d/%d.\n",
              static_cast<int>(times[0].size()), rounds, static_cast<int>(times[1].size()), rounds);
  return times[0].empty() || times[1].empty() ? 1 : 0;
}

}  // namespace drvn::bench
