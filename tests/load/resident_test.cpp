// The resident stand-in's own life, and the utility's Force release against a
// running one: the stand-in ends, and the next controller run starts the
// main application again.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace load
