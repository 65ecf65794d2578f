// Shared pieces of the load and race tests under Wine: how many rounds to run,
// the programs' paths, watching runs to their end while answering every
// message box, starting programs at the same moment, the resident stand-in,
// and short descriptions of the launch-control record for tallies.
//
// Every wait is bounded; a process still running at its bound is killed by
// its e2e::Process owner.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/test_programs.h"
#include "tests/e2e/ui_automation.h"
#include "tests/load/resident_log.h"

namespace load {

using e2e::milliseconds;

// ---------------------------------------------------------------------------
// Rounds per test: the defaults are the CI counts; options raise them.

struct Counts {
  int soak_runs = 200;             // --soak-runs=N
  int simultaneous_starts = 30;    // --simultaneous-starts=N
  int deletion_races = 30;         // --deletion-races=N
  int controller_races = 40;       // --controller-races=N (two controllers a round)
  int four_controller_races = 20;  // --four-controller-races=N
  int slow_resident_races = 3;     // --slow-resident-races=N (two controllers a round)
  int six_controller_races = 3;  // --six-controller-races=N (against a resident polling every 2 s)
  int cold_start_races = 5;      // --cold-start-races=N (four controllers, application not running)
  int no_residency_races = 5;    // --no-residency-races=N (two controllers, it runs and ends)
  int long_processing_races = 1;  // --long-processing-races=N (four controllers, "3" for 20 s)
  int processing_races = 6;       // --processing-races=N (four controllers, "3" for 0.5 s)
};

Counts& TheCounts();

// Takes one "--name=N" option into TheCounts(). False when arg is no such
// option or N is not a positive number.
bool ParseCountOption(const std::string& arg);

// Puts this process into a job that ends, when this process ends, every
// process started from it and from those in turn: the controllers, the boxes
// they wait on, the started stand-ins. Under emulation a failed expectation
// can crash the test process; nothing it started is then left to hold the
// session lock or take up the requests of the tests after it. Does nothing
// where the job cannot be made.
void EndStartedProcessesWithThisOne();

// ---------------------------------------------------------------------------
// Programs (DOS paths). An environment variable of the same name overrides
// the path compiled in.

using e2e::ControllerExe;
using e2e::StandInExe;
using e2e::UtilityExe;
std::string ResidentExe();  // resident_app.cpp

// ---------------------------------------------------------------------------
// Runs

// Everything seen of one process while it was watched.
struct Watched {
  std::optional<DWORD> exit_code;  // nothing: still running at the bound (then killed)
  std::vector<std::string> boxes;  // texts (UTF-8) of the message boxes it showed
  milliseconds elapsed{0};         // from the start of the watch to the end seen
};

// Watches all processes until each has ended or bound has passed, polling
// about every 5 ms. Every message box that one of them shows is read and
// answered with OK (No when it has no OK). Kills those still running at the
// bound. One result per process, in order.
std::vector<Watched> WatchAll(const std::vector<e2e::Process*>& processes, milliseconds bound);

// Starts each program (exe with command line "\"exe\" tail") suspended in
// working_dir, then lets all go at once. An empty Process for one that could
// not be created.
std::vector<e2e::Process> StartTogether(
    const std::vector<std::pair<std::string, std::string>>& runs, const std::string& working_dir);

// ---------------------------------------------------------------------------
// The launch-control record

// rockdata as text cut at its first NUL; nothing when the node or value is missing.
std::optional<std::string> RockData();

// Polls (every 5 ms) until rockdata is code or bound has passed.
bool WaitRockData(const std::string& code, milliseconds bound);

// "no node", or "rockdata=<text>" / "no rockdata", followed by the request
// values that are missing, e.g. "rockdata=1, no execno".
std::string DescribeRecord();

// Stages the record as a resident instance waiting for a launch leaves it
// ("2" and the cleared request values), with nobody resident. False when a
// value cannot be written.
bool StageResidentWaiting();

// ---------------------------------------------------------------------------
// The resident stand-in

class Resident {
 public:
  // Starts it with its log in dir and waits (bounded) until it has set "2".
  // It looks at rockdata every poll_interval, and reports "3" for processing
  // after each take-up.
  Resident(const std::string& dir, milliseconds idle_timeout,
           milliseconds poll_interval = milliseconds(5), milliseconds processing = milliseconds(0));
  ~Resident() = default;
  Resident(const Resident&) = delete;
  Resident& operator=(const Resident&) = delete;

  // True when it started and set rockdata to "2" in time.
  bool ok() const { return ok_; }
  e2e::Process& process() { return process_; }
  ResidentLog Log() const;

 private:
  std::string log_path_;
  e2e::Process process_;
  bool ok_ = false;
};

// ---------------------------------------------------------------------------
// Reporting

// Counts of outcomes by name, printed sorted by name.
class Tally {
 public:
  void Add(const std::string& outcome) { ++counts_[outcome]; }
  int Count(const std::string& outcome) const;
  std::string ToString(const std::string& indent = "  ") const;

 private:
  std::map<std::string, int> counts_;
};

// Bytes made readable for messages: non-ASCII and control bytes as \xNN,
// long texts shortened in the middle.
std::string Escaped(const std::string& bytes, size_t max_length = 160);

}  // namespace load
