// DrvnUtility end to end: the real program, started in a temporary working
// directory against the registry of the Wine prefix, driven through its
// buttons, keys and message boxes, and judged by what it shows, what it leaves
// in the registry and its exit code.
//
// Every command test first shows a state in which the command's button is
// enabled, then changes the registry underneath and presses the button: the
// commands must act on the registry as it is when they run, not on what the
// window showed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/platform_win.h"
#include "common/record_turn.h"
#include "tests/e2e/expected_texts.h"
#include "tests/e2e/test_programs.h"
#include "tests/e2e/ui_automation.h"
#include "tests/e2e/utility_fixture.h"
#include "tests/support/small_disk.h"
#include "utility/backup.h"
#include "utility/main.h"

namespace {

using namespace e2e::utility;
using e2e::Error;
using e2e::ExpectedBox;
using e2e::IconKind;
using e2e::Info;
using e2e::kOkOnly;
using e2e::kYesNo;
using e2e::MessageBoxInfo;
using e2e::milliseconds;
using e2e::PollFor;
using e2e::Process;
using e2e::Warning;
namespace reg = e2e::reg;

// The programs under test and the texts they show.
using e2e::StandInExe;
using e2e::UtilityExe;
using e2e::text::kAlreadyEnding;
using e2e::text::kAlreadyReleased;
using e2e::text::kDeleteCannotOpen;
using e2e::text::kDeleteCodeZero;
using e2e::text::kDeleted;
using e2e::text::kDeleteException;
using e2e::text::kDeleteFailed;
using e2e::text::kDeleteInvalidCode;
using e2e::text::kDeleteNoCode;
using e2e::text::kDeleteNoNode;
using e2e::text::kDeleteNotEnded;
using e2e::text::kGroupAtStart;
using e2e::text::kGroupHeading;
using e2e::text::kHelpMissing;
using e2e::text::kLabelEnded;
using e2e::text::kLabelEnding;
using e2e::text::kLabelNoData;
using e2e::text::kLabelResident;
using e2e::text::kLabelRunning;
using e2e::text::kLabelUnobtained;
using e2e::text::kNoticeText;
using e2e::text::kReleaseBadData;
using e2e::text::kReleased;
using e2e::text::kReleaseWhileRunning;
using e2e::text::kResetDone;
using e2e::text::kResetFailed;

// ---------------------------------------------------------------------------
// State display

struct StateCase {
  const char* name;
  NodeState node;
  const char* label;
  bool release, reset, del, forced;  // enabled?
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateDisplayTest : public UtilityTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateDisplayTest, ShowsTheStateAtStartAndEnablesTheFittingCommands) {
  const StateCase& c = GetParam();
  Scene scene(c.node);
  ASSERT_NO_FATAL_FAILURE(Launch());

  EXPECT_EQ(Caption(drvn::kIdLabelState), c.label);
  EXPECT_EQ(Caption(drvn::kIdGroupState), kGroupAtStart);
  EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdEscStation)), c.release);
  EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdResetRock)), c.reset);
  EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdDelReg)), c.del);
  EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdCompDelReg)), c.forced);
  for (int always : {int{drvn::kIdStateRenew}, int{drvn::kIdHelp}, IDCANCEL})
    EXPECT_TRUE(e2e::IsEnabled(Control(always))) << always;

  CancelAndExpectEnd();
}

const StateCase kStateCases[] = {
    {"NoNode", kNoNode, kLabelNoData, false, false, false, false},
    {"NoValue", kNoValue, kLabelUnobtained, false, true, false, true},
    {"Zero", Text("0"), kLabelUnobtained, false, true, false, true},
    {"Ended", Text("1"), kLabelEnded, false, false, true, true},
    {"Resident", Text("2"), kLabelResident, true, true, false, true},
    {"Running", Text("3"), kLabelRunning, false, true, false, true},
    {"Ending", Text("4"), kLabelEnding, false, true, false, true},
    {"LeadingZero", Text("01"), kLabelUnobtained, false, true, false, true},
    {"LeadingBlank", Text(" 1"), kLabelUnobtained, false, true, false, true},
    {"Empty", Text(""), kLabelUnobtained, false, true, false, true},
    {"Dword", kDword, kLabelUnobtained, false, true, false, true},
    // Reading goes through an open with full access too, which the node refuses.
    {"ReadOnlyNode", Text("2", Access::kReadOnly), kLabelUnobtained, false, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, StateDisplayTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The refresh suffix "【 hh:nn:ss 更新 】", the time within a few seconds of
// clicked (local time, seconds since midnight).
void ExpectRefreshCaption(const std::string& caption, int clicked) {
  const std::string close = " 更新 】";
  const std::string open = std::string(kGroupHeading) + "【 ";
  ASSERT_TRUE(caption.rfind(open, 0) == 0 && EndsWith(caption, close)) << caption;
  const std::string time = caption.substr(open.size(), caption.size() - open.size() - close.size());
  char separator[8] = {};
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, separator, sizeof(separator));
  const std::string sep = separator;
  ASSERT_EQ(time.size(), 6 + 2 * sep.size()) << time;
  ASSERT_EQ(time.substr(2, sep.size()), sep) << time;
  ASSERT_EQ(time.substr(4 + sep.size(), sep.size()), sep) << time;
  const std::string digits =
      time.substr(0, 2) + time.substr(2 + sep.size(), 2) + time.substr(4 + 2 * sep.size());
  ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << time;
  const int hours = std::stoi(digits.substr(0, 2)), minutes = std::stoi(digits.substr(2, 2)),
            seconds = std::stoi(digits.substr(4, 2));
  EXPECT_LT(hours, 24);
  EXPECT_LT(minutes, 60);
  EXPECT_LT(seconds, 60);
  int difference = (hours * 3600 + minutes * 60 + seconds - clicked + 86400) % 86400;
  if (difference > 43200) difference -= 86400;
  EXPECT_LE(std::abs(difference), 3) << time;
}

int SecondsOfDayNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
}

TEST_F(UtilityTest, RefreshShowsTheRegistryAsItIsNowWithTheTime) {
  Scene scene(Text("1"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_EQ(Caption(drvn::kIdLabelState), kLabelEnded);

  ASSERT_TRUE(reg::SetString(kNode, "rockdata", "2"));
  int clicked = SecondsOfDayNow();
  ASSERT_NO_FATAL_FAILURE(Click(drvn::kIdStateRenew));
  EXPECT_TRUE(PollFor(e2e::kDefaultWait, [&] {
    return Caption(drvn::kIdLabelState) == kLabelResident;
  })) << Caption(drvn::kIdLabelState);
  ExpectRefreshCaption(Caption(drvn::kIdGroupState), clicked);
  EXPECT_TRUE(e2e::IsEnabled(Control(drvn::kIdEscStation)));
  EXPECT_TRUE(e2e::IsEnabled(Control(drvn::kIdResetRock)));
  EXPECT_FALSE(e2e::IsEnabled(Control(drvn::kIdDelReg)));
  EXPECT_TRUE(e2e::IsEnabled(Control(drvn::kIdCompDelReg)));

  ASSERT_TRUE(reg::DeleteTree(kNode));
  clicked = SecondsOfDayNow();
  ASSERT_NO_FATAL_FAILURE(Click(drvn::kIdStateRenew));
  EXPECT_TRUE(PollFor(e2e::kDefaultWait, [&] {
    return Caption(drvn::kIdLabelState) == kLabelNoData;
  })) << Caption(drvn::kIdLabelState);
  ExpectRefreshCaption(Caption(drvn::kIdGroupState), clicked);
  for (int id : {int{drvn::kIdEscStation}, int{drvn::kIdResetRock}, int{drvn::kIdDelReg},
                 int{drvn::kIdCompDelReg}})
    EXPECT_FALSE(e2e::IsEnabled(Control(id))) << id;

  ExpectNoBox();
  EXPECT_EQ(CodeNow(), "no node") << "Refresh must not create the node";
  CancelAndExpectEnd();
}

// ---------------------------------------------------------------------------
// The four registry commands (utility_fixture.h)

// What became of the node apart from rockdata.
enum class Rest {
  kKept,    // every other value and subkey as staged (or still no node)
  kGone,    // the node is deleted, its parent is not
  kPartly,  // the node still exists, emptied in part: the subkeys before the failure are gone
};

struct CommandCase {
  const char* name;
  const Command* command;
  NodeState node;  // staged after the window has shown the enabling state
  ExpectedBox outcome;
  // CodeNow() while the outcome box is open and after the program has ended;
  // nullptr where a failed deletion may or may not have removed rockdata.
  const char* code_while_box;
  const char* code_after;
  Rest rest;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTest : public UtilityTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, AnsweredYesReportsTheOutcomeActsAndCloses) {
  const CommandCase& c = GetParam();
  std::optional<Scene> scene;
  scene.emplace(c.command->enabling);
  ASSERT_NO_FATAL_FAILURE(Launch());
  scene.reset();
  scene.emplace(c.node);
  const Tree before = Snapshot();

  ASSERT_NO_FATAL_FAILURE(Click(c.command->id));
  HWND confirmation = ExpectBox(Warning(c.command->confirmation), kYesNo);
  ASSERT_NO_FATAL_FAILURE(Answer(confirmation, IDYES));
  HWND outcome = ExpectBox(c.outcome, kOkOnly);
  if (c.code_while_box) {
    EXPECT_EQ(CodeNow(), c.code_while_box);
  }
  ASSERT_NO_FATAL_FAILURE(Answer(outcome, IDOK));
  ExpectEndsWithZero();

  if (c.code_after) {
    EXPECT_EQ(CodeNow(), c.code_after);
  }
  // A copy is kept where, and only where, the node was going to be deleted.
  if (c.rest == Rest::kKept) {
    EXPECT_TRUE(app_data_.NoCopy());
  } else {
    EXPECT_EQ(app_data_.Files().size(), 1u);
  }
  switch (c.rest) {
    case Rest::kKept:
      EXPECT_EQ(WithoutCode(Snapshot()), WithoutCode(before));
      break;
    case Rest::kGone:
      EXPECT_FALSE(reg::KeyExists(kNode));
      EXPECT_TRUE(reg::KeyExists(kNodeParent)) << "only the node may be deleted";
      break;
    case Rest::kPartly:
      EXPECT_TRUE(reg::KeyExists(kNode));
      EXPECT_FALSE(reg::KeyExists(std::string(kNode) + "\\history"))
          << "a subkey removed before the failure is back";
      EXPECT_TRUE(reg::KeyExists(std::string(kNode) + "\\stocklist"))
          << "the deletion went on after its failure";
      break;
  }
}

std::string CaseName(const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; }

const CommandCase kReleaseCases[] = {
    {"Resident", &kRelease, Text("2"), Info(kReleased), "sz:4", "sz:4", Rest::kKept},
    {"Ended", &kRelease, Text("1"), Info(kAlreadyReleased), "sz:1", "sz:1", Rest::kKept},
    {"Running", &kRelease, Text("3"), Info(kReleaseWhileRunning), "sz:3", "sz:3", Rest::kKept},
    {"Ending", &kRelease, Text("4"), Info(kAlreadyEnding), "sz:4", "sz:4", Rest::kKept},
    // The reset write follows the box.
    {"Zero", &kRelease, Text("0"), Error(kReleaseBadData), "sz:0", "sz:1", Rest::kKept},
    {"LeadingZero", &kRelease, Text("01"), Error(kReleaseBadData), "sz:01", "sz:1", Rest::kKept},
    {"NoValue", &kRelease, kNoValue, Error(kReleaseBadData), "no value", "sz:1", Rest::kKept},
    {"Dword", &kRelease, kDword, Error(kReleaseBadData), "type 4", "sz:1", Rest::kKept},
    {"NoNode", &kRelease, kNoNode, Error(kReleaseBadData), "no node", "no node", Rest::kKept},
    // The read opens with full access, fails and gives the empty text; the reset
    // write fails in the same way.
    {"ReadOnlyNode", &kRelease, Text("2", Access::kReadOnly), Error(kReleaseBadData), "sz:2",
     "sz:2", Rest::kKept},
};
INSTANTIATE_TEST_SUITE_P(Release, CommandTest, ::testing::ValuesIn(kReleaseCases), CaseName);

// The reset never reads the code: one row per kind of content is enough.
const CommandCase kResetCases[] = {
    {"Ended", &kReset, Text("1"), Info(kResetDone), "sz:1", "sz:1", Rest::kKept},
    {"Running", &kReset, Text("3"), Info(kResetDone), "sz:1", "sz:1", Rest::kKept},
    {"Invalid", &kReset, Text("x1"), Info(kResetDone), "sz:1", "sz:1", Rest::kKept},
    {"NoValue", &kReset, kNoValue, Info(kResetDone), "sz:1", "sz:1", Rest::kKept},
    {"Dword", &kReset, kDword, Info(kResetDone), "sz:1", "sz:1", Rest::kKept},
    {"NoNode", &kReset, kNoNode, Error(kResetFailed), "no node", "no node", Rest::kKept},
    {"ReadOnlyNode", &kReset, Text("3", Access::kReadOnly), Error(kResetFailed), "sz:3", "sz:3",
     Rest::kKept},
};
INSTANTIATE_TEST_SUITE_P(Reset, CommandTest, ::testing::ValuesIn(kResetCases), CaseName);

const CommandCase kDeleteCases[] = {
    {"Ended", &kDelete, Text("1"), Info(kDeleted), "no node", "no node", Rest::kGone},
    {"Resident", &kDelete, Text("2"), Info(kDeleteNotEnded), "sz:2", "sz:2", Rest::kKept},
    {"Running", &kDelete, Text("3"), Info(kDeleteNotEnded), "sz:3", "sz:3", Rest::kKept},
    {"Ending", &kDelete, Text("4"), Info(kDeleteNotEnded), "sz:4", "sz:4", Rest::kKept},
    {"Zero", &kDelete, Text("0"), Error(kDeleteCodeZero), "sz:0", "sz:0", Rest::kKept},
    {"LeadingBlank", &kDelete, Text(" 1"), Error(kDeleteInvalidCode), "sz: 1", "sz: 1",
     Rest::kKept},
    {"Empty", &kDelete, Text(""), Error(kDeleteInvalidCode), "sz:", "sz:", Rest::kKept},
    {"EmptyBinary", &kDelete, kEmptyBinary, Error(kDeleteInvalidCode), "type 3", "type 3",
     Rest::kKept},
    {"NoValue", &kDelete, kNoValue, Error(kDeleteNoCode), "no value", "no value", Rest::kKept},
    {"Dword", &kDelete, kDword, Error(kDeleteException), "type 4", "type 4", Rest::kKept},
    {"NoNode", &kDelete, kNoNode, Info(kDeleteNoNode), "no node", "no node", Rest::kKept},
    {"ReadOnlyNode", &kDelete, Text("1", Access::kReadOnly), Error(kDeleteCannotOpen), "sz:1",
     "sz:1", Rest::kKept},
    {"DeletionFails", &kDelete, Text("1", Access::kUndeletable), Error(kDeleteFailed), nullptr,
     nullptr, Rest::kPartly},
};
INSTANTIATE_TEST_SUITE_P(Delete, CommandTest, ::testing::ValuesIn(kDeleteCases), CaseName);

const CommandCase kForcedDeleteCases[] = {
    {"Running", &kForcedDelete, Text("3"), Info(kDeleted), "no node", "no node", Rest::kGone},
    {"Invalid", &kForcedDelete, Text("01"), Info(kDeleted), "no node", "no node", Rest::kGone},
    {"NoNode", &kForcedDelete, kNoNode, Info(kDeleteNoNode), "no node", "no node", Rest::kKept},
    {"ReadOnlyNode", &kForcedDelete, Text("3", Access::kReadOnly), Error(kDeleteCannotOpen), "sz:3",
     "sz:3", Rest::kKept},
    {"DeletionFails", &kForcedDelete, Text("2", Access::kUndeletable), Error(kDeleteFailed),
     nullptr, nullptr, Rest::kPartly},
};
INSTANTIATE_TEST_SUITE_P(ForcedDelete, CommandTest, ::testing::ValuesIn(kForcedDeleteCases),
                         CaseName);

// ---------------------------------------------------------------------------
// Turns with the controllers: the test holds the session lock as a controller
// in the middle of a handover does, announcing its time on the lock's board.

struct TurnCase {
  const char* name;
  const Command* command;
  const char* staged;   // rockdata when the command runs
  const char* written;  // CodeNow() once it has written
  ExpectedBox outcome;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

const TurnCase kTurnCases[] = {
    {"Release", &kRelease, "2", "sz:4", Info(kReleased)},
    {"Reset", &kReset, "3", "sz:1", Info(kResetDone)},
};

class TurnTest : public UtilityTest, public ::testing::WithParamInterface<TurnCase> {
 protected:
  // Clicks the command and confirms it; the time of the Yes.
  std::chrono::steady_clock::time_point RunCommand() {
    Click(GetParam().command->id);
    HWND confirmation = ExpectBox(Warning(GetParam().command->confirmation), kYesNo);
    Answer(confirmation, IDYES);
    return std::chrono::steady_clock::now();
  }

  drvn::Win32Platform holder_platform_;
  drvn::RecordTurn holder_{holder_platform_};
};

// While the lock is held within its announced time the command writes nothing
// and shows nothing, and its window goes on answering; once the lock is
// released it writes and reports as usual.
TEST_P(TurnTest, WaitsForAHandoverInProgressAndKeepsResponding) {
  const TurnCase& c = GetParam();
  Scene scene(Text(c.staged));
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_EQ(holder_.Take(), drvn::TurnTaken::kHeld);
  ASSERT_TRUE(holder_.held());
  holder_.HoldFor(30000);
  ASSERT_NO_FATAL_FAILURE(RunCommand());

  const auto watch_start = std::chrono::steady_clock::now();
  int answered = 0;
  while (std::chrono::steady_clock::now() - watch_start < milliseconds(3000)) {
    EXPECT_EQ(CodeNow(), std::string("sz:") + c.staged) << "written while the lock is held";
    EXPECT_EQ(e2e::WaitMessageBox(app_.pid(), "", milliseconds(0)), nullptr);
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result)) ++answered;
    EXPECT_FALSE(IsHungAppWindow(window_));
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_GT(answered, 5) << "the waiting window does not answer messages";
  holder_.Release();

  HWND outcome = ExpectBox(c.outcome, kOkOnly);
  EXPECT_EQ(CodeNow(), c.written);
  ASSERT_NO_FATAL_FAILURE(Answer(outcome, IDOK));
  ExpectEndsWithZero();
}

// A holder that keeps the lock past its announced time and the margin is
// given up: the command then writes and reports as it did without a lock.
TEST_P(TurnTest, GoesOnAsBeforeWhenTheHolderOverrunsItsTime) {
  const TurnCase& c = GetParam();
  Scene scene(Text(c.staged));
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_EQ(holder_.Take(), drvn::TurnTaken::kHeld);  // announces the short hold, and never lets go
  ASSERT_TRUE(holder_.held());
  const auto taken = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(RunCommand());

  const milliseconds bound(drvn::kShortHoldMs + drvn::kOverrunMarginMs);
  HWND outcome = e2e::WaitMessageBox(app_.pid(), kUtilityTitle, bound + milliseconds(15000));
  const auto waited =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - taken);
  ASSERT_NE(outcome, nullptr) << "no report within the bound";
  EXPECT_GE(waited, bound - milliseconds(500)) << "gave up before the holder's time and margin";
  EXPECT_TRUE(holder_.held());
  EXPECT_EQ(CodeNow(), c.written);
  ExpectBox(c.outcome, kOkOnly);
  ASSERT_NO_FATAL_FAILURE(Answer(outcome, IDOK));
  ExpectEndsWithZero();
  std::printf("%s went on without the lock %lld ms after it was taken\n", c.name,
              static_cast<long long>(waited.count()));
}

// One command at a time: while a release waits for its turn, and while its
// report is open, another command is tried by every route (a click sent or
// posted to its button, its access key), and so is closing the window. None
// starts: no second box, nothing written, and the release finishes as usual
// once the lock is free.
TEST_F(UtilityTest, NoSecondCommandStartsWhileOneRuns) {
  Scene scene(Text("2"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  drvn::Win32Platform holder_platform;
  drvn::RecordTurn holder(holder_platform);
  EXPECT_EQ(holder.Take(), drvn::TurnTaken::kHeld);
  ASSERT_TRUE(holder.held());
  holder.HoldFor(30000);
  ASSERT_NO_FATAL_FAILURE(Click(kRelease.id));
  ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(Warning(kConfirmRelease), kYesNo), IDYES));

  // Each route to the reset and the forced deletion; a sent click returns
  // once the button's command has returned, or at the time-out while a
  // nested command's box is open.
  const auto try_other_commands = [&] {
    for (int id : {int{drvn::kIdResetRock}, int{drvn::kIdCompDelReg}}) {
      DWORD_PTR result = 0;
      SendMessageTimeoutW(Control(id), BM_CLICK, 0, 0, SMTO_NORMAL, 2000, &result);
      PostMessageW(Control(id), BM_CLICK, 0, 0);
    }
    e2e::PressAltKey(window_, 'R');
    PostMessageW(window_, WM_CLOSE, 0, 0);  // would end the release's box with the window
  };
  const auto count_boxes = [&] {
    int boxes = 0;
    for (HWND w : e2e::TopWindows(app_.pid()))
      if (e2e::ClassName(w) == "#32770" && e2e::IsVisible(w)) ++boxes;
    return boxes;
  };

  try_other_commands();
  const auto watch_start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - watch_start < milliseconds(2000)) {
    EXPECT_EQ(count_boxes(), 0) << "a box while the release waits for its turn";
    EXPECT_EQ(CodeNow(), "sz:2") << "written while the lock is held";
    std::this_thread::sleep_for(milliseconds(100));
  }
  holder.Release();

  HWND outcome = ExpectBox(Info(kReleased), kOkOnly);
  EXPECT_EQ(CodeNow(), "sz:4");
  try_other_commands();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(count_boxes(), 1) << "a second box beside the release's report";
  EXPECT_TRUE(IsWindow(outcome) && e2e::IsVisible(outcome)) << "the report was dismissed";
  EXPECT_EQ(CodeNow(), "sz:4");
  ASSERT_NO_FATAL_FAILURE(Answer(outcome, IDOK));
  ExpectEndsWithZero();
  EXPECT_EQ(CodeNow(), "sz:4");
}

INSTANTIATE_TEST_SUITE_P(Commands, TurnTest, ::testing::ValuesIn(kTurnCases),
                         [](const ::testing::TestParamInfo<TurnCase>& info) {
                           return info.param.name;
                         });

// Behind a killed controller: one killed while it waits for the take-up of
// the request it handed over leaves "1" and its announced wait on the lock's
// board. No resident takes the request up, so the release waits until that
// announcement runs out, as the controller would have, then reads "1" and
// says that the application is already released. Its window answers sent
// messages all along: each WM_NULL within a second.

struct KilledHolderCase {
  const char* name;
  // The release waits for the lock when the controller is killed, and finds
  // it abandoned; else the controller is killed before the release begins,
  // the lock goes with it and the release makes it anew.
  bool release_already_waits;
};

void PrintTo(const KilledHolderCase& c, std::ostream* os) { *os << c.name; }

const KilledHolderCase kKilledHolderCases[] = {
    {"LockMadeAnew", false},
    {"LockFoundAbandoned", true},
};

class KilledHolderTest : public UtilityTest,
                         public ::testing::WithParamInterface<KilledHolderCase> {};

TEST_P(KilledHolderTest, ReleaseWaitsForTheKilledControllersClaimAndKeepsAnswering) {
  using Clock = std::chrono::steady_clock;
  const std::string lock = drvn::kRecordTurnLockName;
  Scene scene(Text("2"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(Click(kRelease.id));
  HWND confirmation = ExpectBox(Warning(kConfirmRelease), kYesNo);
  ASSERT_NE(confirmation, nullptr);

  Process controller =
      e2e::Start(e2e::ControllerExe(), "1 http://h/killed C:\\k\\killed.dat", work_.path());
  ASSERT_TRUE(controller) << "cannot start the controller";
  ASSERT_TRUE(PollFor(milliseconds(10000), [] { return CodeNow() == "sz:1"; }))
      << "the controller handed no request over: " << CodeNow();
  const auto kill = [&] {
    controller.Kill();
    ASSERT_EQ(controller.Wait(milliseconds(0)), std::optional<DWORD>(0xDEAD))
        << "the controller was not killed";
  };

  // Every probe from the Yes on; when (ms after the Yes) one went unanswered.
  Clock::time_point yes;
  std::vector<long long> unanswered;
  milliseconds slowest{0};
  const auto probe = [&] {
    const auto sent = Clock::now();
    DWORD_PTR result = 0;
    const bool answered =
        SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
    slowest = std::max(slowest, std::chrono::duration_cast<milliseconds>(Clock::now() - sent));
    if (!answered)
      unanswered.push_back(std::chrono::duration_cast<milliseconds>(sent - yes).count());
    std::this_thread::sleep_for(milliseconds(150));
  };

  // The claim is the board as the controller leaves it: read once nothing
  // can change it any more, before the release can take the lock.
  std::optional<e2e::TurnBoard> claim;
  if (GetParam().release_already_waits) {
    ASSERT_TRUE(e2e::PressBoxButton(confirmation, IDYES));
    yes = Clock::now();
    while (e2e::MutexHandles(lock) != 2ul && Clock::now() - yes < milliseconds(5000)) probe();
    ASSERT_EQ(e2e::MutexHandles(lock), std::optional<unsigned long>(2))
        << "the release does not wait for the lock beside the controller";
    probe();  // the controller writes nothing more while it waits for the take-up
    claim = e2e::ReadTurnBoard(lock);
    ASSERT_NO_FATAL_FAILURE(kill());
  } else {
    ASSERT_NO_FATAL_FAILURE(kill());
    ASSERT_TRUE(PollFor(milliseconds(5000), [&] { return e2e::MutexHandles(lock) == 0ul; }))
        << "the lock outlived the killed controller: something else keeps it open";
    claim = e2e::ReadTurnBoard(lock);
    ASSERT_TRUE(e2e::PressBoxButton(confirmation, IDYES));
    yes = Clock::now();
  }
  ASSERT_TRUE(claim) << "no board";
  const std::uint64_t claim_left_at = e2e::AwakeMilliseconds();
  ASSERT_GT(claim->deadline_ms, claim_left_at + 1500)
      << "too little of the controller's claim is left to see the wait";

  // The confirmation may stay visible for a moment after its Yes.
  HWND outcome = nullptr;
  while (!outcome && Clock::now() - yes < milliseconds(20000)) {
    HWND box = e2e::WaitMessageBox(app_.pid(), kUtilityTitle, milliseconds(0));
    if (box && box != confirmation) {
      outcome = box;
    } else {
      probe();
    }
  }
  const std::uint64_t shown_at = e2e::AwakeMilliseconds();
  ASSERT_NE(outcome, nullptr) << "no report";
  std::string when;
  for (long long ms : unanswered) when += " " + std::to_string(ms);
  EXPECT_TRUE(unanswered.empty()) << "WM_NULL unanswered within 1 s at these ms after the Yes:"
                                  << when;
  EXPECT_GE(shown_at, claim->deadline_ms)
      << "the release did not wait for the killed controller's claim";
  EXPECT_LT(shown_at, claim->deadline_ms + drvn::kOverrunMarginMs)
      << "the release waited longer than the claim, as behind a holder that overran it";
  ExpectBox(Info(kAlreadyReleased), kOkOnly);
  EXPECT_EQ(CodeNow(), "sz:1");
  ASSERT_NO_FATAL_FAILURE(Answer(outcome, IDOK));
  ExpectEndsWithZero();
  std::printf(
      "%lld ms of the claim left; report %lld ms after the claim's end; slowest answer %lld ms\n",
      static_cast<long long>(claim->deadline_ms - claim_left_at),
      static_cast<long long>(shown_at - claim->deadline_ms),
      static_cast<long long>(slowest.count()));
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledHolderTest, ::testing::ValuesIn(kKilledHolderCases),
                         [](const ::testing::TestParamInfo<KilledHolderCase>& info) {
                           return std::string(info.param.name);
                         });

struct DeclineCase {
  const char* name;
  const Command* command;
};

void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }

class DeclineTest : public UtilityTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(DeclineTest, AnsweredNoWritesNothingAndStaysOpen) {
  const Command& command = *GetParam().command;
  Scene scene(command.enabling);
  ASSERT_NO_FATAL_FAILURE(Launch());
  const Tree before = Snapshot();

  ASSERT_NO_FATAL_FAILURE(Click(command.id));
  ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(Warning(command.confirmation), kYesNo), IDNO));
  ExpectNoBox();
  ExpectStaysOpen();
  EXPECT_EQ(Snapshot(), before);
  CancelAndExpectEnd();
  EXPECT_TRUE(app_data_.Untouched());
}

const DeclineCase kDeclineCases[] = {
    {"Release", &kRelease},
    {"Reset", &kReset},
    {"Delete", &kDelete},
    {"ForcedDelete", &kForcedDelete},
};
INSTANTIATE_TEST_SUITE_P(Commands, DeclineTest, ::testing::ValuesIn(kDeclineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The copy kept before a deletion

// A tree as the registry stores it, read through the wide functions: key path
// relative to the top ("" for the top itself) -> value name -> type and exact
// bytes. Keys without values are there too.
using WideValues = std::map<std::wstring, std::pair<DWORD, std::string>>;
using WideTree = std::map<std::wstring, WideValues>;

void ReadWide(HKEY key, const std::wstring& path, WideTree& tree) {
  WideValues& values = tree[path];
  std::vector<wchar_t> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD name_length = static_cast<DWORD>(name.size()), type = 0, size = 0;
    if (RegEnumValueW(key, i, name.data(), &name_length, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    std::string data(size, '\0');
    name_length = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, i, name.data(), &name_length, nullptr, &type,
                      reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
      break;
    }
    values[std::wstring(name.data(), name_length)] = {type, data.substr(0, size)};
  }
  for (DWORD i = 0;; ++i) {
    DWORD name_length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    const std::wstring subkey(name.data(), name_length);
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, subkey.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    reg::Key closer(child);
    ReadWide(child, path.empty() ? subkey : path + L"\\" + subkey, tree);
  }
}

// The tree at path under HKEY_CURRENT_USER; empty when it is missing.
WideTree WideSnapshot(const std::string& path) {
  WideTree tree;
  reg::Key key = reg::Open(path, KEY_READ);
  if (key) ReadWide(key.get(), L"", tree);
  return tree;
}

// Every difference between two trees, one line each, "" when they are the same.
// (Not a plain EXPECT_EQ: GoogleTest's diff of trees this large crashes under
// Wine.)
std::string TreeDifferences(const WideTree& got, const WideTree& want) {
  std::string out;
  auto name = [](const std::wstring& path, const std::wstring& value) {
    return e2e::Escaped(e2e::Utf8(path + L" : " + value));
  };
  for (const auto& [path, values] : want) {
    auto key = got.find(path);
    if (key == got.end()) {
      out += "missing key " + e2e::Escaped(e2e::Utf8(path)) + "\n";
      continue;
    }
    for (const auto& [value, typed] : values) {
      auto found = key->second.find(value);
      if (found == key->second.end()) {
        out += "missing value " + name(path, value) + "\n";
      } else if (found->second != typed) {
        out += "value " + name(path, value) + ": type " + std::to_string(found->second.first) +
               " " + e2e::Escaped(found->second.second) + ", want type " +
               std::to_string(typed.first) + " " + e2e::Escaped(typed.second) + "\n";
      }
    }
    for (const auto& [value, typed] : key->second)
      if (!values.count(value)) out += "extra value " + name(path, value) + "\n";
  }
  for (const auto& [path, values] : got)
    if (!want.count(path)) out += "extra key " + e2e::Escaped(e2e::Utf8(path)) + "\n";
  return out;
}

// Stores bytes exactly through the wide function (no conversion, no
// terminator added).
bool SetWide(const std::string& path, const std::wstring& name, DWORD type,
             const std::string& bytes) {
  reg::Key key = CreateKey(HKEY_CURRENT_USER, path);
  return key && RegSetValueExW(key.get(), name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

// Code page 932 texts; two trail bytes of the text are "\".
constexpr char kMeigara[] = "\x96\xc1\x95\xbf";                           // 銘柄
constexpr char kJapanese[] = "\x93\xfa\x96\x7b\x8c\xea\x83\x5c\x95\x5c";  // 日本語ソ表
constexpr char kZaiko[] = "\x8d\xdd\x8c\xc9";                             // 在庫
constexpr char kShousai[] = "\x8f\xda\x8d\xd7";                           // 詳細
constexpr char kKara[] = "\x8b\xf3";                                      // 空

// A node with values of every type, written through the ANSI functions in
// code page 932 as the main application's runtime does, plus what only the
// wide functions can store; subkeys three levels deep. Not a REG_SZ without
// its terminator: Wine 8's reg import adds one to hex(1): data (and mangles
// data of odd size), where Registry Editor stores the bytes as they are.
bool StageRichNode(const std::string& code) {
  using namespace std::literals;
  const std::string node = kNode, j = kJapanese;
  std::string binary;
  for (int i = 0; i < 1000; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::string stock = node + "\\" + kZaiko, deep = stock + "\\0001\\" + kShousai;
  return reg::SetString(kNode, "rockdata", code) && reg::SetString(kNode, "", j) &&
         reg::SetString(kNode, kMeigara, j) && reg::SetString(kNode, "a\"b\\c=d", "x\\\"y=z\\") &&
         reg::SetString(kNode, "=", "=\"\"") && reg::SetString(kNode, "empty", "") &&
         reg::SetRaw(kNode, "inner nul", REG_SZ, "a\0b\0"s) &&
         reg::SetString(kNode, "lines", "1\r\n2\n") &&
         reg::SetRaw(kNode, "expand", REG_EXPAND_SZ, "%USERPROFILE%\\"s + kZaiko + '\0') &&
         reg::SetRaw(kNode, "multi", REG_MULTI_SZ, j + "\0b\0\0"s) &&
         reg::SetRaw(kNode, "dword", REG_DWORD, "\x78\x56\x34\x12"s) &&
         reg::SetRaw(kNode, "short dword", REG_DWORD, "\x01\x02\x03"s) &&
         reg::SetRaw(kNode, "qword", REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x88"s) &&
         reg::SetRaw(kNode, "binary", REG_BINARY, binary) &&
         reg::SetRaw(kNode, "empty binary", REG_BINARY, "") &&
         reg::SetRaw(kNode, "none", REG_NONE, "\x01\x02"s) &&
         reg::SetRaw(kNode, "empty none", REG_NONE, "") &&
         reg::SetRaw(kNode, "other", 0x12345, "\x93\xfa"s) &&
         SetWide(kNode, L"zero", REG_SZ, "") &&  // no data at all
         reg::SetString(stock, "count", "1") && reg::SetString(stock, "rockdata", "3") &&
         reg::SetRaw(stock + "\\0001", "", REG_DWORD, "\x01\0\0\0"s) &&
         reg::SetString(deep, kMeigara, j) && reg::SetRaw(deep, "", REG_BINARY, binary) &&
         reg::SetString(node + "\\stocklist\\a b", "url", "http:\\\\example.jp\\a") &&
         CreateKey(HKEY_CURRENT_USER, node + "\\" + kKara).get() != nullptr;
}

// Today's local date as in a copy's name.
std::string Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return buffer;
}

// True when name is drvn-YYYYMMDD-HHMMSS.reg of one of the dates.
bool IsCopyName(const std::string& name, const std::vector<std::string>& dates) {
  if (name.size() != 24 || name.compare(0, 5, "drvn-") != 0 || name[13] != '-' ||
      !EndsWith(name, ".reg")) {
    return false;
  }
  const std::string time = name.substr(14, 6);
  return std::find(dates.begin(), dates.end(), name.substr(5, 8)) != dates.end() &&
         time.find_first_not_of("0123456789") == std::string::npos;
}

// Registry Editor's own importer, reg.exe of the prefix; its exit code.
std::optional<DWORD> RegImport(const std::string& file) {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  Process reg_exe = e2e::Start(std::string(system) + "\\reg.exe", "import \"" + file + "\"", "");
  if (!reg_exe) return std::nullopt;
  return reg_exe.Wait(milliseconds(60000));
}

class CopyTest : public UtilityTest {
 protected:
  // A deletion through Yes to its outcome box (UtilityTest::RunAnsweringYes).
  void DeleteAnsweringYes(const Command& command, const std::function<void()>& stage,
                          const ExpectedBox& outcome = Info(kDeleted)) {
    RunAnsweringYes(command, stage, outcome);
  }
};

// What the deletion runs on and what the copy is imported over.
struct RoundTripCase {
  const char* name;
  const Command* command;
  const char* code;       // rockdata of the deleted node
  const char* live_code;  // rockdata of a node made again before the import; none when null
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class CopyRoundTripTest : public CopyTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The node is deleted; importing its copy with reg.exe brings back the whole
// tree, every name, type and byte, except the state code: the copy holds none,
// so imported onto nothing it gives a node without one, and imported over a
// node made again it leaves that node's code as it is.
TEST_P(CopyRoundTripTest, ImportingTheCopyRestoresAllButTheStateCode) {
  const RoundTripCase& c = GetParam();
  const std::string before_date = Today();
  WideTree before;
  ASSERT_NO_FATAL_FAILURE(DeleteAnsweringYes(*c.command, [&] {
    ASSERT_TRUE(StageRichNode(c.code));
    before = WideSnapshot(kNode);
  }));
  ASSERT_EQ(before.size(), 7u) << "the node and its six subkeys";
  ASSERT_EQ(before[L""].count(L"rockdata"), 1u);
  EXPECT_FALSE(reg::KeyExists(kNode));

  const std::vector<std::string> files = app_data_.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(IsCopyName(files[0], {before_date, Today()})) << files[0];
  const std::string path = app_data_.Backups() + "\\" + files[0];
  const std::optional<std::string> bytes = e2e::ReadFileBytes(path);
  ASSERT_TRUE(bytes);
  const std::wstring header = L"\xFEFFWindows Registry Editor Version 5.00\r\n\r\n";
  EXPECT_EQ(bytes->substr(0, header.size() * 2),
            std::string(reinterpret_cast<const char*>(header.data()), header.size() * 2));

  WideTree expected = before;
  expected[L""].erase(L"rockdata");
  if (c.live_code) {
    ASSERT_TRUE(reg::SetString(kNode, "rockdata", c.live_code));
    expected[L""][L"rockdata"] = WideSnapshot(kNode)[L""][L"rockdata"];
  }
  ASSERT_EQ(RegImport(path), std::optional<DWORD>(0));
  EXPECT_EQ(TreeDifferences(WideSnapshot(kNode), expected), "");
  EXPECT_EQ(CodeNow(), c.live_code ? "sz:" + std::string(c.live_code) : "no value");
}

INSTANTIATE_TEST_SUITE_P(Commands, CopyRoundTripTest,
                         ::testing::Values(RoundTripCase{"Delete", &kDelete, "1", nullptr},
                                           RoundTripCase{"ForcedDeleteOfARunningNode",
                                                         &kForcedDelete, "3", nullptr},
                                           RoundTripCase{"ForcedDeleteImportedOverAResidentNode",
                                                         &kForcedDelete, "3", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Temporary files of copies left behind by an earlier run are removed too;
// other files stay.
TEST_F(CopyTest, OnlyTheTenNewestCopiesAreKept) {
  ASSERT_TRUE(CreateDirectoryA((app_data_.path() + "\\Dravenel").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(app_data_.Backups().c_str(), nullptr));
  std::vector<std::string> older;
  for (int month = 1; month <= 11; ++month) {
    char name[32];
    std::snprintf(name, sizeof(name), "drvn-2020%02d01-000000.reg", month);
    older.push_back(name);
  }
  const std::vector<std::string> others = {"drvn-old.reg", "notes.txt", "notes.reg.tmp",
                                           "drvn-20200101-000000.tmp"};
  // A copy's temporary file that an earlier run left behind.
  const std::string leftover = "drvn-20201201-000000.reg.tmp";
  for (const std::string& name : older)
    ASSERT_TRUE(e2e::WriteFileBytes(app_data_.Backups() + "\\" + name, "old"));
  for (const std::string& name : others)
    ASSERT_TRUE(e2e::WriteFileBytes(app_data_.Backups() + "\\" + name, "mine"));
  ASSERT_TRUE(e2e::WriteFileBytes(app_data_.Backups() + "\\" + leftover, "half"));

  ASSERT_NO_FATAL_FAILURE(DeleteAnsweringYes(
      kForcedDelete, [] { ASSERT_TRUE(reg::SetString(kNode, "rockdata", "3")); }));
  const std::vector<std::string> files = app_data_.Files();
  std::vector<std::string> expected(older.begin() + 2, older.end());
  expected.insert(expected.end(), others.begin(), others.end());
  ASSERT_EQ(files.size(), expected.size() + 1) << ::testing::PrintToString(files);
  for (const std::string& name : expected)
    EXPECT_TRUE(std::find(files.begin(), files.end(), name) != files.end()) << name;
  EXPECT_TRUE(std::find(files.begin(), files.end(), leftover) == files.end());
  for (const std::string& name : others)
    EXPECT_EQ(e2e::ReadFileBytes(app_data_.Backups() + "\\" + name),
              std::optional<std::string>("mine"));
}

// The user has confirmed the deletion: without a folder for the copy it goes
// on all the same, with the same boxes, and leaves no file anywhere.
TEST_F(CopyTest, ADeletionGoesOnWhenNoFolderCanBeMade) {
  const std::string blocker = app_data_.path() + "\\blocker";
  ASSERT_TRUE(e2e::WriteFileBytes(blocker, "a file, not a folder"));
  app_data_.Point(blocker);

  ASSERT_NO_FATAL_FAILURE(DeleteAnsweringYes(kDelete, [] { ASSERT_TRUE(StageRichNode("1")); }));

  EXPECT_FALSE(reg::KeyExists(kNode));
  EXPECT_TRUE(app_data_.Untouched());
  EXPECT_EQ(e2e::ReadFileBytes(blocker), std::optional<std::string>("a file, not a folder"));
}

// A full disk: the copy fails part-way and is removed, under its temporary name
// too; the deletion goes on. Without a small file system (small_disk.h) it
// checks nothing.
TEST_F(CopyTest, ACopyThatDoesNotFitLeavesNoPartialFile) {
  const std::optional<std::string> small = drvn::test::SmallDisk();
  if (!small) return;
  const std::string base = *small;
  const std::string backups = base + "\\Dravenel\\Backups", filler = base + "\\filler";
  CreateDirectoryA((base + "\\Dravenel").c_str(), nullptr);
  CreateDirectoryA(backups.c_str(), nullptr);
  ASSERT_TRUE(drvn::test::FillDiskBut4K(filler));
  app_data_.Point(base);

  ASSERT_NO_FATAL_FAILURE(DeleteAnsweringYes(kDelete, [] { ASSERT_TRUE(StageRichNode("1")); }));

  EXPECT_FALSE(reg::KeyExists(kNode));
  EXPECT_EQ(FilesIn(backups), std::vector<std::string>{})
      << "neither a copy nor its temporary file";
  DeleteFileA(filler.c_str());
  RemoveDirectoryA(backups.c_str());
  // The run's diagnostic record, if it fitted.
  const std::string logs = base + "\\Dravenel\\Logs";
  for (const std::string& name : FilesIn(logs)) DeleteFileA((logs + "\\" + name).c_str());
  RemoveDirectoryA(logs.c_str());
  RemoveDirectoryA((base + "\\Dravenel").c_str());
}

// The copy of a node with a thousand values, made in this process as the
// utility makes it: its size and time are printed (and recorded in the XML
// report); the bound only catches a copy gone badly wrong.
TEST_F(CopyTest, ACopyOfAThousandValues) {
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "stock%04d", i);
    // About 40 characters of Japanese text and a URL, as in a stock list.
    std::string data =
        std::string(kJapanese) + kMeigara + kZaiko + " http:\\\\example.jp\\item\\" + name;
    data += data;
    ASSERT_TRUE(reg::SetString(kNode, name, data));
  }
  ASSERT_TRUE(reg::SetString(kNode, "rockdata", "1"));

  drvn::Win32Platform platform;
  drvn::RegistryPtr registry = platform.NewRegistry();
  registry->SetRootKey(drvn::RootKey::kCurrentUser);
  const auto start = std::chrono::steady_clock::now();
  const std::string path = drvn::SaveNodeCopy(platform, *registry);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_FALSE(path.empty());
  const std::optional<std::string> bytes = e2e::ReadFileBytes(path);
  ASSERT_TRUE(bytes);
  std::printf("copy of 1000 values: %zu bytes in %lld ms\n", bytes->size(),
              static_cast<long long>(took.count()));
  RecordProperty("copy_bytes", std::to_string(bytes->size()));
  RecordProperty("copy_ms", std::to_string(took.count()));
  EXPECT_LT(took.count(), 20000);

  // And it restores them, all but the state code.
  WideTree before = WideSnapshot(kNode);
  before[L""].erase(L"rockdata");
  ASSERT_TRUE(reg::DeleteTree(kNode));
  ASSERT_EQ(RegImport(path), std::optional<DWORD>(0));
  EXPECT_EQ(TreeDifferences(WideSnapshot(kNode), before), "");
}

// ---------------------------------------------------------------------------
// Help

enum class HelpFile { kInWorkingDir, kMissing, kDirectory, kOnlyBesideProgram };

struct HelpCase {
  const char* name;
  HelpFile file;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpTest : public UtilityTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, OpensTheWorkingDirectorysHelpOrSaysItIsMissing) {
  e2e::TempDir records;
  const std::string log = records.path() + "\\help.log";
  HelpRecorder recorder(log);
  ASSERT_TRUE(recorder.ok());
  Scene scene(Text("1"));
  const std::string help = work_.path() + "\\Dravenel.chm";

  std::string exe = UtilityExe();
  e2e::TempDir install;
  switch (GetParam().file) {
    case HelpFile::kInWorkingDir:
      ASSERT_TRUE(e2e::WriteFileBytes(help, "ITSF"));
      break;
    case HelpFile::kMissing:
      break;
    case HelpFile::kDirectory:
      ASSERT_TRUE(CreateDirectoryA(help.c_str(), nullptr));
      break;
    case HelpFile::kOnlyBesideProgram:
      exe = install.path() + "\\DrvnUtility.exe";
      ASSERT_TRUE(e2e::CopyTo(UtilityExe(), exe));
      ASSERT_TRUE(e2e::WriteFileBytes(install.path() + "\\Dravenel.chm", "ITSF"));
      break;
  }
  ASSERT_NO_FATAL_FAILURE(Launch(exe));
  ASSERT_NO_FATAL_FAILURE(Click(drvn::kIdHelp));

  if (GetParam().file == HelpFile::kInWorkingDir) {
    const std::vector<e2e::StandInRecord> opened = e2e::WaitStandInLog(log, 1);
    ASSERT_EQ(opened.size(), 1u) << "the help file was not opened";
    EXPECT_TRUE(EndsWith(Lower(opened[0].command_line), Lower("\"" + help + "\"")))
        << opened[0].command_line;
    ExpectNoBox();
  } else {
    ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(Error(kHelpMissing), kOkOnly), IDOK));
    EXPECT_TRUE(e2e::ReadStandInLog(log).empty()) << "something was opened";
  }
  ExpectStaysOpen();
  CancelAndExpectEnd();
}

const HelpCase kHelpCases[] = {
    {"InWorkingDirectory", HelpFile::kInWorkingDir},
    {"Missing", HelpFile::kMissing},
    {"DirectoryOfThatName", HelpFile::kDirectory},
    {"OnlyBesideTheProgram", HelpFile::kOnlyBesideProgram},
};
INSTANTIATE_TEST_SUITE_P(Files, HelpTest, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Keyboard, closing, tooltips

TEST_F(UtilityTest, OpensWithTheFocusOnCancelAndTabsInOrderSkippingDisabled) {
  Scene scene(Text("2"));  // only Delete settings is disabled
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_TRUE(PollFor(milliseconds(2000),
                      [&] { return e2e::FocusedControl(window_) == Control(IDCANCEL); }))
      << "focus on " << e2e::WindowText(e2e::FocusedControl(window_));

  const int order[] = {drvn::kIdEscStation, drvn::kIdResetRock,  drvn::kIdCompDelReg,
                       drvn::kIdHelp,       drvn::kIdStateRenew, IDCANCEL};
  for (int id : order) {
    ASSERT_TRUE(e2e::PressKey(window_, VK_TAB));
    EXPECT_TRUE(
        PollFor(milliseconds(1000), [&] { return e2e::FocusedControl(window_) == Control(id); }))
        << "expected " << Caption(id) << ", focus on "
        << e2e::WindowText(e2e::FocusedControl(window_));
  }
  CancelAndExpectEnd();
}

struct ClosingCase {
  const char* name;
  bool (*close)(HWND window);
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class ClosingTest : public UtilityTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingTest, EndsWithExitCodeZeroAndWritesNothing) {
  Scene scene(Text("2"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  const Tree before = Snapshot();
  ASSERT_TRUE(GetParam().close(window_));
  ExpectEndsWithZero();
  EXPECT_EQ(Snapshot(), before);
}

const ClosingCase kClosingCases[] = {
    {"Escape", [](HWND window) { return e2e::PressKey(window, VK_ESCAPE); }},
    {"CloseBox", [](HWND window) { return PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) != 0; }},
    {"CloseMessage", [](HWND window) { return PostMessageW(window, WM_CLOSE, 0, 0) != 0; }},
};
INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest, ::testing::ValuesIn(kClosingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UtilityTest, AltNRefreshes) {
  Scene scene(Text("1"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(reg::SetString(kNode, "rockdata", "3"));
  const int pressed = SecondsOfDayNow();
  ASSERT_TRUE(e2e::PressAltKey(window_, 'N'));
  EXPECT_TRUE(PollFor(e2e::kDefaultWait, [&] {
    return Caption(drvn::kIdLabelState) == kLabelRunning;
  })) << Caption(drvn::kIdLabelState);
  ExpectRefreshCaption(Caption(drvn::kIdGroupState), pressed);
  CancelAndExpectEnd();
}

struct AccessKeyCase {
  const char* name;
  char letter;
  NodeState node;
  const char* box;  // the box the key opens; nullptr: none (its button is disabled)
  IconKind icon;
};

void PrintTo(const AccessKeyCase& c, std::ostream* os) { *os << c.name; }

class AccessKeyTest : public UtilityTest, public ::testing::WithParamInterface<AccessKeyCase> {};

TEST_P(AccessKeyTest, AltLetterPressesItsButton) {
  const AccessKeyCase& c = GetParam();
  Scene scene(c.node);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(e2e::PressAltKey(window_, c.letter));
  if (c.box == nullptr) {
    ExpectNoBox();
  } else {
    HWND box = ExpectBox({c.box, c.icon}, c.icon == IconKind::kWarning ? kYesNo : kOkOnly);
    ASSERT_NO_FATAL_FAILURE(Answer(box, c.icon == IconKind::kWarning ? IDNO : IDOK));
  }
  ExpectStaysOpen();
  CancelAndExpectEnd();
}

const AccessKeyCase kAccessKeyCases[] = {
    {"E", 'E', Text("2"), kConfirmRelease, IconKind::kWarning},
    {"R", 'R', Text("2"), kConfirmReset, IconKind::kWarning},
    {"D", 'D', Text("1"), kConfirmDelete, IconKind::kWarning},
    {"H", 'H', Text("1"), kHelpMissing, IconKind::kError},
    {"EWhileDisabled", 'E', Text("1"), nullptr, IconKind::kNone},
};
INSTANTIATE_TEST_SUITE_P(Keys, AccessKeyTest, ::testing::ValuesIn(kAccessKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

bool TooltipShown(DWORD pid) {
  for (HWND w : e2e::TopWindows(pid))
    if (Lower(e2e::ClassName(w)).find("tooltip") != std::string::npos) return true;
  return false;
}

TEST_F(UtilityTest, HoveringAButtonShowsItsTooltip) {
  Scene scene(Text("2"));  // Delete settings is disabled: its tooltip shows all the same
  ASSERT_NO_FATAL_FAILURE(Launch());
  const std::pair<int, const char*> tips[] = {
      {drvn::kIdStateRenew, "[ Dravenel ] の動作状況を再チェックして更新します！"},
      {drvn::kIdEscStation, "[ Dravenel ] の常駐を解除して、終了します！"},
      {drvn::kIdResetRock, "[ Dravenel ] の起動用制御データをリセットします！"},
      {drvn::kIdDelReg, "[ Dravenel ] が使用しているレジストリデータをすべて削除します！"},
      {drvn::kIdCompDelReg,
       "[ Dravenel ] が使用しているレジストリデータを強制的にすべて削除します！"},
  };
  RECT frame{};
  GetWindowRect(window_, &frame);
  for (const auto& [id, text] : tips) {
    // Leave every tool first, so that the tooltip shown next is this button's.
    e2e::MoveMouse(frame.right + 20, frame.bottom + 20);
    EXPECT_TRUE(PollFor(milliseconds(3000), [&] { return !TooltipShown(app_.pid()); }));
    EXPECT_EQ(e2e::HoverTooltip(Control(id)).value_or("<no tooltip>"), text) << Caption(id);
  }
  e2e::MoveMouse(frame.right + 20, frame.bottom + 20);
  CancelAndExpectEnd();
}

// ---------------------------------------------------------------------------
// Single instance

TEST_F(UtilityTest, SecondStartEndsWithOneWithoutAWindow) {
  Scene scene(Text("1"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  Process second = e2e::Start(UtilityExe(), "", work_.path());
  ASSERT_TRUE(second);
  bool showed_window = false;
  std::optional<DWORD> code;
  PollFor(e2e::kDefaultWait, [&] {
    showed_window = showed_window || !e2e::TopWindows(second.pid()).empty();
    code = second.Wait(milliseconds(0));
    return code.has_value();
  });
  EXPECT_EQ(code, std::optional<DWORD>(1));
  EXPECT_FALSE(showed_window);
  ExpectStaysOpen();
  CancelAndExpectEnd();
}

TEST_F(UtilityTest, TwoStartsAtOnceGiveOneWindow) {
  Scene scene(Text("1"));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Process a = e2e::Start(UtilityExe(), "", work_.path());
    Process b = e2e::Start(UtilityExe(), "", work_.path());
    ASSERT_TRUE(a && b);
    size_t most_windows = 0;
    const Process* winner = nullptr;
    HWND window = nullptr;
    PollFor(e2e::kDefaultWait, [&] {
      const size_t shown = e2e::TopWindows(a.pid()).size() + e2e::TopWindows(b.pid()).size();
      most_windows = std::max(most_windows, shown);
      for (const Process* p : {&a, &b}) {
        const Process& other = p == &a ? b : a;
        if (p->Running() && !other.Running()) {
          window = e2e::FindTopWindow(p->pid(), kUtilityClass, kUtilityTitle, milliseconds(0));
          if (window) winner = p;
        }
      }
      return winner != nullptr;
    });
    ASSERT_NE(winner, nullptr) << "not exactly one instance kept running with a window";
    const Process& loser = winner == &a ? b : a;
    EXPECT_EQ(loser.Wait(milliseconds(0)), std::optional<DWORD>(1));
    EXPECT_LE(most_windows, 1u);
    ASSERT_TRUE(e2e::ClickButton(GetDlgItem(window, IDCANCEL)));
    EXPECT_EQ(winner->Wait(), std::optional<DWORD>(0));
  }
}

// ---------------------------------------------------------------------------
// Layout

struct Placement {
  int id;
  e2e::Rect at96;       // in the window's client area
  const char* caption;  // nullptr: set by the state check
};

const Placement kPlacements[] = {
    {drvn::kIdGroupState, {16, 11, 277, 68}, nullptr},
    {drvn::kIdLabelState, {16 + 15, 11 + 25, 184, 25}, nullptr},
    {drvn::kIdStateRenew, {16 + 214, 11 + 26, 48, 25}, "更新(&N)"},
    {drvn::kIdGroupNotice, {16, 90, 132, 154}, "注意！"},
    {drvn::kIdLabelNotice, {16 + 7, 90 + 32, 118, 91}, kNoticeText},
    {drvn::kIdEscStation, {161, 95, 132, 25}, "常駐の強制解除(&E)"},
    {drvn::kIdResetRock, {161, 136, 132, 25}, "制御用データのリセット(&R)"},
    {drvn::kIdDelReg, {161, 177, 132, 25}, "設定データの削除(&D)"},
    {drvn::kIdCompDelReg, {161, 218, 132, 25}, "設定データの強制削除"},
    {drvn::kIdLabelVersion, {88, 261, 132, 13}, "DrvnUtility version 0.03"},
    {drvn::kIdCancel, {16, 291, 132, 25}, "キャンセル"},
    {drvn::kIdHelp, {161, 291, 132, 25}, "ヘルプ(&H)"},
};

std::string Show(const e2e::Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) +
         "x" + std::to_string(r.height);
}

// True when every edge and extent of actual is within one pixel of expected
// (at 96 DPI) scaled by dpi / 96 and rounded either way.
bool ScaledNear(const e2e::Rect& actual, const e2e::Rect& expected, int dpi) {
  const auto close = [&](int got, int designed) {
    return 2 * std::abs(got * 96 - designed * dpi) <= 3 * 96;
  };
  return close(actual.left, expected.left) && close(actual.top, expected.top) &&
         close(actual.width, expected.width) && close(actual.height, expected.height);
}

TEST_F(UtilityTest, LayoutAt96DpiIsExact) {
  Scene scene(Text("1"));
  ASSERT_NO_FATAL_FAILURE(Launch());

  EXPECT_EQ(e2e::ClientRect(window_), (e2e::Rect{0, 0, 309, 332}));
  const LONG_PTR style = e2e::Style(window_);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the window must not be resizable";
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);

  RECT frame{};
  GetWindowRect(window_, &frame);
  const int screen_width = GetSystemMetrics(SM_CXSCREEN),
            screen_height = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_LE(std::abs(frame.left + frame.right - screen_width), 2) << "not centred horizontally";
  EXPECT_LE(std::abs(frame.top + frame.bottom - screen_height), 2) << "not centred vertically";

  for (const Placement& p : kPlacements) {
    HWND control = Control(p.id);
    ASSERT_NE(control, nullptr) << p.id;
    EXPECT_EQ(GetParent(control), window_) << p.id;
    EXPECT_EQ(Show(e2e::RectInParent(control)), Show(p.at96)) << p.id << " " << Caption(p.id);
    if (p.caption) {
      EXPECT_EQ(Caption(p.id), p.caption);
    }
  }
  CancelAndExpectEnd();
}

TEST_F(UtilityTest, LayoutScalesWithTheScreenDpi) {
  Scene scene(Text("1"));
  constexpr int kDpi = 144;
  {
    ValueGuard dpi(HKEY_CURRENT_USER, "Control Panel\\Desktop", "LogPixels", REG_DWORD,
                   DwordBytes(kDpi));
    ASSERT_TRUE(dpi.ok());
    ASSERT_NO_FATAL_FAILURE(Launch());
  }  // the program has read its DPI; the prefix goes back to what it was

  EXPECT_TRUE(ScaledNear(e2e::ClientRect(window_), {0, 0, 309, 332}, kDpi))
      << Show(e2e::ClientRect(window_));
  for (const Placement& p : kPlacements) {
    const e2e::Rect actual = e2e::RectInParent(Control(p.id));
    EXPECT_TRUE(ScaledNear(actual, p.at96, kDpi))
        << p.id << " " << Caption(p.id) << ": " << Show(actual);
  }
  CancelAndExpectEnd();
}

}  // namespace
