/*
 * Starts groups of processes, watches them to their end, and stages or reads the registry record
 * through which they and the resident talk. A race round typically takes the processes from
 * StartTogether, passes them to WatchAll, and then describes the record left behind. The round
 * counts are one static object, which has to be filled from the options before the tests read it.
 * Waits here are polling loops that test their condition first and the clock afterwards.
 */
#include "tests/load/load_support.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace load {
namespace {

using Clock = std::chrono::steady_clock;

constexpr milliseconds kPoll{5};
using e2e::reg::kNode;

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Answers a box with OK, or No when it has none; waits briefly for it to go.
void Answer(HWND box) {
  // The second press is not checked: a box that takes neither button stays open, and WatchAll
  // meets it again on its next pass. The wait below holds up that whole pass, so other processes'
  // ends may be noticed late.
  if (!e2e::PressBoxButton(box, IDOK)) e2e::PressBoxButton(box, IDNO);
  e2e::WaitClosed(box, milliseconds(2000));
}

}  // namespace

Counts& TheCounts() {
  static Counts counts;
  return counts;
}

bool ParseCountOption(const std::string& arg) {
  // Matching starts at position 0, so "--controller-races=" does not match
  // "--four-controller-races=5". The pointers lead into the static counts, so a store through one
  // is what the tests read.
  const std::pair<const char*, int*> options[] = {
      {"--soak-runs=", &TheCounts().soak_runs},
      {"--simultaneous-starts=", &TheCounts().simultaneous_starts},
      {"--deletion-races=", &TheCounts().deletion_races},
      {"--controller-races=", &TheCounts().controller_races},
      {"--four-controller-races=", &TheCounts().four_controller_races},
      {"--slow-resident-races=", &TheCounts().slow_resident_races},
      {"--six-controller-races=", &TheCounts().six_controller_races},
      {"--cold-start-races=", &TheCounts().cold_start_races},
      {"--no-residency-races=", &TheCounts().no_residency_races},
      {"--long-processing-races=", &TheCounts().long_processing_races},
      {"--processing-races=", &TheCounts().processing_races},
  };
  for (const auto& [prefix, target] : options) {
    const std::string name = prefix;
    if (arg.compare(0, name.size(), name) != 0) continue;
    char* end = nullptr;
    const long value = std::strtol(arg.c_str() + name.size(), &end, 10);
    // Refuses "--soak-runs=" (no digits), "--soak-runs=10x" (text after the number) and
    // "--soak-runs=0".
    if (end == arg.c_str() + name.size() || *end != '\0' || value <= 0) return false;
    *target = static_cast<int>(value);
    return true;
  }
  return false;
}

void EndStartedProcessesWithThisOne() {
  // Never closed: the system closes it as this process ends.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // The limit is set before this process joins, and children inherit membership only when they are
  // created, so this has to run before the first one is started. On failure this process is not in
  // the job, so closing the handle ends nothing.
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
  }
}

std::string ResidentExe() { return e2e::ExePath("DRVN_RESIDENT_EXE", DRVN_RESIDENT_EXE); }

std::vector<Watched> WatchAll(const std::vector<e2e::Process*>& processes, milliseconds bound) {
  const Clock::time_point start = Clock::now();
  std::vector<Watched> seen(processes.size());
  std::vector<bool> done(processes.size(), false);
  std::vector<HWND> last_box(processes.size(), nullptr);
  for (;;) {
    bool all_done = true;
    for (size_t i = 0; i < processes.size(); ++i) {
      if (done[i]) continue;
      e2e::Process& process = *processes[i];
      // An empty Process, one that could not be created, counts as done with no exit code and
      // elapsed 0.
      if (!process) {
        done[i] = true;
        continue;
      }
      if (const std::optional<DWORD> code = process.Wait(milliseconds(0))) {
        seen[i].exit_code = code;
        seen[i].elapsed = Since(start);
        done[i] = true;
        continue;
      }
      all_done = false;
      if (HWND box = e2e::WaitMessageBox(process.pid(), "", milliseconds(0))) {
        // A box still there after its answer is answered again, not counted again.
        if (box != last_box[i]) seen[i].boxes.push_back(e2e::WindowText(GetDlgItem(box, 0xFFFF)));
        last_box[i] = box;
        Answer(box);
      }
    }
    if (all_done) return seen;
    // Tested only after a full pass, so even a bound of 0 looks at each process once.
    if (Since(start) > bound) break;
    std::this_thread::sleep_for(kPoll);
  }
  for (size_t i = 0; i < processes.size(); ++i) {
    if (done[i]) continue;
    seen[i].elapsed = Since(start);
    processes[i]->Kill();
  }
  return seen;
}

std::vector<e2e::Process> StartTogether(
    const std::vector<std::pair<std::string, std::string>>& runs, const std::string& working_dir) {
  std::vector<e2e::Process> started;
  std::vector<e2e::Handle> threads;
  for (const auto& [exe, tail] : runs) {
    std::string line = "\"" + exe + "\"" + (tail.empty() ? "" : " " + tail);
    // CreateProcessA takes the command line as a writable, NUL-terminated buffer, hence the copy.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, working_dir.c_str(), &startup, &info)) {
      // Keeps started[i] matched to runs[i]; threads gets no entry and may be shorter.
      started.emplace_back();
      continue;
    }
    started.emplace_back(e2e::Handle(info.hProcess), info.dwProcessId);
    threads.emplace_back(info.hThread);
  }
  // Resuming only after all creations keeps the cost of creating processes from spreading out the
  // starts.
  for (const e2e::Handle& thread : threads) ResumeThread(thread.get());
  return started;
}

std::optional<std::string> RockData() { return e2e::reg::ReadText(kNode, "rockdata"); }

bool WaitRockData(const std::string& code, milliseconds bound) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (RockData() == code) return true;
    if (Since(start) > bound) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::string DescribeRecord() {
  if (!e2e::reg::KeyExists(kNode)) return "no node";
  const std::optional<std::string> code = RockData();
  std::string out = code ? "rockdata=" + Escaped(*code) : "no rockdata";
  // The order and wording matter: the deletion race compares the result with "rockdata=1, no
  // execno, no paramurl, no localcachename" to tell who won.
  for (const char* name : {"execno", "paramurl", "localcachename"})
    if (!e2e::reg::ReadRaw(kNode, name)) out += std::string(", no ") + name;
  return out;
}

bool StageResidentWaiting() {
  const std::string node = kNode;
  return e2e::reg::SetString(node, "rockdata", "2") && e2e::reg::SetString(node, "execno", "0") &&
         e2e::reg::SetString(node, "paramurl", "empty") &&
         e2e::reg::SetString(node, "localcachename", "empty");
}

Resident::Resident(const std::string& dir, milliseconds idle_timeout, milliseconds poll_interval,
                   milliseconds processing)
    : log_path_(dir + "\\resident.log") {
  // Clears any "2" left by an earlier run, which the wait below would otherwise take for this
  // resident's own.
  e2e::reg::DeleteTree(kNode);
  process_ = e2e::Start(ResidentExe(),
                        "\"" + log_path_ + "\" " + std::to_string(idle_timeout.count()) + " " +
                            std::to_string(poll_interval.count()) + " " +
                            std::to_string(processing.count()),
                        dir);
  ok_ = process_ && WaitRockData("2", milliseconds(10000));
}

// Reads the file anew at each call, so callers can compare the number of requests before and after
// a round. A file that cannot be read is parsed as empty text.
ResidentLog Resident::Log() const {
  return ParseResidentLog(e2e::ReadFileBytes(log_path_).value_or(""));
}

int Tally::Count(const std::string& outcome) const {
  const auto found = counts_.find(outcome);
  return found == counts_.end() ? 0 : found->second;
}

std::string Tally::ToString(const std::string& indent) const {
  std::string out;
  for (const auto& [outcome, count] : counts_)
    out += indent + std::to_string(count) + " x " + outcome + "\n";
  return out;
}

std::string Escaped(const std::string& bytes, size_t max_length) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte such as 0xC3 gives the indexes 12 and 3, hence "\xC3", and not a
  // negative index.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // The limit applies to the escaped text: at 160, a longer one becomes 80 characters, "..." and
  // 80 more, 163 in all. A cut may fall inside a \xNN.
  if (out.size() <= max_length) return out;
  const size_t half = max_length / 2;
  return out.substr(0, half) + "..." + out.substr(out.size() - half);
}

}  // namespace load
