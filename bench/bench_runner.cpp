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
// counted as failed and left out of the median.
// Exit code 0 when the tables were printed, 1 when the set-up failed (or, with
// "steps", when no run of one of the two succeeded).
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
#include <random>
#include <string>
#include <vector>

#include "common/startup_marks.h"
#include "tests/e2e/ui_automation.h"

namespace {

using e2e::milliseconds;

constexpr int kWarmUpRounds = 2;
constexpr int kMaxFailures = 3;  // a pair stops being measured after this many
constexpr milliseconds kRunBound{10000};
constexpr milliseconds kAfterRunBound{5000};  // the stand-in's record, its exit
constexpr DWORD kIdleBoundMs = 5000;          // a shown window's start-up work
constexpr DWORD kPollIntervalMs = 1;

constexpr char kUtilityCaption[] = "DrvnUtility";
constexpr char kEmptyWindowCaption[] = "DrvnEmptyWindow";
constexpr char kStandInName[] = "Dravenel.exe";

// Three arguments that pass the controller's checks, and what they store.
constexpr char kHandoverTail[] =
    "1 http://example.com/dravenel/page.html C:\\Dravenel\\cache\\page.dat";
constexpr char kStoredUrl[] = "http:\\\\example.com\\dravenel\\page.html";

// A performance counter value in milliseconds. The counter is the same in
// every process, so marks that the programs take compare with this one's.
double CounterMs(LONGLONG counter) {
  static const double ticks_per_ms = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1000.0;
  }();
  return static_cast<double>(counter) / ticks_per_ms;
}

double NowMs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return CounterMs(now.QuadPart);
}

// One run: ok, and the times in milliseconds: from just before the process was
// created to its exit, or to its window being visible for window programs;
// for those also from posting WM_CLOSE, once the process waits for input, to
// the process's exit.
struct Run {
  bool ok = false;
  double first_ms = 0;
  double close_ms = 0;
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
  for (const char* name :
       {"controller", "utility", "empty_program", "empty_window", "empty_imports", "floor_handover",
        "floor_start", "floor_window", "stand_in"}) {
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

struct ThreadWindowSearch {
  const std::wstring* caption;
  HWND found;
};

BOOL CALLBACK ThreadWindowMatch(HWND window, LPARAM param) {
  auto& search = *reinterpret_cast<ThreadWindowSearch*>(param);
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  if (*search.caption != text) return TRUE;
  search.found = window;
  return FALSE;
}

// A top-level window of thread tid with that caption, visible or not; null
// when there is none yet.
HWND ThreadWindow(DWORD tid, const std::wstring& caption) {
  ThreadWindowSearch search{&caption, nullptr};
  EnumThreadWindows(tid, ThreadWindowMatch, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The resident instance's side of a handover, inside this process: while it
// lives, a thread waits for changes of the node's values (registry change
// notifications, no polling) and, as soon as rockdata is "1", sets it back to
// "2" and keeps the execno and paramurl it found then. The controller waits
// for exactly this before it ends. The node must exist when it starts.
class Taker {
 public:
  // Started once every member is initialised.
  Taker()
      : key_(e2e::reg::Open(e2e::reg::kNode, KEY_READ | KEY_SET_VALUE | KEY_NOTIFY)),
        changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (key_ && changed_ && stop_) {
      thread_ = e2e::Handle(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    }
  }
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
    const HANDLE events[] = {taker.changed_.get(), taker.stop_.get()};
    for (;;) {
      // Armed before the look, so that no change between the two is missed.
      if (RegNotifyChangeKeyValue(taker.key_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET,
                                  taker.changed_.get(), TRUE) != ERROR_SUCCESS) {
        return 1;
      }
      if (e2e::reg::ReadText(e2e::reg::kNode, "rockdata") == "1") {
        taker.taken_exec_no_ = e2e::reg::ReadText(e2e::reg::kNode, "execno").value_or("");
        taker.taken_url_ = e2e::reg::ReadText(e2e::reg::kNode, "paramurl").value_or("");
        e2e::reg::SetString(e2e::reg::kNode, "rockdata", "2");
        taker.taken_ = true;
        return 0;
      }
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    }
  }

  void Stop() {
    if (stop_) SetEvent(stop_.get());
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
    thread_.Reset();
  }

  e2e::reg::Key key_;
  e2e::Handle changed_;
  e2e::Handle stop_;
  e2e::Handle thread_;
  bool taken_ = false;  // these three are read only once the thread has ended
  std::string taken_exec_no_, taken_url_;
};

// A started process, the thread id of its main thread and the time just
// before the successful CreateProcessA.
struct Launched {
  e2e::Process process;
  DWORD tid = 0;
  double start_ms = 0;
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

  // A program that needs no state; the empty ones get the handover's
  // arguments, which they ignore.
  Run Plain(const char* program) { return TimeToExit(targets_.at(program), kHandoverTail); }

  // State "1": the start-up check shows the ended state. program is the
  // utility or its window's floor, which share the caption.
  Run Window(const char* program) {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return {};
    return TimeToWindow(targets_.at(program), kUtilityCaption);
  }

  Run EmptyWindow() { return TimeToWindow(targets_.at("empty_window"), kEmptyWindowCaption); }

  // One run of a marked build (utility_marks or floor_window_marks) in state
  // "1": the times of its steps in milliseconds, as StepTimes lists them, or
  // nothing when the run failed or a mark is missing.
  std::optional<std::vector<double>> Steps(const char* program) {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return std::nullopt;
    e2e::Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           sizeof(LONGLONG) * drvn::kStartupStepCount,
                                           drvn::kStartupMarksName));
    if (!mapping) return std::nullopt;
    auto* slots = static_cast<LONGLONG*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!slots) return std::nullopt;
    for (int i = 0; i < drvn::kStartupStepCount; ++i) slots[i] = 0;
    Marks marks;
    const Run run = TimeToWindow(targets_.at(program), kUtilityCaption, &marks);
    std::vector<double> mark_ms(drvn::kStartupStepCount);
    bool complete = run.ok;
    for (int i = 0; i < drvn::kStartupStepCount; ++i) {
      complete = complete && slots[i] != 0;
      mark_ms[i] = CounterMs(slots[i]);
    }
    UnmapViewOfFile(slots);
    if (!complete) return std::nullopt;
    using S = drvn::StartupStep;
    std::vector<double> steps = {mark_ms[S::kStepEntered] - marks.start};
    for (int i = S::kStepSingleInstance; i <= S::kStepShown; ++i)
      steps.push_back(mark_ms[i] - mark_ms[i - 1]);
    steps.push_back(marks.visible - marks.start);
    steps.push_back(mark_ms[S::kStepTooltips] - mark_ms[S::kStepShown]);
    steps.push_back(mark_ms[S::kStepLoopEnded] - marks.close);
    steps.push_back(mark_ms[S::kStepExiting] - mark_ms[S::kStepLoopEnded]);
    steps.push_back(marks.end - mark_ms[S::kStepExiting]);
    steps.push_back(marks.end - marks.close);
    return steps;
  }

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
    if (path == "utility window" || path == "floor_window") {
      if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return std::nullopt;
      return DllsAtExit(targets_.at(path == "floor_window" ? path : "utility"), "");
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

  // Starts exe with the command line "\"exe\" tail". Wine's CreateProcess
  // fails now and then on a loaded machine: tried three times, the clock
  // started again before each try. An empty process when all three failed.
  Launched Launch(const std::string& exe, const std::string& tail, DWORD flags = 0) {
    std::string line = "\"" + exe + "\"" + (tail.empty() ? "" : " " + tail);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    for (int attempt = 1; attempt <= 3; ++attempt) {
      PROCESS_INFORMATION info{};
      const double start = NowMs();
      if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                         work_dir_.c_str(), &startup, &info)) {
        CloseHandle(info.hThread);
        return {e2e::Process(e2e::Handle(info.hProcess), info.dwProcessId), info.dwThreadId, start};
      }
      Sleep(200);
    }
    return {};
  }

  std::optional<std::vector<std::string>> DllsAtExit(const std::string& exe,
                                                     const std::string& tail) {
    Launched launched = Launch(exe, tail, DEBUG_ONLY_THIS_PROCESS);
    if (!launched.process) return std::nullopt;
    HANDLE process = launched.process.handle();
    std::map<void*, std::string> loaded;  // by base address
    const double deadline = NowMs() + static_cast<double>(kRunBound.count());
    bool overran = false;
    for (;;) {
      DEBUG_EVENT event{};
      if (!WaitForDebugEvent(&event, 50)) {
        if (NowMs() > deadline) {
          TerminateProcess(process, 1);
          overran = true;
        }
        AnswerWindows(launched.process.pid());
        continue;
      }
      DWORD status = DBG_CONTINUE;
      switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
          if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
          break;
        case LOAD_DLL_DEBUG_EVENT:
          loaded[event.u.LoadDll.lpBaseOfDll] = DllName(process, event.u.LoadDll);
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
    Launched launched = Launch(exe, tail);
    if (!launched.process) return {};
    const std::optional<DWORD> code = launched.process.Wait(kRunBound);
    const double end = NowMs();
    return {code == 0u, end - launched.start_ms, 0};
  }

  // The moments of a window program's run, in milliseconds of NowMs().
  struct Marks {
    double start = 0, visible = 0, close = 0, end = 0;
  };

  // From just before the process is created until its window is visible,
  // then, once the process waits for input, from posting WM_CLOSE to the
  // window until the process has ended with code 0.
  // The window is looked for among its main thread's windows until it exists
  // (it is created hidden), then only its visibility is polled, every
  // kPollIntervalMs: one call to the wine server each. The moments go to
  // *marks when given.
  Run TimeToWindow(const std::string& exe, const std::string& caption, Marks* marks = nullptr) {
    const std::wstring wide_caption = e2e::Wide(caption);
    Launched launched = Launch(exe, "");
    if (!launched.process) return {};
    const double deadline = launched.start_ms + static_cast<double>(kRunBound.count());
    HWND window = nullptr;
    for (unsigned polls = 1;; ++polls) {
      if (!window) window = ThreadWindow(launched.tid, wide_caption);
      if (window && IsWindowVisible(window)) break;
      if (polls % 64 == 0 && (NowMs() > deadline || !launched.process.Running())) return {};
      Sleep(kPollIntervalMs);
    }
    const double visible = NowMs();
    // Closing is timed from a window that is done starting: painted, its
    // tooltips added, its thread waiting for input.
    const bool idle = WaitForInputIdle(launched.process.handle(), kIdleBoundMs) == 0;
    const double close = NowMs();
    PostMessageW(window, WM_CLOSE, 0, 0);
    const std::optional<DWORD> code = launched.process.Wait(kRunBound);
    const double end = NowMs();
    if (marks) *marks = {launched.start_ms, visible, close, end};
    return {idle && code == 0u, visible - launched.start_ms, end - close};
  }

  std::map<std::string, std::string> targets_;
  std::string work_dir_;
  std::string log_path_;
  size_t stand_in_starts_ = 0;
};

// A pair: a subject against its baseline, both run once per round.
struct Pair {
  const char* subject_name;
  const char* baseline_name;
  Run (*run_subject)(Bench&);
  Run (*run_baseline)(Bench&);
  std::vector<Run> subject;  // one per recorded round, failed runs included
  std::vector<Run> baseline;
  int failures = 0;  // the pair stops being measured after kMaxFailures
};

// One round: the pairs in a shuffled order, each pair's two runs back to back
// (the subject first when subject_first), each run after settle_ms. Two runs
// of one pair that lie seconds apart, as in a shuffle of all runs, share much
// less of what else slows the machine than two runs in a row: the paired
// ratio then cancels less of it.
void RunRound(Bench& bench, std::vector<Pair>& pairs, std::mt19937& shuffle, DWORD settle_ms,
              bool subject_first, bool record) {
  std::vector<size_t> order(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), shuffle);
  std::vector<Run> subject(pairs.size()), baseline(pairs.size());
  for (const size_t index : order) {
    Pair& pair = pairs[index];
    if (pair.failures >= kMaxFailures) continue;
    for (const bool is_subject : {subject_first, !subject_first}) {
      Sleep(settle_ms);
      (is_subject ? subject : baseline)[index] =
          is_subject ? pair.run_subject(bench) : pair.run_baseline(bench);
    }
  }
  if (!record) return;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].failures >= kMaxFailures) continue;
    pairs[i].subject.push_back(subject[i]);
    pairs[i].baseline.push_back(baseline[i]);
    pairs[i].failures += !subject[i].ok + !baseline[i].ok;
  }
}

// The successful times of each side, and subject / baseline and subject -
// baseline of each round where both succeeded.
struct Figures {
  std::vector<double> subject;
  std::vector<double> baseline;
  std::vector<double> paired_ratios;
  std::vector<double> paired_differences;
};

Figures Collect(const Pair& pair, double Run::*time) {
  Figures figures;
  for (size_t i = 0; i < pair.subject.size(); ++i) {
    const Run& subject = pair.subject[i];
    const Run& baseline = pair.baseline[i];
    if (subject.ok) figures.subject.push_back(subject.*time);
    if (baseline.ok) figures.baseline.push_back(baseline.*time);
    if (subject.ok && baseline.ok) {
      figures.paired_ratios.push_back(subject.*time / baseline.*time);
      figures.paired_differences.push_back(subject.*time - baseline.*time);
    }
  }
  return figures;
}

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// A table row: a measure of one pair. A row with a target is judged on the
// median of the paired ratios: the two runs of a round, back to back, share
// whatever the machine did meanwhile, so the paired ratio is steadier than the
// ratio of the two medians. A row for information (target_ratio 0) shows what
// the subject costs over its baseline, the median of the paired differences:
// a ratio to a baseline several times smaller would move by more than 0.05
// with a 2 % change of either time.
struct Row {
  const char* what;
  size_t pair;
  double Run::*time;
  double target_ratio;
};

void PrintRow(const Row& row, const std::vector<Pair>& pairs, int rounds, bool samples) {
  const Pair& pair = pairs[row.pair];
  const Figures figures = Collect(pair, row.time);
  if (samples) {
    std::fprintf(stderr, "%s\n", row.what);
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
    result = ratio <= row.target_ratio ? "pass" : "FAIL";
  }
  const auto cell = [](bool known, const char* format, double value) {
    return known ? Format(format, value) : std::string("-");
  };
  std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %d/%d, %d/%d |\n", row.what,
              cell(measured, "%.1f", Median(figures.subject)).c_str(), pair.baseline_name,
              cell(measured, "%.1f", Median(figures.baseline)).c_str(),
              cell(measured && judged, "%.2f", ratio).c_str(),
              cell(measured, "%+.1f", Median(figures.paired_differences)).c_str(),
              cell(judged, "<= %.2f", row.target_ratio).c_str(), result.c_str(),
              static_cast<int>(figures.subject.size()), rounds,
              static_cast<int>(figures.baseline.size()), rounds);
}

// The same program measured in several pairs: its median in each (start to
// exit, or to its visible window), and the spread (largest over smallest,
// less one), which must stay within kAgreement for the method to be trusted.
constexpr double kAgreement = 0.10;

void PrintAgreement(const std::vector<Pair>& pairs) {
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
    if (list.size() < 2) continue;
    double low = list.front().second, high = low;
    std::string cells;
    for (const auto& [partner, median] : list) {
      low = std::min(low, median);
      high = std::max(high, median);
      cells += (cells.empty() ? "" : "; ") + Format("%.1f", median) + " " + partner;
    }
    const double spread = high / low - 1;
    std::printf("| %s | %s | %s | <= %.0f %% | %s |\n", program.c_str(), cells.c_str(),
                (Format("%.1f", spread * 100) + " %").c_str(), kAgreement * 100,
                spread <= kAgreement ? "pass" : "FAIL");
  }
}

// The paths whose loaded DLLs are listed, as LoadedDlls names them.
constexpr const char* kDllPaths[] = {
    "controller handover", "controller start", "controller message box",
    "utility window",      "floor_handover",   "floor_start",
    "floor_window",        "empty_program",    "empty_window",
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

// Runs the marked utility and floor in turns (shuffled per round) and prints
// each step's median in both.
int PrintSteps(Bench& bench, int rounds, DWORD settle_ms) {
  const char* programs[] = {"utility_marks", "floor_window_marks"};
  std::vector<std::vector<double>> times[2];
  std::mt19937 shuffle(20261216);
  int failures = 0;
  for (int round = -kWarmUpRounds; round < rounds && failures < kMaxFailures; ++round) {
    int order[] = {0, 1};
    std::shuffle(std::begin(order), std::end(order), shuffle);
    for (int which : order) {
      Sleep(settle_ms);
      const auto steps = bench.Steps(programs[which]);
      if (!steps) ++failures;
      if (steps && round >= 0) times[which].push_back(*steps);
    }
  }
  e2e::reg::DeleteTree(e2e::reg::kNode);
  std::printf("| Step | DrvnUtility (ms) | floor_window (ms) | Difference (ms) |\n");
  std::printf("|---|---:|---:|---:|\n");
  for (size_t step = 0; step < std::size(kStepNames); ++step) {
    double median[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      std::vector<double> samples;
      for (const auto& run : times[which]) samples.push_back(run[step]);
      median[which] = Median(samples);
    }
    std::printf("| %s | %.2f | %.2f | %+.2f |\n", kStepNames[step], median[0], median[1],
                median[0] - median[1]);
  }
  std::printf("\nRuns ok: DrvnUtility %d/%d, floor_window %d/%d.\n",
              static_cast<int>(times[0].size()), rounds, static_cast<int>(times[1].size()), rounds);
  return times[0].empty() || times[1].empty() ? 1 : 0;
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
  return 0;
}
