// Times the programs against their baselines from inside Wine and prints the
// results as a Markdown table on standard output.
//
// Usage: bench_runner <targets file> [rounds]
// The targets file holds lines "name=host path" for controller, utility,
// empty_program, empty_window and stand_in (written by bench/CMakeLists.txt).
//
// Every round runs each subject and its baseline once, alternating which goes
// first, so that drift in the machine's speed hits both alike. Each figure is
// the median of the rounds; two warm-up rounds are discarded. Every run is
// checked for the path it was meant to take; a run that strays, fails or
// overruns its bound is counted as failed and left out of the median.
// Exit code 0 when the table was printed, 1 when the set-up failed.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ui_automation.h"

namespace {

using e2e::milliseconds;

constexpr int kDefaultRounds = 21;
constexpr int kWarmUpRounds = 2;
constexpr int kMaxFailures = 3;  // a case stops being measured after this many
constexpr milliseconds kRunBound{10000};
constexpr milliseconds kAfterRunBound{5000};  // the stand-in's record, its exit
constexpr DWORD kPollIntervalMs = 1;

constexpr char kUtilityCaption[] = "DrvnUtility";
constexpr char kEmptyWindowCaption[] = "DrvnEmptyWindow";
constexpr char kStandInName[] = "Dravenel.exe";

// Three arguments that pass the controller's checks, and what they store.
constexpr char kHandoverTail[] =
    "1 http://example.com/dravenel/page.html C:\\Dravenel\\cache\\page.dat";
constexpr char kStoredUrl[] = "http:\\\\example.com\\dravenel\\page.html";

double NowMs() {
  static const double ticks_per_ms = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / ticks_per_ms;
}

// One run: ok, and the times in milliseconds from just before the process was
// created (to the first mark, and to the process's exit for window programs).
struct Run {
  bool ok = false;
  double first_ms = 0;
  double exit_ms = 0;
};

// The samples of one program in one measure.
struct Series {
  std::vector<double> first_ms;
  std::vector<double> exit_ms;
  int failures = 0;

  void Add(const Run& run) {
    if (!run.ok) {
      ++failures;
      return;
    }
    first_ms.push_back(run.first_ms);
    exit_ms.push_back(run.exit_ms);
  }
  bool Stopped() const { return failures >= kMaxFailures; }
};

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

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
  for (const char* name : {"controller", "utility", "empty_program", "empty_window", "stand_in"}) {
    if (targets.count(name) == 0) return std::nullopt;
  }
  return targets;
}

// Waits (bounded) until no process named kStandInName runs any more, so that a
// started stand-in never overlaps the next timed run. False on timeout.
bool WaitStandInsGone(milliseconds bound) {
  const double deadline = NowMs() + static_cast<double>(bound.count());
  for (;;) {
    bool running = false;
    e2e::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
      if (lstrcmpiA(entry.szExeFile, kStandInName) == 0) running = true;
    }
    if (!running) return true;
    if (NowMs() > deadline) return false;
    Sleep(kPollIntervalMs);
  }
}

// A visible top-level window of process pid with that caption, or null.
HWND VisibleWindowOf(DWORD pid, const std::wstring& caption) {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, nullptr, caption.c_str())) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

class Bench {
 public:
  Bench(std::map<std::string, std::string> targets, std::string work_dir)
      : targets_(std::move(targets)),
        work_dir_(std::move(work_dir)),
        log_path_(work_dir_ + "\\stand_in.log") {}

  // Puts the stand-in into the working directory and names its log for the
  // programs started from here. False when that fails.
  bool Prepare() {
    if (!e2e::CopyTo(targets_.at("stand_in"), work_dir_ + "\\" + kStandInName)) return false;
    return SetEnvironmentVariableA(e2e::kStandInLogVariable, log_path_.c_str()) != FALSE;
  }

  // State "2" with three good arguments: the request must be in the record.
  Run ControllerHandover() {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "2") ||
        !e2e::reg::SetString(e2e::reg::kNode, "execno", "0")) {
      return {};
    }
    Run run = TimeToExit(targets_.at("controller"), kHandoverTail);
    run.ok = run.ok && e2e::reg::ReadText(e2e::reg::kNode, "rockdata") == "1" &&
             e2e::reg::ReadText(e2e::reg::kNode, "execno") == "1" &&
             e2e::reg::ReadText(e2e::reg::kNode, "paramurl") == kStoredUrl;
    return run;
  }

  // State "1" with the stand-in present: the stand-in must have started.
  Run ControllerStart() {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return {};
    Run run = TimeToExit(targets_.at("controller"), "");
    if (!run.ok) return run;
    ++stand_in_starts_;
    run.ok = e2e::WaitStandInLog(log_path_, stand_in_starts_, kAfterRunBound).size() ==
                 stand_in_starts_ &&
             WaitStandInsGone(kAfterRunBound);
    return run;
  }

  Run EmptyProgram(const std::string& tail) {
    return TimeToExit(targets_.at("empty_program"), tail);
  }

  // State "1": the start-up check shows the ended state.
  Run Utility() {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return {};
    return TimeToWindow(targets_.at("utility"), kUtilityCaption);
  }

  Run EmptyWindow() { return TimeToWindow(targets_.at("empty_window"), kEmptyWindowCaption); }

 private:
  // From just before the process is created until it has ended with code 0.
  Run TimeToExit(const std::string& exe, const std::string& tail) {
    const double start = NowMs();
    e2e::Process process = e2e::Start(exe, tail, work_dir_);
    if (!process) return {};
    const std::optional<DWORD> code = process.Wait(kRunBound);
    const double end = NowMs();
    return {code == 0u, end - start, end - start};
  }

  // From just before the process is created until its window is visible
  // (polled every kPollIntervalMs), then closes the window and waits for the
  // process to end with code 0.
  Run TimeToWindow(const std::string& exe, const std::string& caption) {
    const std::wstring wide_caption = e2e::Wide(caption);
    const double start = NowMs();
    e2e::Process process = e2e::Start(exe, "", work_dir_);
    if (!process) return {};
    const double deadline = start + static_cast<double>(kRunBound.count());
    HWND window = nullptr;
    while ((window = VisibleWindowOf(process.pid(), wide_caption)) == nullptr) {
      if (NowMs() > deadline || !process.Running()) return {};
      Sleep(kPollIntervalMs);
    }
    const double visible = NowMs();
    PostMessageW(window, WM_CLOSE, 0, 0);
    const std::optional<DWORD> code = process.Wait(kRunBound);
    const double end = NowMs();
    return {code == 0u, visible - start, end - start};
  }

  std::map<std::string, std::string> targets_;
  std::string work_dir_;
  std::string log_path_;
  size_t stand_in_starts_ = 0;
};

// A measure: a subject against its baseline, both run once per round.
struct Measure {
  const char* baseline_name;
  Run (*run_subject)(Bench&);
  Run (*run_baseline)(Bench&);
  Series subject;
  Series baseline;
};

void RunRound(Bench& bench, Measure& measure, bool subject_first, bool record) {
  if (measure.subject.Stopped() || measure.baseline.Stopped()) return;
  const Run first = subject_first ? measure.run_subject(bench) : measure.run_baseline(bench);
  const Run second = subject_first ? measure.run_baseline(bench) : measure.run_subject(bench);
  if (!record) return;
  measure.subject.Add(subject_first ? first : second);
  measure.baseline.Add(subject_first ? second : first);
}

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// One table row; target_ratio 0 means the row is for information only.
void PrintRow(const std::string& what, const std::vector<double>& subject,
              const std::vector<double>& baseline, const Measure& measure, double target_ratio,
              int rounds) {
  const double subject_median = Median(subject);
  const double baseline_median = Median(baseline);
  const bool measured = !subject.empty() && !baseline.empty();
  const double ratio = measured ? subject_median / baseline_median : 0;
  std::string result = "information";
  if (!measured) {
    result = "not measured";
  } else if (target_ratio > 0) {
    result = ratio <= target_ratio ? "pass" : "FAIL";
  }
  std::printf("| %s | %s | %s | %s | %s | %s | %s | %d/%d, %d/%d |\n", what.c_str(),
              measured ? Format("%.1f", subject_median).c_str() : "-", measure.baseline_name,
              measured ? Format("%.1f", baseline_median).c_str() : "-",
              measured ? Format("%.2f", ratio).c_str() : "-",
              target_ratio > 0 ? Format("<= %.2f", target_ratio).c_str() : "-", result.c_str(),
              static_cast<int>(subject.size()), rounds, static_cast<int>(baseline.size()), rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_runner <targets file> [rounds]\n");
    return 1;
  }
  const std::optional<std::map<std::string, std::string>> targets = ReadTargets(argv[1]);
  if (!targets) {
    std::fprintf(stderr, "bench_runner: cannot read the targets from %s\n", argv[1]);
    return 1;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;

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

  Measure handover{"empty_program",
                   [](Bench& b) { return b.ControllerHandover(); },
                   [](Bench& b) { return b.EmptyProgram(kHandoverTail); },
                   {},
                   {}};
  Measure start{"empty_program",
                [](Bench& b) { return b.ControllerStart(); },
                [](Bench& b) { return b.EmptyProgram(""); },
                {},
                {}};
  Measure window{"empty_window",
                 [](Bench& b) { return b.Utility(); },
                 [](Bench& b) { return b.EmptyWindow(); },
                 {},
                 {}};
  Measure* measures[] = {&handover, &start, &window};

  for (int round = -kWarmUpRounds; round < rounds; ++round) {
    const bool subject_first = round % 2 == 0;
    for (Measure* measure : measures) RunRound(bench, *measure, subject_first, round >= 0);
  }
  e2e::reg::DeleteTree(e2e::reg::kNode);

  std::printf(
      "| Measure | Median (ms) | Baseline | Baseline median (ms) | Ratio | Target | Result "
      "| Runs ok |\n");
  std::printf("|---|---:|---|---:|---:|---|---|---|\n");
  PrintRow("DrvnController, handover (state \"2\", three arguments), start to exit",
           handover.subject.first_ms, handover.baseline.first_ms, handover, 1.10, rounds);
  PrintRow("DrvnController, start path (state \"1\", Dravenel.exe present), start to exit",
           start.subject.first_ms, start.baseline.first_ms, start, 1.10, rounds);
  PrintRow("DrvnUtility, start to visible main window", window.subject.first_ms,
           window.baseline.first_ms, window, 1.25, rounds);
  PrintRow("DrvnUtility, start to exit (closed with WM_CLOSE once visible)", window.subject.exit_ms,
           window.baseline.exit_ms, window, 0, rounds);
  return 0;
}
