// A controller killed while it waits for the main application that it
// started, and the controller after it.
//
// The killed starter's announcement (the start's turn of 60 s) outlives it on
// the lock's board. The next controller honours it, whether it makes the lock
// anew (nobody else had it open, so it went with the killed process) or finds
// it abandoned (it was already waiting for it): it waits while the code is the
// pending "1", then while the application reports "3", reads "2" and hands
// its request over. The application is slow to start, longer than any short
// turn and its margin: a next controller that took the pending "1" for "not
// running" would start a second copy. The next controller's run had trouble
// that nobody saw: its block is in the diagnostic record with the record
// switched off, and says what it honoured.
#include <gtest/gtest.h>
#include <windows.h>
// Needs <windows.h> first.
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/record_turn.h"
#include "common/turn_ends.h"
#include "tests/load/load_support.h"

namespace load {
namespace {

using Clock = std::chrono::steady_clock;

// The main application's start-up before its first answer ("3", then "2"
// kRunning later): longer than a short turn and the overrun margin, within
// the start's bound with room for process starts under emulation.
constexpr milliseconds kStartUp{10000};
constexpr milliseconds kRunning{300};
static_assert(kStartUp > milliseconds(drvn::kShortHoldMs + drvn::kOverrunMarginMs));
static_assert(kStartUp + milliseconds(20000) < milliseconds(drvn::kStartAnswerBoundMs));

// The diagnostic record of the user as this process, and so each controller
// it starts, sees it; the switch that would keep every run.
std::string RecordPath() {
  char folder[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", folder, sizeof(folder));
  if (n == 0 || n >= sizeof(folder)) {
    if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
      return "";
  }
  return std::string(folder) + "\\Dravenel\\Logs\\launch.log";
}
constexpr char kToolsKey[] = "Software\\Dravenel\\DrvnTools";
constexpr char kSwitchValue[] = "DiagnosticRecord";

// The block of process pid in the record, from its header to its empty line;
// empty when there is none.
std::string BlockOf(const std::string& record, DWORD pid) {
  const std::string header = "==== DrvnController 0.0.4.0, process " + std::to_string(pid) + ",";
  const size_t from = record.find(header);
  if (from == std::string::npos) return "";
  const size_t end = record.find("\r\n\r\n", from);
  return record.substr(from, end == std::string::npos ? end : end + 4 - from);
}

struct KilledStarterCase {
  const char* name;
  // The next controller is started before the kill and waits for the lock;
  // else it is started once the lock has gone with the killed controller.
  bool next_already_waits;
};

void PrintTo(const KilledStarterCase& c, std::ostream* os) { *os << c.name; }

const KilledStarterCase kKilledStarterCases[] = {
    {"LockMadeAnew", false},
    {"LockFoundAbandoned", true},
};

class KilledStarterTest : public ::testing::TestWithParam<KilledStarterCase> {
 protected:
  // The application is not running ("1"). Dravenel.exe is the resident
  // stand-in as a launcher (resident_app.cpp); the application it starts
  // sets "3" after kStartUp, "2" kRunning later, and then takes requests up.
  void SetUp() override {
    ASSERT_TRUE(e2e::reg::DeleteTree(e2e::reg::kNode));
    ASSERT_TRUE(e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1"));
    ASSERT_TRUE(e2e::CopyTo(ResidentExe(), work_.path() + "\\Dravenel.exe"));
    const std::string settings = log_path_ + "|120000|5|" + std::to_string(kStartUp.count()) + "|" +
                                 std::to_string(kRunning.count()) + "|2";
    ASSERT_TRUE(SetEnvironmentVariableA("DRVN_RESIDENT_AS_MAIN_APP", settings.c_str()));
    // The record off, as for a user who never switched it, and empty.
    const e2e::reg::Key tools = e2e::reg::Open(kToolsKey, KEY_SET_VALUE);
    if (tools) RegDeleteValueA(tools.get(), kSwitchValue);
    ASSERT_FALSE(record_path_.empty()) << "no %LOCALAPPDATA%";
    DeleteFileA(record_path_.c_str());
  }

  // Each started application is released once it is resident, and ends with
  // "1"; a second copy (a failed case) still starting is waited for, so that
  // it cannot answer in the next case.
  void TearDown() override {
    SetEnvironmentVariableA("DRVN_RESIDENT_AS_MAIN_APP", nullptr);
    for (size_t started = Log().starts.size(); started > 0; --started) {
      if (!WaitRockData("2", kStartUp + milliseconds(10000))) break;
      e2e::reg::SetString(e2e::reg::kNode, "rockdata", "4");
      EXPECT_TRUE(WaitRockData("1", milliseconds(10000))) << "the application did not end";
      std::this_thread::sleep_for(milliseconds(200));  // lets it exit
    }
    e2e::reg::DeleteTree(e2e::reg::kNode);
    DeleteFileA(record_path_.c_str());
  }

  ResidentLog Log() const { return ParseResidentLog(e2e::ReadFileBytes(log_path_).value_or("")); }

  e2e::TempDir work_;
  const std::string log_path_ = work_.path() + "\\main_app.log";
  const std::string record_path_ = RecordPath();
};

TEST_P(KilledStarterTest, TheNextControllerLetsTheStartFinishAndHandsItsRequestOver) {
  const std::string first_tail = "1 http://h/first/0 C:\\f\\first.dat";
  const std::string next_tail = "2 http://h/next/0 C:\\n\\next.dat";
  const TakenRequest next_request{"2", "http://h/next/0", "next.dat"};
  const std::string lock = drvn::kRecordTurnLockName;

  e2e::Process first = e2e::Start(ControllerExe(), first_tail, work_.path());
  ASSERT_TRUE(first) << "cannot start the controller";
  // The shell has started the application: its launcher has logged the start.
  ASSERT_TRUE(e2e::PollFor(milliseconds(15000), [&] { return !Log().starts.empty(); }))
      << "the application was not started; " << DescribeRecord();
  ASSERT_TRUE(first.Running()) << "the starter no longer waits for the application's answer";
  ASSERT_EQ(RockData(), "1") << "the application answered before the kill";

  e2e::Process next;
  const auto start_next = [&] {
    next = e2e::Start(ControllerExe(), next_tail, work_.path());
    ASSERT_TRUE(next) << "cannot start the controller";
  };
  if (GetParam().next_already_waits) {
    ASSERT_NO_FATAL_FAILURE(start_next());
    ASSERT_TRUE(e2e::PollFor(milliseconds(15000), [&] { return e2e::MutexHandles(lock) == 2ul; }))
        << "the next controller does not wait for the lock beside the starter";
  }
  // The starter writes nothing more while it waits for the answer.
  const std::optional<e2e::TurnBoard> claim = e2e::ReadTurnBoard(lock);
  ASSERT_TRUE(claim) << "no board";
  ASSERT_GT(claim->deadline_ms, e2e::AwakeMilliseconds() + 30000)
      << "the board does not hold the start's turn";
  first.Kill();
  ASSERT_EQ(first.Wait(milliseconds(0)), std::optional<DWORD>(0xDEAD))
      << "the starter was not killed";
  const auto killed = Clock::now();
  if (!GetParam().next_already_waits) {
    ASSERT_TRUE(e2e::PollFor(milliseconds(5000), [&] { return e2e::MutexHandles(lock) == 0ul; }))
        << "the lock outlived the killed starter: something else keeps it open";
    ASSERT_NO_FATAL_FAILURE(start_next());
  }

  const std::vector<Watched> seen = WatchAll({&next}, kStartUp + milliseconds(40000));
  const auto ended = std::chrono::duration_cast<milliseconds>(Clock::now() - killed);
  EXPECT_EQ(seen[0].exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(seen[0].boxes, std::vector<std::string>{}) << "no box: the request is handed over";
  // A request handed over is logged before the application sets "2" again.
  EXPECT_TRUE(WaitRockData("2", milliseconds(10000))) << DescribeRecord();
  const ResidentLog log = Log();
  EXPECT_TRUE(log.well_formed);
  std::vector<std::string> started, taken;
  for (const std::string& command_line : log.starts)
    started.push_back(e2e::CommandLineTail(command_line));
  for (const TakenRequest& request : log.requests) taken.push_back(FormatRequest(request));
  EXPECT_EQ(started, std::vector<std::string>{first_tail})
      << "the application must be started once, by the killed starter";
  EXPECT_EQ(taken, std::vector<std::string>{FormatRequest(next_request)})
      << "the next controller's request must be taken up once, intact";
  std::printf("the next controller ended %lld ms after the kill\n",
              static_cast<long long>(ended.count()));

  // The killed starter left no block; the next one's is kept with the record
  // off and tells what it honoured.
  const std::string record = e2e::ReadFileBytes(record_path_).value_or("");
  const std::string block = BlockOf(record, next.pid());
  ASSERT_FALSE(block.empty()) << "no block of the next controller in " << record_path_ << ":\n"
                              << record;
  EXPECT_EQ(BlockOf(record, first.pid()), "") << "the killed starter kept a block";
  EXPECT_NE(block.find(" ended within its turn: honouring its "), std::string::npos) << block;
  EXPECT_NE(block.find("| wait for the ended holder's request: the code left \"1\" after "),
            std::string::npos)
      << block;
  if (GetParam().next_already_waits) {
    EXPECT_NE(block.find(", its last holder ended without releasing it\r\n"), std::string::npos)
        << block;
  }
  EXPECT_NE(block.find("| end: exit code 0\r\n\r\n"), std::string::npos) << block;
  std::printf("the next controller's block:\n%s", block.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledStarterTest, ::testing::ValuesIn(kKilledStarterCases),
                         [](const ::testing::TestParamInfo<KilledStarterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace load
