// The resident stand-in's own life, and the utility's Force release against a
// running one: the stand-in ends, and the next controller run starts the
// main application again. Also the controllers' turns where no resident takes
// a request up, and where their lock is held by someone else.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/expected_texts.h"
#include "tests/load/load_support.h"
#include "utility/main.h"

namespace load {
namespace {

// The texts the programs show.
using e2e::text::kConfirmRelease;
using e2e::text::kLabelResident;
using e2e::text::kReleased;
using e2e::text::kUtilityTitle;

using Clock = std::chrono::steady_clock;

// The controllers' lock, named independently of the program's constant.
constexpr char kTurnLock[] = "Local\\DrvnControllerLaunchRequestHandover";
// How long a controller waits for a take-up, and for a lock whose holder
// announced nothing (the margin past an announced time), as documented.
constexpr milliseconds kTakeUpBound{5000};
constexpr milliseconds kLockWait{3000};
// Room for process starts and registry calls under emulation.
constexpr milliseconds kSlack{6000};

// The request values and code as stored.
std::string StoredRecord() {
  std::string out;
  for (const char* name : {"execno", "paramurl", "localcachename", "rockdata"}) {
    out.append(name).append("=").append(
        e2e::reg::ReadText(e2e::reg::kNode, name).value_or("(missing)"));
    out.append(" ");
  }
  return out;
}

class ResidentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(e2e::reg::DeleteTree(e2e::reg::kNode)); }
  void TearDown() override { e2e::reg::DeleteTree(e2e::reg::kNode); }
  e2e::TempDir work_;
};

TEST_F(ResidentTest, EndsAfterIdleTimeOutLeavingEnded) {
  Resident resident(work_.path(), milliseconds(300));
  ASSERT_TRUE(resident.ok());
  EXPECT_EQ(resident.process().Wait(), std::optional<DWORD>(0));
  EXPECT_EQ(resident.Log().end_reason, kEndIdle);
  EXPECT_EQ(RockData(), "1");
}

TEST_F(ResidentTest, ForceReleaseEndsItAndTheNextRunStartsTheProgram) {
  Resident resident(work_.path(), milliseconds(600000));
  ASSERT_TRUE(resident.ok());

  e2e::Process utility = e2e::Start(UtilityExe(), "", work_.path());
  ASSERT_TRUE(utility);
  HWND window = e2e::FindTopWindow(utility.pid(), "TMainWindow", kUtilityTitle);
  ASSERT_NE(window, nullptr) << "no utility window";
  EXPECT_EQ(e2e::WindowText(GetDlgItem(window, drvn::kIdLabelState)), kLabelResident);
  HWND release = GetDlgItem(window, drvn::kIdEscStation);
  ASSERT_TRUE(e2e::IsEnabled(release));
  ASSERT_TRUE(e2e::ClickButton(release));

  HWND confirm = e2e::WaitMessageBox(utility.pid(), kUtilityTitle);
  ASSERT_NE(confirm, nullptr) << "no confirmation";
  EXPECT_EQ(e2e::WindowText(GetDlgItem(confirm, 0xFFFF)), kConfirmRelease);
  EXPECT_TRUE(resident.process().Running()) << "ended before the answer";
  ASSERT_TRUE(e2e::PressBoxButton(confirm, IDYES));
  ASSERT_TRUE(e2e::WaitClosed(confirm));

  HWND report = e2e::WaitMessageBox(utility.pid(), kUtilityTitle);
  ASSERT_NE(report, nullptr) << "no report";
  EXPECT_EQ(e2e::WindowText(GetDlgItem(report, 0xFFFF)), kReleased);
  ASSERT_TRUE(e2e::PressBoxButton(report, IDOK));
  EXPECT_EQ(utility.Wait(), std::optional<DWORD>(0));

  EXPECT_EQ(resident.process().Wait(), std::optional<DWORD>(0)) << "the resident did not end";
  EXPECT_EQ(resident.Log().end_reason, kEndReleased);
  EXPECT_TRUE(resident.Log().requests.empty());
  EXPECT_EQ(RockData(), "1");

  // Ended completely: the next run starts the program from its directory.
  const std::string starts_log = work_.path() + "\\starts.log";
  ASSERT_TRUE(SetEnvironmentVariableA(e2e::kStandInLogVariable, starts_log.c_str()));
  ASSERT_TRUE(e2e::CopyTo(StandInExe(), work_.path() + "\\Dravenel.exe"));
  e2e::Process controller =
      e2e::Start(ControllerExe(), "1 http://h/next C:\\c\\n.dat", work_.path());
  ASSERT_TRUE(controller);
  const Watched seen = WatchAll({&controller}, milliseconds(15000))[0];
  SetEnvironmentVariableA(e2e::kStandInLogVariable, nullptr);
  EXPECT_EQ(seen.exit_code, std::optional<DWORD>(0));
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  const auto starts = e2e::WaitStandInLog(starts_log, 1);
  ASSERT_EQ(starts.size(), 1u) << "the program was not started";
  EXPECT_EQ(e2e::CommandLineTail(starts[0].command_line), "1 http://h/next C:\\c\\n.dat");
  EXPECT_EQ(starts[0].current_dir, work_.path());
}

// Nobody takes the request up: the controller that wrote it keeps its turn
// until its bound, then ends without a message, leaving the request with code
// "1". The other, started at the same moment, gets its turn after that, reads
// "1" and starts the program, as the dispatch says.
TEST_F(ResidentTest, UntakenRequestEndsAtItsBoundAndTheNextRunStartsTheProgram) {
  ASSERT_TRUE(StageResidentWaiting());
  const std::string starts_log = work_.path() + "\\starts.log";
  ASSERT_TRUE(SetEnvironmentVariableA(e2e::kStandInLogVariable, starts_log.c_str()));
  ASSERT_TRUE(e2e::CopyTo(StandInExe(), work_.path() + "\\Dravenel.exe"));
  const std::string tails[2] = {"1 http://h/a/untaken C:\\c\\a.dat",
                                "2 http://h/b/untaken C:\\c\\b.dat"};
  std::vector<e2e::Process> pair =
      StartTogether({{ControllerExe(), tails[0]}, {ControllerExe(), tails[1]}}, work_.path());
  ASSERT_TRUE(pair[0] && pair[1]);
  const std::vector<Watched> seen =
      WatchAll({&pair[0], &pair[1]}, kTakeUpBound + kLockWait + kSlack);
  const auto starts = e2e::WaitStandInLog(starts_log, 1);
  SetEnvironmentVariableA(e2e::kStandInLogVariable, nullptr);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].exit_code, std::optional<DWORD>(0)) << i;
    EXPECT_TRUE(seen[i].boxes.empty()) << i << ": " << seen[i].boxes.front();
  }
  ASSERT_EQ(starts.size(), 1u) << "exactly one run starts the program";
  const std::string started = e2e::CommandLineTail(starts[0].command_line);
  const int handed = started == tails[0] ? 1 : 0;  // the other one handed its request over
  EXPECT_EQ(started, tails[1 - handed]);

  const std::string ids[2] = {"a", "b"};
  EXPECT_EQ(StoredRecord(), "execno=" + std::to_string(1 + handed) + " paramurl=http:\\\\h\\" +
                                ids[handed] + "\\untaken localcachename=" + ids[handed] +
                                ".dat rockdata=1 ");
  // The handover waited for a take-up until its bound, and no longer.
  EXPECT_GE(seen[handed].elapsed, kTakeUpBound);
  EXPECT_LE(seen[handed].elapsed, kTakeUpBound + kSlack);
  EXPECT_GE(seen[1 - handed].elapsed, seen[handed].elapsed - milliseconds(500))
      << "the second run did not wait for its turn";
}

// The lock stays held by another process that announced nothing on the
// lock's board: the controller waits the margin, then goes on without it as
// it did before there was one, and hands its request over without a message.
TEST_F(ResidentTest, LockHeldElsewhereDelaysTheRunThenItGoesOn) {
  ASSERT_TRUE(StageResidentWaiting());
  e2e::Handle lock(CreateMutexA(nullptr, TRUE, kTurnLock));
  ASSERT_TRUE(lock) << "cannot create the lock";
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the lock was in use";

  e2e::Process controller =
      e2e::Start(ControllerExe(), "3 http://h/held C:\\c\\held.dat", work_.path());
  ASSERT_TRUE(controller);
  const Watched seen = WatchAll({&controller}, kLockWait + kTakeUpBound + kSlack)[0];
  ReleaseMutex(lock.get());

  EXPECT_EQ(seen.exit_code, std::optional<DWORD>(0));
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  EXPECT_GE(seen.elapsed, kLockWait) << "it did not wait for the lock";
  EXPECT_LT(seen.elapsed, kLockWait + kTakeUpBound) << "without the lock it waits for no take-up";
  EXPECT_EQ(StoredRecord(),
            "execno=3 paramurl=http:\\\\h\\held localcachename=held.dat rockdata=1 ");
}

}  // namespace
}  // namespace load
