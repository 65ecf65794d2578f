#include "bench/bench_run.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>

#include "bench/bench_resident.h"
#include "common/diagnostics.h"
#include "common/startup_marks.h"

namespace drvn::bench {

namespace {

constexpr milliseconds kAfterRunBound{5000};  // the stand-in's record, its exit
constexpr DWORD kIdleBoundMs = 5000;          // a shown window's start-up work
constexpr DWORD kPollIntervalMs = 1;

// A file just under the reset size and one block (a few KiB) stay below it.
static_assert(kRecordResetBytes * 2 <= drvn::kRecordRotateBytes);

// What the controller's block begins with, and what its last event line and
// the empty line after it end with when the run ended with code 0.
constexpr char kBlockHeader[] = "==== DrvnController ";
constexpr char kBlockEnd[] = " | end: exit code 0\r\n\r\n";

constexpr char kUtilityCaption[] = "DrvnUtility";
constexpr char kEmptyWindowCaption[] = "DrvnEmptyWindow";
constexpr char kStandInName[] = "Dravenel.exe";

// The switch's value gone, also when its key or the value is missing.
bool DeleteRecordSwitch() {
  const e2e::reg::Key key = e2e::reg::Open(kToolsKey, KEY_SET_VALUE);
  if (!key) return !e2e::reg::KeyExists(kToolsKey);
  const LONG result = RegDeleteValueA(key.get(), kRecordSwitch);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// The environment variable's value; nothing when it is unset.
std::optional<std::string> Variable(const char* name) {
  char value[MAX_PATH];
  const DWORD size = GetEnvironmentVariableA(name, value, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return std::nullopt;
  return std::string(value, size);
}

// after is before with exactly one whole block of the controller run pid
// appended.
bool OneBlockAppended(const std::string& before, const std::string& after, DWORD pid) {
  if (after.size() <= before.size() || after.compare(0, before.size(), before) != 0) return false;
  const std::string block = after.substr(before.size());
  const std::string header_process = ", process " + std::to_string(pid) + ",";
  const size_t header_end = block.find("\r\n");
  return block.starts_with(kBlockHeader) && header_end != std::string::npos &&
         block.substr(0, header_end).find(header_process) != std::string::npos &&
         block.find("\r\n====", header_end) == std::string::npos && block.ends_with(kBlockEnd);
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

}  // namespace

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

bool Bench::Prepare() {
  if (!e2e::CopyTo(targets_.at("stand_in"), work_dir_ + "\\" + kStandInName)) return false;
  const std::optional<std::string> local_app_data = Variable("LOCALAPPDATA");
  if (local_app_data) record_path_ = *local_app_data + kRecordFileUnderLocalAppData;
  return DeleteRecordSwitch() &&
         SetEnvironmentVariableA(e2e::kStandInLogVariable, log_path_.c_str()) != FALSE;
}

Run Bench::Handover(const char* program) {
  if (!SetHandoverState()) return {};
  Taker taker;
  Run run = TimeToExit(targets_.at(program), kHandoverTail);
  run.ok = run.ok && taker.Took("1", kStoredUrl);
  return run;
}

Run Bench::RecordedHandover(bool on) {
  if (record_path_.empty()) return {};
  std::string before = e2e::ReadFileBytes(record_path_).value_or("");
  if (before.size() > kRecordResetBytes) {
    if (!e2e::WriteFileBytes(record_path_, "")) return {};
    before.clear();
  }
  if (!e2e::reg::SetString(kToolsKey, kRecordSwitch, on ? "1" : "0")) return {};
  Run run = Handover("controller");
  const std::string after = e2e::ReadFileBytes(record_path_).value_or("");
  const bool recorded = on ? OneBlockAppended(before, after, run.pid) : after == before;
  if (on && recorded) record_blocks_.push_back(after.size() - before.size());
  run.ok = DeleteRecordSwitch() && run.ok && recorded;
  return run;
}

Run Bench::Start(const char* program) {
  if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return {};
  Run run = TimeToExit(targets_.at(program), "");
  run.ok = run.ok && StandInStarted();
  return run;
}

Run Bench::Plain(const char* program) { return TimeToExit(targets_.at(program), kHandoverTail); }

Run Bench::Window(const char* program) {
  if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return {};
  return TimeToWindow(targets_.at(program), kUtilityCaption);
}

Run Bench::EmptyWindow() { return TimeToWindow(targets_.at("empty_window"), kEmptyWindowCaption); }

std::optional<std::vector<double>> Bench::Steps(const char* program) {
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

bool Bench::SetHandoverState() {
  return e2e::reg::SetString(e2e::reg::kNode, "rockdata", "2") &&
         e2e::reg::SetString(e2e::reg::kNode, "execno", "0");
}

bool Bench::StandInStarted() {
  ++stand_in_starts_;
  return e2e::WaitStandInLog(log_path_, stand_in_starts_, kAfterRunBound).size() ==
             stand_in_starts_ &&
         WaitStandInsGone(kAfterRunBound);
}

Launched Bench::Launch(const std::string& exe, const std::string& tail, DWORD flags) {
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

Run Bench::TimeToExit(const std::string& exe, const std::string& tail) {
  Launched launched = Launch(exe, tail);
  if (!launched.process) return {};
  const std::optional<DWORD> code = launched.process.Wait(kRunBound);
  const double end = NowMs();
  return {code == 0u, end - launched.start_ms, 0, launched.process.pid()};
}

// The window is looked for among its main thread's windows until it exists
// (it is created hidden), then only its visibility is polled, every
// kPollIntervalMs: one call to the wine server each.
Run Bench::TimeToWindow(const std::string& exe, const std::string& caption, Marks* marks) {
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
  return {idle && code == 0u, visible - launched.start_ms, end - close, launched.process.pid()};
}

// Two runs of one pair that lie seconds apart, as in a shuffle of all runs,
// share much less of what else slows the machine than two runs in a row: the
// paired ratio then cancels less of it.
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

}  // namespace drvn::bench
