// Running the programs from inside Wine: starting each path of a program in
// the state it needs, timing it with the performance counter, and checking
// that it took the path it was meant to take. Every wait is bounded; a run
// that strays, fails or overruns its bound comes back with ok false.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/ui_automation.h"

namespace drvn::bench {

using e2e::milliseconds;

constexpr int kWarmUpRounds = 2;
constexpr int kMaxFailures = 3;  // a pair stops being measured after this many
constexpr milliseconds kRunBound{10000};

// The diagnostic record as the programs find it: the switch (relative to
// HKEY_CURRENT_USER), and the file under %LOCALAPPDATA%, which the programs
// inherit from the runner. The programs rotate the file at 256 KiB
// (kRecordRotateBytes); the runner empties it well before.
inline constexpr char kToolsKey[] = "Software\\Dravenel\\DrvnTools";
inline constexpr char kRecordSwitch[] = "DiagnosticRecord";
inline constexpr char kRecordFileUnderLocalAppData[] = "\\Dravenel\\Logs\\launch.log";
constexpr size_t kRecordResetBytes = 128 * 1024;

// Three arguments that pass the controller's checks, and what they store.
constexpr char kHandoverTail[] =
    "1 http://example.com/dravenel/page.html C:\\Dravenel\\cache\\page.dat";
constexpr char kStoredUrl[] = "http:\\\\example.com\\dravenel\\page.html";

// A performance counter value in milliseconds. The counter is the same in
// every process, so marks that the programs take compare with this one's.
double CounterMs(LONGLONG counter);

// The performance counter now, in milliseconds. Cannot fail.
double NowMs();

// One run: ok, and the times in milliseconds: from just before the process was
// created to its exit, or to its window being visible for window programs;
// for those also from posting WM_CLOSE, once the process waits for input, to
// the process's exit; and the id of the process (0 when it did not start).
struct Run {
  bool ok = false;
  double first_ms = 0;
  double close_ms = 0;
  DWORD pid = 0;
};

// A started process, the thread id of its main thread and the time just
// before the successful CreateProcessA.
struct Launched {
  e2e::Process process;
  DWORD tid = 0;
  double start_ms = 0;
};

// Every path leaves the node (e2e::reg::kNode) as its run left it; the caller
// deletes it when done.
class Bench {
 public:
  Bench(std::map<std::string, std::string> targets, std::string work_dir)
      : targets_(std::move(targets)),
        work_dir_(std::move(work_dir)),
        log_path_(work_dir_ + "\\stand_in.log") {}

  // Puts the stand-in into the working directory and names its log for the
  // programs started from here; deletes the record's switch value, which an
  // interrupted benchmark may have left, and finds the record file. False
  // when that fails.
  bool Prepare();

  // State "2" with three good arguments and a resident that takes the
  // request up: it must have got the request. program is the controller or
  // the handover's floor. Not ok when the state cannot be set, the program
  // does not end with code 0 within kRunBound, or the request was not taken.
  Run Handover(const char* program);

  // The controller's handover (as Handover) with the diagnostic record
  // switched on ("1") or off ("0"), the switch set just before the run and
  // its value deleted after it, so that every other run finds it unset. On,
  // the run must have appended to the record file exactly one whole block of
  // its own (its process id in the header, its exit code 0 as the last
  // event) and left what was there before untouched; off, the file must be
  // as it was. Before a run the file is emptied once it has passed
  // kRecordResetBytes, so that no run's block makes the controller rotate it.
  // Not ok as Handover, or when the switch cannot be set or deleted, or the
  // record's check fails.
  Run RecordedHandover(bool on);

  // The size in bytes of each block that RecordedHandover found appended.
  const std::vector<size_t>& record_blocks() const { return record_blocks_; }

  // State "1" with the stand-in present: the stand-in must have started.
  // program is the controller or the start path's floor. Not ok when the
  // state cannot be set, the program does not end with code 0 within
  // kRunBound, or the stand-in did not record one more start and end.
  Run Start(const char* program);

  // A program that needs no state; the empty ones get the handover's
  // arguments, which they ignore. Not ok when it does not end with code 0
  // within kRunBound.
  Run Plain(const char* program);

  // State "1": the start-up check shows the ended state. program is the
  // utility or its window's floor, which share the caption. Not ok as
  // TimeToWindow, or when the state cannot be set.
  Run Window(const char* program);

  // The empty window program; not ok as TimeToWindow.
  Run EmptyWindow();

  // One run of a marked build (utility_marks or floor_window_marks) in state
  // "1": the times of its steps in milliseconds, as PrintSteps names them, or
  // nothing when the run failed or a mark is missing.
  std::optional<std::vector<double>> Steps(const char* program);

  // Runs one path of a program as a debugger and returns the DLLs loaded in
  // the process when it ended (lower case, sorted), or nothing when the run
  // failed, overran kRunBound or strayed from its path. Visible message boxes
  // of the process are answered with OK and its other visible windows closed,
  // so that each path ends by itself.
  std::optional<std::vector<std::string>> LoadedDlls(const std::string& path);

 private:
  // The moments of a window program's run, in milliseconds of NowMs().
  struct Marks {
    double start = 0, visible = 0, close = 0, end = 0;
  };

  // False when either value cannot be written.
  bool SetHandoverState();

  // One more start of the stand-in has been recorded, and it has ended. False
  // when either has not happened within its bound.
  bool StandInStarted();

  // Starts exe with the command line "\"exe\" tail". Wine's CreateProcess
  // fails now and then on a loaded machine: tried three times, the clock
  // started again before each try. An empty process when all three failed.
  Launched Launch(const std::string& exe, const std::string& tail, DWORD flags = 0);

  // The DLLs loaded in exe's process when it ended, as LoadedDlls; nothing
  // when it could not start or overran kRunBound (it is then terminated).
  std::optional<std::vector<std::string>> DllsAtExit(const std::string& exe,
                                                     const std::string& tail);

  // From just before the process is created until it has ended with code 0.
  // Not ok when it cannot start or does not end with code 0 within kRunBound.
  Run TimeToExit(const std::string& exe, const std::string& tail);

  // From just before the process is created until its window is visible,
  // then, once the process waits for input, from posting WM_CLOSE to the
  // window until the process has ended with code 0. Not ok when the window is
  // not visible within kRunBound or the process ends before, when it does not
  // wait for input within 5 s, or does not end with code 0 within kRunBound.
  // The moments go to *marks when given and the window was shown.
  Run TimeToWindow(const std::string& exe, const std::string& caption, Marks* marks = nullptr);

  std::map<std::string, std::string> targets_;
  std::string work_dir_;
  std::string log_path_;
  std::string record_path_;  // empty when %LOCALAPPDATA% is unset
  std::vector<size_t> record_blocks_;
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
// (the subject first when subject_first), each run after settle_ms. When
// record, each pair still measured gets both runs, failed ones included, and
// counts their failures; a pair with kMaxFailures failures is skipped.
void RunRound(Bench& bench, std::vector<Pair>& pairs, std::mt19937& shuffle, DWORD settle_ms,
              bool subject_first, bool record);

}  // namespace drvn::bench
