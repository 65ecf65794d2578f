// Times the programs against their baselines from inside Wine and prints the
// results as a Markdown table on standard output; or, with "dlls", runs each
// path once as a debugger and prints which DLLs the process had loaded when it
// ended.
//
// Usage: bench_runner <targets file> [rounds [samples]]
//        bench_runner <targets file> dlls
// With "samples", every run's times go to standard error as well.
// The targets file holds lines "name=host path" for controller, utility,
// empty_program, empty_window, empty_imports, floor_handover, floor_start and
// stand_in (written by bench/CMakeLists.txt).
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
#include <cctype>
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
  for (const char* name : {"controller", "utility", "empty_program", "empty_window",
                           "empty_imports", "floor_handover", "floor_start", "stand_in"}) {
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

// The resident instance's side of a handover, inside this process: while it
// lives, a thread sets rockdata from "1" back to "2" as soon as it sees it
// (polling every kPollIntervalMs) and keeps the execno and paramurl it found
// then. The controller waits for exactly this before it ends.
class Taker {
 public:
  // Started once every member is initialised.
  Taker() { thread_ = e2e::Handle(CreateThread(nullptr, 0, Run, this, 0, nullptr)); }
  ~Taker() { Stop(); }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  // Stops the thread; then true when it took up a request with these values.
  bool Took(const char* exec_no, const char* url) {
    Stop();
    return taken_ && taken_exec_no_ == exec_no && taken_url_ == url;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    auto& taker = *static_cast<Taker*>(self);
    while (!taker.stop_) {
      if (e2e::reg::ReadText(e2e::reg::kNode, "rockdata") == "1") {
        taker.taken_exec_no_ = e2e::reg::ReadText(e2e::reg::kNode, "execno").value_or("");
        taker.taken_url_ = e2e::reg::ReadText(e2e::reg::kNode, "paramurl").value_or("");
        e2e::reg::SetString(e2e::reg::kNode, "rockdata", "2");
        taker.taken_ = true;
      }
      Sleep(kPollIntervalMs);
    }
    return 0;
  }

  void Stop() {
    stop_ = 1;
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
  }

  e2e::Handle thread_;
  volatile LONG stop_ = 0;
  bool taken_ = false;  // these three are read only once the thread has ended
  std::string taken_exec_no_, taken_url_;
};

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

  // State "2" with three good arguments and a resident that takes the
  // request up: it must have got the request. program is the controller or
  // the handover's floor.
  Run Handover(const char* program) {
    if (!SetHandoverState()) return {};
    Taker taker;
    Run run = TimeToExit(targets_.at(program), kHandoverTail);
    run.ok = run.ok && taker.Took("1", kStoredUrl);
    return run;
  }

  // State "1" with the stand-in present: the stand-in must have started.
  // program is the controller or the start path's floor.
  Run Start(const char* program) {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return {};
    Run run = TimeToExit(targets_.at(program), "");
    run.ok = run.ok && StandInStarted();
    return run;
  }

  Run EmptyImports(const std::string& tail) {
    return TimeToExit(targets_.at("empty_imports"), tail);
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

  // Runs one path of a program as a debugger and returns the DLLs loaded in
  // the process when it ended (lower case, sorted), or nothing when the run
  // failed or strayed from its path. Visible message boxes of the process are
  // answered with OK and its other visible windows closed, so that each path
  // ends by itself.
  std::optional<std::vector<std::string>> LoadedDlls(const std::string& path) {
    if (path == "controller handover" || path == "floor_handover") {
      if (!SetHandoverState()) return std::nullopt;
      Taker taker;
      auto dlls =
          DllsAtExit(targets_.at(path == "floor_handover" ? path : "controller"), kHandoverTail);
      return taker.Took("1", kStoredUrl) ? dlls : std::nullopt;
    }
    if (path == "controller start" || path == "floor_start") {
      if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return std::nullopt;
      auto dlls = DllsAtExit(targets_.at(path == "floor_start" ? path : "controller"), "");
      return StandInStarted() ? dlls : std::nullopt;
    }
    if (path == "controller message box") {
      if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "3")) return std::nullopt;
      return DllsAtExit(targets_.at("controller"), "");
    }
    if (path == "utility window") {
      if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return std::nullopt;
      return DllsAtExit(targets_.at("utility"), "");
    }
    return DllsAtExit(targets_.at(path), "");
  }

 private:
  bool SetHandoverState() {
    return e2e::reg::SetString(e2e::reg::kNode, "rockdata", "2") &&
           e2e::reg::SetString(e2e::reg::kNode, "execno", "0");
  }

  // One more start of the stand-in has been recorded, and it has ended.
  bool StandInStarted() {
    ++stand_in_starts_;
    return e2e::WaitStandInLog(log_path_, stand_in_starts_, kAfterRunBound).size() ==
               stand_in_starts_ &&
           WaitStandInsGone(kAfterRunBound);
  }

  std::optional<std::vector<std::string>> DllsAtExit(const std::string& exe,
                                                     const std::string& tail) {
    std::string line = "\"" + exe + "\"" + (tail.empty() ? "" : " " + tail);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, work_dir_.c_str(), &startup, &info)) {
      return std::nullopt;
    }
    e2e::Handle process(info.hProcess);
    e2e::Handle thread(info.hThread);
    std::map<void*, std::string> loaded;  // by base address
    const double deadline = NowMs() + static_cast<double>(kRunBound.count());
    bool overran = false;
    for (;;) {
      DEBUG_EVENT event{};
      if (!WaitForDebugEvent(&event, 50)) {
        if (NowMs() > deadline) {
          TerminateProcess(process.get(), 1);
          overran = true;
        }
        AnswerWindows(info.dwProcessId);
        continue;
      }
      DWORD status = DBG_CONTINUE;
      switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
          if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
          break;
        case LOAD_DLL_DEBUG_EVENT:
          loaded[event.u.LoadDll.lpBaseOfDll] = DllName(process.get(), event.u.LoadDll);
          if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
          break;
        case UNLOAD_DLL_DEBUG_EVENT:
          loaded.erase(event.u.UnloadDll.lpBaseOfDll);
          break;
        case EXCEPTION_DEBUG_EVENT:
          if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
            status = DBG_EXCEPTION_NOT_HANDLED;
          break;
        default:
          break;
      }
      const bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
      if (ended) break;
    }
    if (overran) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [base, name] : loaded) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The file name of a DLL being loaded, lower case: from its file handle,
  // else from the name the loader passes.
  static std::string DllName(HANDLE process, const LOAD_DLL_DEBUG_INFO& dll) {
    std::wstring path;
    if (dll.hFile) {
      wchar_t buffer[1024];
      const DWORD length = GetFinalPathNameByHandleW(dll.hFile, buffer, 1024, 0);
      if (length > 0 && length < 1024) path.assign(buffer, length);
    }
    void* name_address = nullptr;
    if (path.empty() && dll.lpImageName &&
        ReadProcessMemory(process, dll.lpImageName, &name_address, sizeof(name_address), nullptr) &&
        name_address) {
      wchar_t buffer[1024] = {};
      if (dll.fUnicode) {
        ReadProcessMemory(process, name_address, buffer, sizeof(buffer) - sizeof(wchar_t), nullptr);
        path = buffer;
      } else {
        char narrow[1024] = {};
        ReadProcessMemory(process, name_address, narrow, sizeof(narrow) - 1, nullptr);
        path = e2e::Wide(narrow);
      }
    }
    std::string name = e2e::Utf8(path.substr(path.find_last_of(L"\\/") + 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.empty() ? "?" : name;
  }

  // Posted, never sent: the process may be stopped at a debug event.
  static void AnswerWindows(DWORD pid) {
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner != pid || !IsWindowVisible(window)) continue;
      if (e2e::ClassName(window) == "#32770") {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      } else {
        PostMessageW(window, WM_CLOSE, 0, 0);
      }
    }
  }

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
  std::vector<Run> subject;  // one per recorded round, failed runs included
  std::vector<Run> baseline;
  int failures = 0;  // the measure stops after kMaxFailures
};

void RunRound(Bench& bench, Measure& measure, bool subject_first, bool record) {
  if (measure.failures >= kMaxFailures) return;
  const Run first = subject_first ? measure.run_subject(bench) : measure.run_baseline(bench);
  const Run second = subject_first ? measure.run_baseline(bench) : measure.run_subject(bench);
  if (!record) return;
  measure.subject.push_back(subject_first ? first : second);
  measure.baseline.push_back(subject_first ? second : first);
  measure.failures += !first.ok + !second.ok;
}

// The successful times of each side, and subject / baseline of each round
// where both succeeded.
struct Figures {
  std::vector<double> subject;
  std::vector<double> baseline;
  std::vector<double> paired_ratios;
};

Figures Collect(const Measure& measure, double Run::*time) {
  Figures figures;
  for (size_t i = 0; i < measure.subject.size(); ++i) {
    const Run& subject = measure.subject[i];
    const Run& baseline = measure.baseline[i];
    if (subject.ok) figures.subject.push_back(subject.*time);
    if (baseline.ok) figures.baseline.push_back(baseline.*time);
    if (subject.ok && baseline.ok) figures.paired_ratios.push_back(subject.*time / baseline.*time);
  }
  return figures;
}

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

void PrintHeader() {
  std::printf(
      "| Measure | Median (ms) | Baseline | Baseline median (ms) | Ratio of medians | Median of "
      "paired ratios | Target | Result | Runs ok |\n");
  std::printf("|---|---:|---|---:|---:|---:|---|---|---|\n");
}

// One table row, judged on the ratio of medians; target_ratio 0 means the row
// is for information only.
void PrintRow(const std::string& what, const Measure& measure, double Run::*time,
              double target_ratio, int rounds, bool samples) {
  const Figures figures = Collect(measure, time);
  if (samples) {
    std::fprintf(stderr, "%s\n", what.c_str());
    for (size_t i = 0; i < measure.subject.size(); ++i) {
      std::fprintf(stderr, "  round %2d: %8.1f%s %8.1f%s\n", static_cast<int>(i),
                   measure.subject[i].*time, measure.subject[i].ok ? "" : " (failed)",
                   measure.baseline[i].*time, measure.baseline[i].ok ? "" : " (failed)");
    }
  }
  const bool measured = !figures.subject.empty() && !figures.baseline.empty();
  const double ratio = measured ? Median(figures.subject) / Median(figures.baseline) : 0;
  std::string result = "information";
  if (!measured) {
    result = "not measured";
  } else if (target_ratio > 0) {
    result = ratio <= target_ratio ? "pass" : "FAIL";
  }
  const auto cell = [](bool known, const char* format, double value) {
    return known ? Format(format, value) : std::string("-");
  };
  std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %d/%d, %d/%d |\n", what.c_str(),
              cell(measured, "%.1f", Median(figures.subject)).c_str(), measure.baseline_name,
              cell(measured, "%.1f", Median(figures.baseline)).c_str(),
              cell(measured, "%.2f", ratio).c_str(),
              cell(!figures.paired_ratios.empty(), "%.2f", Median(figures.paired_ratios)).c_str(),
              cell(target_ratio > 0, "<= %.2f", target_ratio).c_str(), result.c_str(),
              static_cast<int>(figures.subject.size()), rounds,
              static_cast<int>(figures.baseline.size()), rounds);
}

// The paths whose loaded DLLs are listed, as LoadedDlls names them.
constexpr const char* kDllPaths[] = {
    "controller handover", "controller start", "controller message box", "utility window",
    "floor_handover",      "floor_start",      "empty_program",          "empty_window",
};

// The DLL table: one row per path, the DLLs that the empty program also loads
// left out of the others and named once in their own row.
int PrintDlls(Bench& bench) {
  std::map<std::string, std::vector<std::string>> dlls;
  for (const char* path : kDllPaths) {
    const auto loaded = bench.LoadedDlls(path);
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
        if (std::string(path) != "empty_program" &&
            std::find(common.begin(), common.end(), dll) != common.end()) {
          continue;
        }
        cell += (cell.empty() ? "" : ", ") + dll;
      }
      if (std::string(path) != "empty_program") {
        cell = "those of empty_program" + (cell.empty() ? std::string() : ", and " + cell);
      }
    }
    std::printf("| %s | %s |\n", path, cell.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_runner <targets file> [rounds [samples] | dlls]\n");
    return 1;
  }
  const std::optional<std::map<std::string, std::string>> targets = ReadTargets(argv[1]);
  if (!targets) {
    std::fprintf(stderr, "bench_runner: cannot read the targets from %s\n", argv[1]);
    return 1;
  }
  const bool list_dlls = argc > 2 && std::string(argv[2]) == "dlls";
  const int rounds = argc > 2 && !list_dlls ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;
  const bool samples = argc > 3 && std::string(argv[3]) == "samples";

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

  const auto measure = [](const char* baseline_name, Run (*subject)(Bench&),
                          Run (*baseline)(Bench&)) {
    return Measure{baseline_name, subject, baseline, {}, {}, 0};
  };
  Measure handover = measure(
      "floor_handover", [](Bench& b) { return b.Handover("controller"); },
      [](Bench& b) { return b.Handover("floor_handover"); });
  Measure start = measure(
      "floor_start", [](Bench& b) { return b.Start("controller"); },
      [](Bench& b) { return b.Start("floor_start"); });
  Measure window = measure(
      "empty_window", [](Bench& b) { return b.Utility(); },
      [](Bench& b) { return b.EmptyWindow(); });
  Measure handover_empty = measure(
      "empty_program", [](Bench& b) { return b.Handover("controller"); },
      [](Bench& b) { return b.EmptyProgram(kHandoverTail); });
  Measure handover_floor = measure(
      "empty_program", [](Bench& b) { return b.Handover("floor_handover"); },
      [](Bench& b) { return b.EmptyProgram(kHandoverTail); });
  Measure start_floor = measure(
      "empty_program", [](Bench& b) { return b.Start("floor_start"); },
      [](Bench& b) { return b.EmptyProgram(""); });
  Measure imports = measure(
      "empty_program", [](Bench& b) { return b.EmptyImports(kHandoverTail); },
      [](Bench& b) { return b.EmptyProgram(kHandoverTail); });
  Measure* measures[] = {&handover,       &start,       &window, &handover_empty,
                         &handover_floor, &start_floor, &imports};

  for (int round = -kWarmUpRounds; round < rounds; ++round) {
    const bool subject_first = round % 2 == 0;
    for (Measure* m : measures) RunRound(bench, *m, subject_first, round >= 0);
  }
  e2e::reg::DeleteTree(e2e::reg::kNode);

  PrintHeader();
  PrintRow("DrvnController, handover (state \"2\", three arguments), start to exit", handover,
           &Run::first_ms, 1.05, rounds, samples);
  PrintRow("DrvnController, start path (state \"1\", Dravenel.exe present), start to exit", start,
           &Run::first_ms, 1.05, rounds, samples);
  PrintRow("DrvnUtility, start to visible main window", window, &Run::first_ms, 1.10, rounds,
           samples);
  PrintRow("DrvnController, handover, against the empty program", handover_empty, &Run::first_ms, 0,
           rounds, samples);
  PrintRow("floor_handover: the handover's work alone (lock, registry, wait for take-up)",
           handover_floor, &Run::first_ms, 0, rounds, samples);
  PrintRow("floor_start: reading the state and the shell's start alone (advapi32, shell32)",
           start_floor, &Run::first_ms, 0, rounds, samples);
  PrintRow("empty_imports: the empty program importing advapi32, shell32, user32, none called",
           imports, &Run::first_ms, 0, rounds, samples);
  PrintRow("DrvnUtility, start to exit (closed with WM_CLOSE once visible)", window, &Run::exit_ms,
           0, rounds, samples);
  return 0;
}
