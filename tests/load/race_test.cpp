// Races between the programs, many rounds each:
//   - two utilities started at the same moment: one window, the other ends with 1;
//   - a controller run while the utility's forced deletion runs;
//   - two, four and six controllers at once against the resident stand-in;
//   - controllers at once while the main application is not running: it
//     becomes resident, or stays at "3" past the start's bound, or runs
//     without residency;
//   - controllers behind a holder of the session lock that never lets go.
// The utility's deletion and the controller take turns at the lock, but the
// order between them is open, so the deletion race does not ask for one
// particular result: every run must end by itself with exit code 0 and
// exactly one outcome, and the test prints a tally of what the record was
// left in. The controllers take turns among themselves: no request may arrive
// mixed or be lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/platform_win.h"
#include "common/record_turn.h"
#include "common/turn_ends.h"
#include "tests/e2e/expected_texts.h"
#include "tests/load/load_support.h"
#include "utility/main.h"

namespace load {
namespace {

using Clock = std::chrono::steady_clock;

// The texts the programs show.
using e2e::text::kAlreadyRunning;
using e2e::text::kConfirmForcedDelete;
using e2e::text::kControlDataFailed;
using e2e::text::kControllerError;
using e2e::text::kDeleteCannotOpen;
using e2e::text::kDeleted;
using e2e::text::kDeleteException;
using e2e::text::kDeleteFailed;
using e2e::text::kDeleteNoNode;
using e2e::text::kHandoverFailed;
using e2e::text::kParametersFailed;
using e2e::text::kProgramMissing;
using e2e::text::kReleasing;
using e2e::text::kUtilityClass;
using e2e::text::kUtilityTitle;

constexpr milliseconds kRoundBound{20000};

// Every box the two programs can show in these races, by meaning.
const std::pair<const char*, const char*> kKnownBoxes[] = {
    {"deleted", kDeleted},
    {"deletion failed", kDeleteFailed},
    {"deletion error", kDeleteException},
    {"no node to delete", kDeleteNoNode},
    {"node cannot be opened", kDeleteCannotOpen},
    {"control data failed", kControlDataFailed},
    {"handover failed", kHandoverFailed},
    {"controller error", kControllerError},
    {"parameters failed", kParametersFailed},
    {"program missing", kProgramMissing},
    {"already running", kAlreadyRunning},
    {"releasing", kReleasing},
};

std::string BoxName(const std::string& text) {
  for (const auto& [name, known] : kKnownBoxes)
    if (text == known) return name;
  return "unknown box \"" + text + "\"";
}

// The simple stand-in's starts, attributed to runs by their command-line tail.
class StartsLog {
 public:
  explicit StartsLog(const std::string& dir) : path_(dir + "\\starts.log") {
    SetEnvironmentVariableA(e2e::kStandInLogVariable, path_.c_str());
    ok_ = e2e::CopyTo(StandInExe(), dir + "\\Dravenel.exe");
  }
  ~StartsLog() { SetEnvironmentVariableA(e2e::kStandInLogVariable, nullptr); }
  StartsLog(const StartsLog&) = delete;
  StartsLog& operator=(const StartsLog&) = delete;
  bool ok() const { return ok_; }

  // Waits until no start has come for a while (bounded), then counts the
  // starts whose tail is tail.
  void Settle() {
    size_t count = e2e::ReadStandInLog(path_).size();
    for (auto quiet_since = Clock::now(), start = Clock::now();
         Clock::now() - quiet_since < milliseconds(1500) &&
         Clock::now() - start < milliseconds(15000);
         std::this_thread::sleep_for(milliseconds(50))) {
      const size_t now = e2e::ReadStandInLog(path_).size();
      if (now != count) quiet_since = Clock::now();
      count = now;
    }
    for (const e2e::StandInRecord& record : e2e::ReadStandInLog(path_))
      ++starts_[e2e::CommandLineTail(record.command_line)];
  }
  int StartsOf(const std::string& tail) const {
    const auto found = starts_.find(tail);
    return found == starts_.end() ? 0 : found->second;
  }

 private:
  std::string path_;
  bool ok_ = false;
  std::map<std::string, int> starts_;
};

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(e2e::reg::DeleteTree(e2e::reg::kNode)); }
  void TearDown() override { e2e::reg::DeleteTree(e2e::reg::kNode); }
  e2e::TempDir work_;
};

// ---------------------------------------------------------------------------
// Two utilities at the same moment.

TEST_F(RaceTest, SimultaneousUtilityStartsNeverShowTwoWindows) {
  ASSERT_TRUE(e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1"));
  const int rounds = TheCounts().simultaneous_starts;
  int two_windows = 0, clean = 0;
  Tally tally;
  const auto start = Clock::now();
  for (int n = 0; n < rounds; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    std::vector<e2e::Process> pair =
        StartTogether({{UtilityExe(), ""}, {UtilityExe(), ""}}, work_.path());
    ASSERT_TRUE(pair[0] && pair[1]) << "cannot start the utility";

    // Until both have shown a window, or one has ended and the other shows one.
    HWND window[2] = {nullptr, nullptr};
    std::optional<DWORD> code[2];
    for (const auto round_start = Clock::now(); Clock::now() - round_start < kRoundBound;
         std::this_thread::sleep_for(milliseconds(5))) {
      for (int i = 0; i < 2; ++i) {
        if (!code[i]) code[i] = pair[i].Wait(milliseconds(0));
        if (!window[i])
          window[i] =
              e2e::FindTopWindow(pair[i].pid(), kUtilityClass, kUtilityTitle, milliseconds(0));
      }
      if ((window[0] && window[1]) || (code[0] && window[1]) || (code[1] && window[0]) ||
          (code[0] && code[1])) {
        break;
      }
    }
    if (window[0] && window[1]) ++two_windows;
    const int winner = window[0] ? 0 : 1;
    const bool one_window = (window[0] != nullptr) != (window[1] != nullptr);
    const bool loser_ends_with_1 = one_window && code[1 - winner] == 1u;
    EXPECT_TRUE(one_window) << "windows: " << (window[0] != nullptr) + (window[1] != nullptr);
    EXPECT_TRUE(loser_ends_with_1)
        << "the second instance's exit: "
        << (code[1 - winner] ? std::to_string(*code[1 - winner]) : std::string("still running"));
    if (window[0] && window[1]) {
      tally.Add("two windows");
    } else if (!one_window) {
      tally.Add("no window");
    } else if (!loser_ends_with_1) {
      tally.Add("one window, the other did not end with 1");
    } else {
      tally.Add(std::string(winner == 0 ? "first" : "second") +
                " started won, the other ended with 1");
    }

    // Close every window with Cancel; each closed one ends with 0.
    for (int i = 0; i < 2; ++i) {
      if (!window[i]) continue;
      ASSERT_TRUE(e2e::ClickButton(GetDlgItem(window[i], IDCANCEL)));
      EXPECT_EQ(pair[i].Wait(), std::optional<DWORD>(0));
    }
    if (one_window && loser_ends_with_1) ++clean;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(two_windows, 0);
  std::printf("simultaneous starts %d, two windows %d\n", rounds, two_windows);
  std::printf("%s  %d of %d rounds clean; %.1f s in all\n", tally.ToString().c_str(), clean, rounds,
              seconds);
}

// ---------------------------------------------------------------------------
// A controller run while the forced deletion runs.

// Stages the record as rockdata code with the cleared request values, and a
// stock list of a few subkeys so that the deletion takes a moment.
bool StageRecord(const std::string& code) {
  const std::string node = e2e::reg::kNode;
  bool ok = e2e::reg::DeleteTree(node) && e2e::reg::SetString(node, "rockdata", code) &&
            e2e::reg::SetString(node, "execno", "0") &&
            e2e::reg::SetString(node, "paramurl", "empty") &&
            e2e::reg::SetString(node, "localcachename", "empty");
  for (int i = 0; i < 12; ++i)
    ok = ok && e2e::reg::SetString(node + "\\stocklist\\" + std::to_string(i), "name", "s");
  return ok;
}

// A utility whose forced deletion waits at its confirmation; confirm is null
// (and a failure recorded) when it could not be brought there.
struct PendingDeletion {
  e2e::Process utility;
  HWND confirm = nullptr;
};

PendingDeletion AskForcedDeletion(const std::string& dir) {
  PendingDeletion pending{e2e::Start(UtilityExe(), "", dir)};
  HWND window = pending.utility
                    ? e2e::FindTopWindow(pending.utility.pid(), kUtilityClass, kUtilityTitle)
                    : nullptr;
  HWND forced = window ? GetDlgItem(window, drvn::kIdCompDelReg) : nullptr;
  if (!forced || !e2e::IsEnabled(forced) || !e2e::ClickButton(forced)) {
    ADD_FAILURE() << "no utility window with Forced deletion enabled";
    return pending;
  }
  HWND confirm = e2e::WaitMessageBox(pending.utility.pid(), kUtilityTitle);
  if (!confirm || e2e::WindowText(GetDlgItem(confirm, 0xFFFF)) != kConfirmForcedDelete) {
    ADD_FAILURE() << "no confirmation of the forced deletion";
    return pending;
  }
  pending.confirm = confirm;
  return pending;
}

// When to start the controller, in ms after Yes (before it when negative),
// steered to where the two meet: later after a round that the controller won,
// earlier after one that the deletion won. The step halves at each turn, down
// to 10 ms; process start-up jitter under Wine does the rest.
class Staircase {
 public:
  long long offset() const { return offset_; }
  long long earliest() const { return earliest_; }
  long long latest() const { return latest_; }

  // direction: +1 start later, -1 start earlier, 0 stay.
  void Step(int direction) {
    if (direction == 0) return;
    if (last_ != 0 && direction != last_) step_ = std::max(step_ / 2, 10LL);
    last_ = direction;
    offset_ += direction * step_;
    earliest_ = std::min(earliest_, offset_);
    latest_ = std::max(latest_, offset_);
  }

 private:
  long long offset_ = 0, step_ = 80, earliest_ = 0, latest_ = 0;
  int last_ = 0;
};

TEST_F(RaceTest, ControllerRunDuringForcedDeletion) {
  StartsLog starts(work_.path());
  ASSERT_TRUE(starts.ok());
  const int rounds = TheCounts().deletion_races;

  // Who won a round, told by the record it left: the controller came first when
  // the node it found was deleted after it; the deletion came first when the
  // controller made a new node, seeded with "1".
  const std::string kNewNode = "rockdata=1, no execno, no paramurl, no localcachename";
  Staircase when;

  struct Round {
    std::string staged, tail, box, report, left;
  };
  std::vector<Round> done;
  const auto start = Clock::now();
  for (int n = 0; n < rounds; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    Round round;
    round.staged = n % 2 == 0 ? "2" : "1";
    round.tail = "1 http://h/race/" + std::to_string(n) + " C:\\c\\race.dat";
    ASSERT_TRUE(StageRecord(round.staged));
    PendingDeletion pending = AskForcedDeletion(work_.path());
    ASSERT_NE(pending.confirm, nullptr);

    const long long offset = when.offset();
    e2e::Process controller;
    if (offset < 0) {
      controller = e2e::Start(ControllerExe(), round.tail, work_.path());
      std::this_thread::sleep_for(milliseconds(-offset));
      ASSERT_TRUE(e2e::PressBoxButton(pending.confirm, IDYES));
    } else {
      ASSERT_TRUE(e2e::PressBoxButton(pending.confirm, IDYES));
      std::this_thread::sleep_for(milliseconds(offset));
      controller = e2e::Start(ControllerExe(), round.tail, work_.path());
    }
    ASSERT_TRUE(controller);
    ASSERT_TRUE(e2e::WaitClosed(pending.confirm)) << "the confirmation stays";
    const std::vector<Watched> seen = WatchAll({&controller, &pending.utility}, kRoundBound);
    EXPECT_EQ(seen[0].exit_code, std::optional<DWORD>(0)) << "controller";
    EXPECT_EQ(seen[1].exit_code, std::optional<DWORD>(0)) << "utility";
    EXPECT_LE(seen[0].boxes.size(), 1u) << "controller boxes";
    EXPECT_EQ(seen[1].boxes.size(), 1u) << "utility reports";
    round.box = seen[0].boxes.empty() ? "" : BoxName(seen[0].boxes[0]);
    round.report = seen[1].boxes.empty() ? "no report" : BoxName(seen[1].boxes[0]);
    round.left = DescribeRecord();
    done.push_back(round);
    when.Step(round.left == "no node" ? 1 : round.left == kNewNode ? -1 : 0);
  }
  starts.Settle();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  Tally tally;
  int clean = 0;
  for (size_t n = 0; n < done.size(); ++n) {
    const Round& r = done[n];
    const int started = starts.StartsOf(r.tail);
    const int outcomes = started + (r.box.empty() ? 0 : 1);
    // No start and no box is a handover, which only a read of "2" can lead to.
    const bool handover_possible = r.staged == "2";
    const bool one_outcome = outcomes == 1 || (outcomes == 0 && handover_possible);
    EXPECT_TRUE(one_outcome) << "round " << n << ": staged " << r.staged << ", starts " << started
                             << ", box " << r.box;
    if (one_outcome) ++clean;
    const std::string outcome = started          ? "start"
                                : !r.box.empty() ? "box \"" + r.box + "\""
                                                 : "handover";
    tally.Add("staged " + r.staged + " -> controller: " + outcome + "; utility: " + r.report +
              "; left: " + r.left);
  }
  std::printf("controller runs during forced deletion %d, with exactly one outcome %d; %.1f s\n",
              rounds, clean, seconds);
  std::printf("controller started from %lld to %lld ms after Yes (negative: before)\n%s",
              when.earliest(), when.latest(), tally.ToString().c_str());
}

// ---------------------------------------------------------------------------
// Several controllers at once against the resident stand-in.
//
// The controllers take turns, and a handover ends only once the resident has
// taken its request up, so every request is taken up intact, or its
// controller shows why not, or it starts the program (it read "1"). A request
// taken up mixed with another's values, or lost while its controller ended
// silently, fails the test.

// One round of n controllers against the resident.
struct CrowdRound {
  std::vector<std::string> tail;
  std::vector<TakenRequest> request;
  std::vector<std::string> box;            // empty: none shown
  std::vector<milliseconds> elapsed;       // each run, from the common start to its end
  std::string left;                        // the record when all had ended
  std::vector<TakenRequest> arrived;       // what the resident took up in this round
  std::vector<std::string> started_tails;  // tails of the main application's starts
};

std::string Short(const TakenRequest& r) {
  const auto text = [](const std::optional<std::string>& v) {
    return v ? Escaped(*v) : std::string("-");
  };
  std::string out = "(";
  return out.append(text(r.exec_no))
      .append(" ")
      .append(text(r.url))
      .append(" ")
      .append(text(r.cache_name))
      .append(")");
}

std::string Example(size_t n, const CrowdRound& r, const std::string& outcome) {
  std::string out = "  round " + std::to_string(n) + ": " + outcome + "; sent";
  for (const TakenRequest& sent : r.request) out.append(" ").append(Short(sent));
  out.append("; left ").append(r.left).append("; taken up:");
  for (const TakenRequest& got : r.arrived) out.append(" ").append(Short(got));
  return out.append("\n");
}

// What became of the requests of all rounds.
struct CrowdFigures {
  int tried = 0;               // controller runs, each with a valid request
  int intact = 0;              // ended silently, and its request was taken up once, whole
  int mixed = 0;               // taken-up records that match no request of their round
  int lost = 0;                // ended silently, and its request was never taken up
  int repeated = 0;            // ended silently, and its request was taken up more than once
  int by_message = 0;          // answered by a message box, request not taken up
  int by_start = 0;            // answered by a start of the program, request not taken up
  int answered_yet_taken = 0;  // a box or a start, and yet its request was taken up
  int several_outcomes = 0;    // a box and a start, or more than one start
};

// Judges every run of every round, prints the figures and tallies with a few
// rounds where a request went astray, and gives the figures.
CrowdFigures ReportCrowdRounds(int controllers, const std::vector<CrowdRound>& done,
                               const std::function<int(const std::string&)>& starts_of) {
  CrowdFigures f;
  Tally outcomes, left;
  std::vector<std::string> examples;
  for (size_t n = 0; n < done.size(); ++n) {
    const CrowdRound& r = done[n];
    std::string round_outcome;
    bool astray = false;
    for (size_t i = 0; i < r.request.size(); ++i) {
      ++f.tried;
      const int started = starts_of(r.tail[i]);
      const bool boxed = !r.box[i].empty();
      int copies = 0;
      for (const TakenRequest& got : r.arrived) copies += got == r.request[i] ? 1 : 0;
      std::string outcome;
      if (started + (boxed ? 1 : 0) > 1) {
        ++f.several_outcomes;
        astray = true;
        outcome = "several outcomes";
      } else if (started || boxed) {
        outcome = started ? "start" : "box \"" + r.box[i] + "\"";
        if (copies > 0) {
          ++f.answered_yet_taken;
          astray = true;
          outcome += ", yet taken up";
        } else {
          ++(started ? f.by_start : f.by_message);
        }
      } else if (copies == 1) {
        ++f.intact;
        outcome = "taken up";
      } else if (copies == 0) {
        ++f.lost;
        astray = true;
        outcome = "lost";
      } else {
        ++f.repeated;
        astray = true;
        outcome = "taken up " + std::to_string(copies) + " times";
      }
      round_outcome += (i ? " + " : "") + outcome;
    }
    for (const TakenRequest& got : r.arrived) {
      if (std::find(r.request.begin(), r.request.end(), got) == r.request.end()) {
        ++f.mixed;
        astray = true;
      }
    }
    if (astray && examples.size() < 4) examples.push_back(Example(n, r, round_outcome));
    outcomes.Add(round_outcome);
    left.Add(r.left);
  }
  std::printf(
      "%d controllers at once, %zu rounds: requests tried %d, taken up intact %d, mixed %d, "
      "lost silently %d, answered %d (by a message %d, by a start %d); taken up more than once "
      "%d, answered yet taken up %d, runs with several outcomes %d\n",
      controllers, done.size(), f.tried, f.intact, f.mixed, f.lost, f.by_message + f.by_start,
      f.by_message, f.by_start, f.repeated, f.answered_yet_taken, f.several_outcomes);
  std::printf("outcomes of a round:\n%s", outcomes.ToString().c_str());
  std::printf("record when all had ended:\n%s", left.ToString().c_str());
  for (const std::string& example : examples) std::printf("%s", example.c_str());
  return f;
}

// A round of n controllers with requests of their own: the tails and the
// requests as the resident would take them up.
CrowdRound NewRound(int n, int controllers) {
  CrowdRound round;
  for (int i = 0; i < controllers; ++i) {
    const std::string who(1, static_cast<char>('a' + i));
    const std::string exec_no = std::to_string(1 + (n + i) % 3);
    const std::string url = "http://h/" + who + "/" + std::to_string(n);
    const std::string cache = who + std::to_string(n) + ".dat";
    round.tail.push_back(exec_no + " " + url + " C:\\" + who + "\\" + cache);
    round.request.push_back(TakenRequest{exec_no, url, cache});
  }
  return round;
}

// Starts the round's controllers at the same moment and watches them to their
// end, answering their boxes; fills in their boxes and the record left.
// Gives the slowest run's time.
milliseconds RunRound(const std::string& dir, CrowdRound& round, milliseconds bound) {
  std::vector<std::pair<std::string, std::string>> runs;
  for (const std::string& tail : round.tail) runs.emplace_back(ControllerExe(), tail);
  std::vector<e2e::Process> crowd = StartTogether(runs, dir);
  std::vector<e2e::Process*> watched;
  for (e2e::Process& process : crowd) {
    EXPECT_TRUE(process) << "cannot start the controller";
    watched.push_back(&process);
  }
  const std::vector<Watched> seen = WatchAll(watched, bound);
  round.left = DescribeRecord();
  milliseconds slowest{0};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].exit_code, std::optional<DWORD>(0)) << "controller " << i;
    EXPECT_LE(seen[i].boxes.size(), 1u) << "controller " << i;
    round.box.push_back(seen[i].boxes.empty() ? "" : BoxName(seen[i].boxes[0]));
    round.elapsed.push_back(seen[i].elapsed);
    slowest = std::max(slowest, seen[i].elapsed);
  }
  return slowest;
}

void ExpectNothingAstray(const CrowdFigures& f) {
  EXPECT_EQ(f.mixed, 0) << "requests taken up mixed with another's values";
  EXPECT_EQ(f.lost, 0) << "requests lost while their controller ended silently";
  EXPECT_EQ(f.repeated, 0) << "requests taken up more than once";
  EXPECT_EQ(f.answered_yet_taken, 0) << "requests taken up although their controller said not";
  EXPECT_EQ(f.several_outcomes, 0);
  EXPECT_EQ(f.intact + f.by_message + f.by_start, f.tried);
}

// Runs rounds of n controllers started at the same moment, each with its own
// valid request, against one resident stand-in that looks at the record every
// poll_interval, and checks the figures. Gives them.
CrowdFigures RaceControllersAgainstTheResident(const std::string& dir, int controllers, int rounds,
                                               milliseconds poll_interval = milliseconds(5),
                                               milliseconds round_bound = kRoundBound,
                                               milliseconds processing = milliseconds(0)) {
  StartsLog starts(dir);
  EXPECT_TRUE(starts.ok());
  Resident resident(dir, milliseconds(600000), poll_interval, processing);
  EXPECT_TRUE(resident.ok());
  if (!starts.ok() || !resident.ok()) return {};

  std::vector<CrowdRound> done;
  milliseconds slowest{0};
  const auto start = Clock::now();
  for (int n = 0; n < rounds; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    if (!WaitRockData("2", milliseconds(10000))) {
      ADD_FAILURE() << "the resident did not settle: " << DescribeRecord();
      break;
    }
    const size_t taken_before = resident.Log().requests.size();
    CrowdRound round = NewRound(n, controllers);
    slowest = std::max(slowest, RunRound(dir, round, round_bound));
    // The resident takes up what is pending, logging it before it sets "2".
    WaitRockData("2", milliseconds(10000));
    const ResidentLog log = resident.Log();
    EXPECT_TRUE(log.well_formed);
    round.arrived.assign(log.requests.begin() + std::min(taken_before, log.requests.size()),
                         log.requests.end());
    done.push_back(round);
  }
  starts.Settle();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const CrowdFigures f = ReportCrowdRounds(
      controllers, done, [&](const std::string& tail) { return starts.StartsOf(tail); });
  std::printf("%.1f s in all, %.1f s a round; slowest run %lld ms\n", seconds, seconds / rounds,
              static_cast<long long>(slowest.count()));
  ExpectNothingAstray(f);
  return f;
}

TEST_F(RaceTest, TwoControllersAtOnceAgainstTheResident) {
  RaceControllersAgainstTheResident(work_.path(), 2, TheCounts().controller_races);
}

TEST_F(RaceTest, FourControllersAtOnceAgainstTheResident) {
  RaceControllersAgainstTheResident(work_.path(), 4, TheCounts().four_controller_races);
}

// A resident that looks at the record only every 6 s, longer than a handover
// waits for its take-up: the writer ends at its bound with its request still
// pending, and the other then reads "1" and starts the program (or hands its
// request over, when the resident looked in between). Nothing mixes or is lost.
TEST_F(RaceTest, TwoControllersAtOnceAgainstASlowResident) {
  RaceControllersAgainstTheResident(work_.path(), 2, TheCounts().slow_resident_races,
                                    milliseconds(6000));
}

// A resident that reports "3" for half a second while it processes each
// request it takes up: each handover keeps its turn through the processing,
// so the next controller finds "2" and hands its own request over. Every
// request is taken up intact: no "already running" box, no start.
TEST_F(RaceTest, FourControllersAtOnceAgainstAResidentThatProcessesEachRequest) {
  const CrowdFigures f =
      RaceControllersAgainstTheResident(work_.path(), 4, TheCounts().processing_races,
                                        milliseconds(5), kRoundBound, milliseconds(500));
  EXPECT_EQ(f.intact, f.tried) << "a request was answered by a box or a start";
}

// ---------------------------------------------------------------------------
// Queues: waiters keep their place while the queue moves.

// A resident that looks every 2 s: each handover waits up to 2 s for its
// take-up, so the last of six waits about 10 s, longer than a single holder
// may keep the lock, yet every holder keeps its own time. Every request is
// taken up intact: no box, no start.
TEST_F(RaceTest, QueueOfSixControllersAgainstAResidentThatLooksEvery2s) {
  const CrowdFigures f = RaceControllersAgainstTheResident(
      work_.path(), 6, TheCounts().six_controller_races, milliseconds(2000), milliseconds(90000));
  EXPECT_EQ(f.intact, f.tried) << "a request was answered by a box or a start";
}

// ---------------------------------------------------------------------------
// Starts: controllers at once while the main application is not running (code
// "1"). Dravenel.exe is the resident stand-in as a launcher that ends at once
// (resident_app.cpp); the application it starts reports "3" 300 ms later,
// while it handles the request it was started with, and then what the case
// asks. The controller that reads "1" starts it with its own request on the
// command line and keeps its turn until the application is ready for
// requests, so the others read what the application reports then.

// The started application, as the launcher mode's variable gives it.
struct MainApp {
  int running_ms;         // how long it reports "3"
  bool resident;          // then "2" and takes requests up; or "1", and it ends
  int processing_ms = 0;  // "3" after each take-up, for this long
};

// The rounds of one case and what was seen of them.
struct StartRounds {
  std::vector<CrowdRound> done;
  CrowdFigures figures;
  int boxes = 0;   // message boxes shown, all rounds
  int starts = 0;  // starts of the main application, all rounds
};

// Runs rounds of n controllers started at the same moment while the main
// application is not running, each with its own valid request, answering
// every box, and ends the application after each round. Prints the figures
// (rounds, tried, intact, mixed, lost, boxes, starts, time) and checks that
// no request went astray.
StartRounds RaceControllersWhileNotRunning(const std::string& dir, int controllers, int rounds,
                                           const MainApp& app, milliseconds round_bound) {
  StartRounds out;
  const std::string log_path = dir + "\\main_app.log";
  const std::string settings = log_path + "|600000|5|300|" + std::to_string(app.running_ms) +
                               (app.resident ? "|2|" : "|1|") +
                               std::to_string(app.processing_ms);
  EXPECT_TRUE(e2e::CopyTo(ResidentExe(), dir + "\\Dravenel.exe"));
  EXPECT_TRUE(SetEnvironmentVariableA("DRVN_RESIDENT_AS_MAIN_APP", settings.c_str()));
  milliseconds slowest{0};
  const auto start = Clock::now();
  for (int n = 0; n < rounds && !::testing::Test::HasFatalFailure(); ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    if (!e2e::reg::DeleteTree(e2e::reg::kNode) ||
        !e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) {
      ADD_FAILURE() << "cannot stage code \"1\"";
      break;
    }
    const ResidentLog before = ParseResidentLog(e2e::ReadFileBytes(log_path).value_or(""));
    CrowdRound round = NewRound(n, controllers);
    slowest = std::max(slowest, RunRound(dir, round, round_bound));
    // A request still pending is taken up by a resident application, which
    // logs it before it sets "2".
    if (app.resident && RockData() == "1") WaitRockData("2", milliseconds(10000));
    const ResidentLog log = ParseResidentLog(e2e::ReadFileBytes(log_path).value_or(""));
    EXPECT_TRUE(log.well_formed);
    round.arrived.assign(
        log.requests.begin() + std::min(before.requests.size(), log.requests.size()),
        log.requests.end());
    for (size_t i = std::min(before.starts.size(), log.starts.size()); i < log.starts.size(); ++i)
      round.started_tails.push_back(e2e::CommandLineTail(log.starts[i]));
    out.starts += static_cast<int>(round.started_tails.size());
    for (const std::string& box : round.box) out.boxes += box.empty() ? 0 : 1;
    out.done.push_back(round);
    // An application still running is released; it ends with "1".
    if (RockData() != "1") {
      EXPECT_TRUE(e2e::reg::SetString(e2e::reg::kNode, "rockdata", "4"));
      EXPECT_TRUE(WaitRockData("1", milliseconds(10000))) << "the application did not end";
    }
    std::this_thread::sleep_for(milliseconds(200));  // lets it exit
  }
  SetEnvironmentVariableA("DRVN_RESIDENT_AS_MAIN_APP", nullptr);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Every tail names its round, so the starts of all rounds can be searched.
  const std::vector<CrowdRound>& done = out.done;
  out.figures = ReportCrowdRounds(controllers, done, [&](const std::string& tail) {
    int count = 0;
    for (const CrowdRound& r : done)
      count += static_cast<int>(std::count(r.started_tails.begin(), r.started_tails.end(), tail));
    return count;
  });
  const CrowdFigures& f = out.figures;
  std::printf(
      "rounds %zu, tried %d, intact %d, mixed %d, lost %d, boxes %d, starts %d; %.1f s in all, "
      "%.1f s a round; slowest run %lld ms\n",
      done.size(), f.tried, f.intact, f.mixed, f.lost, out.boxes, out.starts, seconds,
      done.empty() ? 0.0 : seconds / done.size(), static_cast<long long>(slowest.count()));
  ExpectNothingAstray(f);
  return out;
}

// The application reports "3", and "2" a second later, and then "3" for half
// a second while it processes each request it takes up. Every round delivers
// all four requests: one by the start's command line, the three others handed
// over once it reports "2" and taken up intact. No box.
TEST_F(RaceTest, QueueOfFourControllersWhileTheMainApplicationIsNotRunning) {
  const int rounds = TheCounts().cold_start_races;
  const StartRounds r = RaceControllersWhileNotRunning(work_.path(), 4, rounds,
                                                       MainApp{1000, true, 500}, milliseconds(60000));
  ASSERT_EQ(r.done.size(), static_cast<size_t>(rounds));
  EXPECT_EQ(r.starts, rounds) << "starts of the main application";
  EXPECT_EQ(r.figures.by_start, rounds) << "runs whose own request the start carried";
  EXPECT_EQ(r.figures.intact, 3 * rounds) << "requests handed over and taken up intact";
  EXPECT_EQ(r.boxes, 0) << "a waiter did not wait for the start's turn to end";
}

// The application runs without residency: "3" for a second, then "1" as it
// ends. The second controller waits for the end, reads "1" and starts it
// again with its own request: two starts a round, each with its request,
// nothing taken up from the record, no box.
TEST_F(RaceTest, StartOfAnApplicationWithoutResidencyIsFollowedByTheNextStart) {
  const int rounds = TheCounts().no_residency_races;
  const StartRounds r = RaceControllersWhileNotRunning(work_.path(), 2, rounds,
                                                       MainApp{1000, false}, milliseconds(60000));
  ASSERT_EQ(r.done.size(), static_cast<size_t>(rounds));
  EXPECT_EQ(r.starts, 2 * rounds) << "starts of the main application";
  EXPECT_EQ(r.figures.by_start, 2 * rounds) << "runs whose own request a start carried";
  EXPECT_EQ(r.boxes, 0) << "the second run read the first one's \"3\"";
  for (const CrowdRound& round : r.done)
    EXPECT_TRUE(round.arrived.empty()) << "a request was taken up from the record";
}

// The application reports "3" for 20 s, as while its window is open. The
// starter keeps its turn for at most 5 s after the first "3" and ends without
// a box; the waiters then read "3" and show the "already running" box, within
// seconds of the first "3", not after the start's bound. No run ends before
// the hold; each ends within the hold plus kProcessMargin (the launcher's
// start-up of 300 ms, process starts and the boxes under emulation).
TEST_F(RaceTest, StartFollowedByALongProcessingLetsTheWaitersRefuseSoon) {
  constexpr milliseconds kProcessMargin{10000};
  const milliseconds hold(drvn::kProcessingHoldMs);
  const milliseconds latest = hold + kProcessMargin;
  static_assert(drvn::kProcessingHoldMs + 10000 < drvn::kStartAnswerBoundMs);
  const int rounds = TheCounts().long_processing_races;
  const StartRounds r =
      RaceControllersWhileNotRunning(work_.path(), 4, rounds, MainApp{20000, true}, milliseconds(40000));
  ASSERT_EQ(r.done.size(), static_cast<size_t>(rounds));
  EXPECT_EQ(r.starts, rounds) << "starts of the main application";
  EXPECT_EQ(r.figures.by_start, rounds);
  EXPECT_EQ(r.figures.by_message, 3 * rounds);
  milliseconds earliest = milliseconds::max(), slowest{0};
  for (const CrowdRound& round : r.done) {
    for (size_t i = 0; i < round.box.size(); ++i) {
      SCOPED_TRACE("controller " + std::to_string(i));
      const bool started =
          std::count(round.started_tails.begin(), round.started_tails.end(), round.tail[i]) > 0;
      EXPECT_EQ(round.box[i], started ? "" : "already running");
      EXPECT_GE(round.elapsed[i], hold) << "ended before the starter's hold";
      EXPECT_LE(round.elapsed[i], latest) << "ended later than the hold allows";
      earliest = std::min(earliest, round.elapsed[i]);
      slowest = std::max(slowest, round.elapsed[i]);
    }
  }
  std::printf(
      "runs ended from %lld to %lld ms after their common start (hold %lld ms, latest %lld ms)\n",
      static_cast<long long>(earliest.count()), static_cast<long long>(slowest.count()),
      static_cast<long long>(hold.count()), static_cast<long long>(latest.count()));
}

// A holder that never lets go (it announced the short hold, as a controller
// does on taking the lock, and then hangs): controllers wait for its time and
// the margin, then go on without the lock as before. Each ends within that
// bound and shows the warning for code "3".
TEST_F(RaceTest, QueueBehindAHolderThatNeverEnds) {
  ASSERT_TRUE(e2e::reg::SetString(e2e::reg::kNode, "rockdata", "3"));
  drvn::Win32Platform holder_platform;
  drvn::RecordTurn holder(holder_platform);
  EXPECT_EQ(holder.Take(), drvn::TurnTaken::kHeld);
  ASSERT_TRUE(holder.held());
  const auto taken = Clock::now();
  CrowdRound round = NewRound(0, 4);
  const milliseconds bound(drvn::kShortHoldMs + drvn::kOverrunMarginMs);
  std::vector<std::pair<std::string, std::string>> runs;
  for (const std::string& tail : round.tail) runs.emplace_back(ControllerExe(), tail);
  std::vector<e2e::Process> crowd = StartTogether(runs, work_.path());
  std::vector<e2e::Process*> watched;
  for (e2e::Process& process : crowd) watched.push_back(&process);
  const std::vector<Watched> seen = WatchAll(watched, bound + milliseconds(30000));
  const auto ended = std::chrono::duration_cast<milliseconds>(Clock::now() - taken);
  EXPECT_TRUE(holder.held());
  milliseconds slowest{0};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("controller " + std::to_string(i));
    EXPECT_EQ(seen[i].exit_code, std::optional<DWORD>(0));
    EXPECT_EQ(seen[i].boxes, std::vector<std::string>{kAlreadyRunning});
    slowest = std::max(slowest, seen[i].elapsed);
  }
  // The boxes are answered as they come, so each run ends soon after its wait.
  EXPECT_GE(ended, bound - milliseconds(500)) << "a controller gave up before the holder's time";
  EXPECT_LE(ended, bound + milliseconds(20000)) << "longer than the bound and process starts";
  std::printf(
      "four controllers behind a hung holder: all ended %lld ms after it took the lock "
      "(bound %lld ms); slowest run %lld ms\n",
      static_cast<long long>(ended.count()), static_cast<long long>(bound.count()),
      static_cast<long long>(slowest.count()));
}

// ---------------------------------------------------------------------------
// The board of the turns as the programs may find it.

constexpr char kBoardsKey[] = "Software\\Dravenel\\DrvnTools\\Turn";

// A copy of the programs' key, exported and imported again (with regedit, a
// migration tool), turns the boards' key into a lasting one, and a board in
// it outlives the restart whose clock it counts in. Such a board, here one
// of this very boot and logon announcing an end an hour ahead, is no
// holder's: the first controller starts the application at once, not after
// the minute that a start would be honoured for.
TEST_F(RaceTest, StartBehindALastingBoardAnHourAheadIsAtOnce) {
  {
    drvn::Win32Platform writer;  // a board as the programs write it
    ASSERT_EQ(writer.WaitForLock(drvn::kRecordTurnLockName, 5000), drvn::LockWait::kAcquired);
    writer.WriteLockBoard(drvn::LockBoard{7, e2e::AwakeMilliseconds() + 3600000});
    writer.ReleaseLock();
  }
  const std::map<std::string, e2e::reg::RawValue> boards = e2e::reg::Values(kBoardsKey);
  ASSERT_FALSE(boards.empty()) << "no board written";
  ASSERT_TRUE(e2e::reg::DeleteTree(kBoardsKey));
  for (const auto& [name, board] : boards)  // made anew, lasting
    ASSERT_TRUE(e2e::reg::SetRaw(kBoardsKey, name, board.type, board.bytes));
  ASSERT_TRUE(e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1"));
  StartsLog starts(work_.path());
  ASSERT_TRUE(starts.ok());

  const auto began = Clock::now();
  e2e::Process controller = e2e::Start(ControllerExe(), "", work_.path());
  ASSERT_TRUE(controller) << "cannot start the controller";
  const size_t started = e2e::WaitStandInLog(work_.path() + "\\starts.log", 1,
                                             milliseconds(drvn::kStartAnswerBoundMs)).size();
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
  EXPECT_EQ(started, 1u) << "the application was not started";
  // Well within the minute that an honoured board would cost; what is left
  // is the starts of two processes under emulation.
  EXPECT_LT(waited, milliseconds(20000)) << "the board was honoured";
  ASSERT_TRUE(e2e::reg::SetString(e2e::reg::kNode, "rockdata", "2"));  // the answer
  const std::vector<Watched> seen = WatchAll({&controller}, milliseconds(20000));
  EXPECT_EQ(seen[0].exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(seen[0].boxes, std::vector<std::string>{});
  std::printf("started %lld ms after the controller behind a lasting board an hour ahead\n",
              static_cast<long long>(waited.count()));
}

// A boards' key that refuses us (its access list changed by a tool, or made
// by an administrator's program) does not switch a working lock off: two
// controllers at once take turns at it as ever, each within a round's
// bound, not after the 68 s that waiting by no board for a lock nobody can
// see would cost, and no request mixes or is lost.
TEST_F(RaceTest, TwoControllersAtOnceWithTheBoardsKeyRefused) {
  {
    drvn::Win32Platform maker;  // makes the boards' key
    ASSERT_EQ(maker.WaitForLock(drvn::kRecordTurnLockName, 5000), drvn::LockWait::kAcquired);
  }
  const e2e::reg::ReadOnlyGuard refused(kBoardsKey);
  ASSERT_TRUE(refused.ok());
  RaceControllersAgainstTheResident(work_.path(), 2, 3, milliseconds(5), kRoundBound);
}

}  // namespace
}  // namespace load
