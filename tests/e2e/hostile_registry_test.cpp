// Hostile contents of the launch-control node against both real programs under
// Wine: rockdata of every registry value type with and without data, texts
// that are nearly a state code, huge and malformed values, request values of
// foreign types, and a very deep node. Every program run must show exactly the
// expected boxes (each one is answered), end with its exit code within a bound
// and leave the expected record.
//
// A non-string rockdata carries bytes that would read as "1" if its type were
// ignored, so that a reader which skips the type check is caught.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/expected_texts.h"
#include "tests/e2e/test_programs.h"
#include "tests/e2e/ui_automation.h"
#include "utility/main.h"

namespace {

using namespace std::string_literals;
using e2e::Error;
using e2e::ExpectedBox;
using e2e::IconKind;
using e2e::Info;
using e2e::kOkOnly;
using e2e::kYesNo;
using e2e::PollFor;
using e2e::Warning;
using e2e::milliseconds;
using e2e::Process;
using e2e::reg::RawValue;
namespace reg = e2e::reg;

// Bound for a program run to reach its next box or its end.
constexpr milliseconds kBound{10000};

constexpr char kNode[] = "Software\\JavaSoft\\Prefs\\drvn";
constexpr char kNodeParent[] = "Software\\JavaSoft\\Prefs";
// A key whose name extends the node's: a deletion must leave it alone.
constexpr char kNodeLookalike[] = "Software\\JavaSoft\\Prefs\\drvn2";

// The controller's arguments: code "1" passes them on, code "2" hands them over.
constexpr char kTail[] = "2 http://example.com/x/y C:\\cache\\page.dat";
constexpr char kHandedExecNo[] = "2";
constexpr char kHandedUrl[] = "http:\\\\example.com\\x\\y";
constexpr char kHandedCacheName[] = "page.dat";

// Set in the programs' environment: an expanding reader would turn the
// REG_EXPAND_SZ text "%DRVN_HOSTILE_ONE%" into the code "1".
constexpr char kOneVariable[] = "DRVN_HOSTILE_ONE";

// The programs under test and the texts they show.
using e2e::ControllerExe;
using e2e::StandInExe;
using e2e::UtilityExe;
using e2e::text::kConfirmDelete;
using e2e::text::kConfirmForcedDelete;
using e2e::text::kControlDataFailed;
using e2e::text::kControllerTitle;
using e2e::text::kDeleteCodeZero;
using e2e::text::kDeleted;
using e2e::text::kDeleteException;
using e2e::text::kDeleteInvalidCode;
using e2e::text::kDeleteNoCode;
using e2e::text::kDeleteNotEnded;
using e2e::text::kGroupAtStart;
using e2e::text::kLabelEnded;
using e2e::text::kLabelResident;
using e2e::text::kLabelUnobtained;
using e2e::text::kUtilityClass;
using e2e::text::kUtilityTitle;

// ---------------------------------------------------------------------------
// Values and snapshots

RawValue Raw(DWORD type, const std::string& bytes) { return {type, bytes}; }
RawValue Sz(const std::string& text) { return {REG_SZ, text + '\0'}; }

using reg::Tree;

// The launch-control node as it is now; empty when it is missing.
Tree Snapshot() { return reg::Snapshot(kNode); }

// A tree for failure messages: long data shortened to its size and its start.
std::string Summary(const Tree& tree) {
  std::string out;
  for (const auto& [key, values] : tree) {
    out += "[" + key + "]\n";
    for (const auto& [name, value] : values) {
      const std::string start = value.bytes.substr(0, 24);
      out += "  " + name + " = (" + std::to_string(value.type) + ") " +
             std::to_string(value.bytes.size()) + " bytes: " + e2e::Escaped(start) +
             (value.bytes.size() > start.size() ? "..." : "") + "\n";
    }
  }
  return out.empty() ? "(no node)\n" : out;
}

#define EXPECT_TREE_EQ(actual, expected)                                               \
  do {                                                                                 \
    const Tree actual_tree = (actual), expected_tree = (expected);                     \
    EXPECT_TRUE(actual_tree == expected_tree) << "actual:\n"                           \
                                              << Summary(actual_tree) << "expected:\n" \
                                              << Summary(expected_tree);               \
  } while (false)

// Stages the node as the main application leaves it (request values, a
// setting, a stock list), with rockdata as given (missing when nullopt).
void StageNode(const std::optional<RawValue>& rockdata) {
  ASSERT_TRUE(reg::DeleteTree(kNode));
  const std::string stock = std::string(kNode) + "\\stocklist\\0001";
  ASSERT_TRUE(reg::SetString(kNode, "execno", "1"));
  ASSERT_TRUE(reg::SetString(kNode, "paramurl", "http:\\\\old\\page"));
  ASSERT_TRUE(reg::SetString(kNode, "localcachename", "old.dat"));
  ASSERT_TRUE(reg::SetRaw(kNode, "window", REG_DWORD, "\x10\0\0\0"s));
  ASSERT_TRUE(reg::SetString(stock, "name", "first"));
  if (rockdata) {
    ASSERT_TRUE(reg::SetRaw(kNode, "rockdata", rockdata->type, rockdata->bytes));
  }
}

void RemoveRockdata() {
  reg::Key key = reg::Open(kNode, KEY_SET_VALUE);
  ASSERT_TRUE(key);
  const LONG result = RegDeleteValueA(key.get(), "rockdata");
  ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) << result;
}

// ---------------------------------------------------------------------------
// Boxes


// Presses the box's first way out (OK, No, Cancel) so that its program goes on.
void Dismiss(HWND box) {
  for (int id : {IDOK, IDNO, IDCANCEL})
    if (e2e::PressBoxButton(box, id)) return;
}

// Waits for the program's next box, checks all a user sees of it (title and
// owner included), runs while_shown and presses answer. A box that does not
// match is still answered, so that the program can go on and end. False, with
// a failure, when no box came before the program ended or the bound passed.
bool ExpectBox(const Process& process, const char* title, HWND owner, const ExpectedBox& expected,
               const std::vector<int>& buttons, int answer,
               const std::function<void()>& while_shown = {}) {
  HWND box = nullptr;
  PollFor(kBound, [&] {
    box = e2e::WaitMessageBox(process.pid(), "", milliseconds(0));
    return box != nullptr || !process.Running();
  });
  if (!box) {
    ADD_FAILURE() << "no box; expected:\n"
                  << expected.text << "\nexit code "
                  << process.Wait(milliseconds(0)).value_or(STILL_ACTIVE);
    return false;
  }
  const e2e::MessageBoxInfo info = e2e::ReadMessageBox(box);
  EXPECT_EQ(info.title, title);
  EXPECT_EQ(info.text, expected.text);
  EXPECT_STREQ(e2e::ToString(info.icon), e2e::ToString(expected.icon));
  EXPECT_EQ(info.buttons, buttons);
  EXPECT_EQ(info.owner, owner);
  if (while_shown) while_shown();
  if (!e2e::PressBoxButton(box, answer)) {
    ADD_FAILURE() << "the box has no button " << answer;
    Dismiss(box);
  }
  EXPECT_TRUE(e2e::WaitClosed(box, kBound)) << "the box stays after the answer";
  return true;
}

// The program ends within the bound with exit_code and shows no box on the
// way; a box that appears is reported and dismissed.
void ExpectEndWithoutBox(const Process& process, DWORD exit_code) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::optional<DWORD> code = process.Wait(milliseconds(30))) {
      EXPECT_EQ(*code, exit_code);
      return;
    }
    if (HWND box = e2e::WaitMessageBox(process.pid(), "", milliseconds(0))) {
      ADD_FAILURE() << "unexpected box:\n" << e2e::ReadMessageBox(box).text;
      Dismiss(box);
      e2e::WaitClosed(box, kBound);
    }
  }
  ADD_FAILURE() << "still running after " << kBound.count() << " ms";
}

void ExpectEnd(const Process& process, DWORD exit_code) {
  const std::optional<DWORD> code = process.Wait(kBound);
  ASSERT_TRUE(code) << "still running after " << kBound.count() << " ms";
  EXPECT_EQ(*code, exit_code);
}

// ---------------------------------------------------------------------------
// The table

// What the controller does with the node.
enum class Controller {
  kStartsProgram,     // no box; Dravenel.exe started with the tail; a missing rockdata seeded "1"
  kHandsOver,         // no box; the request written, then rockdata "1"
  kReportsAndResets,  // the control-data box, and after it rockdata "1"
};

// What the utility's window shows at start, with the enabled commands
// (release, reset, delete, forced deletion).
struct Display {
  const char* label;
  bool release, reset, del, forced;
};
const Display kShowsEnded{kLabelEnded, false, false, true, true};
const Display kShowsResident{kLabelResident, true, true, false, true};
const Display kShowsUnobtained{kLabelUnobtained, false, true, false, true};

// The box of Delete settings answered Yes; only its success deletes the node.
struct DeleteOutcome {
  ExpectedBox box;
  bool deletes;
};
const DeleteOutcome kDeletes{Info(kDeleted), true};
const DeleteOutcome kRefusesNotEnded{Info(kDeleteNotEnded), false};
const DeleteOutcome kRefusesZero{Error(kDeleteCodeZero), false};
const DeleteOutcome kRefusesInvalid{Error(kDeleteInvalidCode), false};
const DeleteOutcome kRefusesByException{Error(kDeleteException), false};
const DeleteOutcome kRefusesNoValue{Error(kDeleteNoCode), false};

struct Row {
  const char* name;
  std::optional<RawValue> rockdata;  // nullopt: no such value
  bool rockdata_subkey;              // the node has a subkey named "rockdata"
  Controller controller;
  Display display;
  DeleteOutcome del;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string Huge(char c) { return std::string(size_t{1} << 20, c); }

constexpr Controller kStarts = Controller::kStartsProgram;
constexpr Controller kHandsOver = Controller::kHandsOver;
constexpr Controller kResets = Controller::kReportsAndResets;

// The code page 932 full-width digit one: whether it is the code "1" is up
// to the locale-aware comparison, and both programs must follow it.
Row FullWidthOneRow() {
  const char full_width_one[] = "\x82\x50";
  Row row{"FullWidthOne", Sz(full_width_one), false, kResets, kShowsUnobtained, kRefusesInvalid};
  if (CompareStringA(LOCALE_USER_DEFAULT, 0, full_width_one, -1, "1", -1) == CSTR_EQUAL) {
    row.controller = kStarts;
    row.display = kShowsEnded;
    row.del = kDeletes;
  }
  return row;
}

const Row kRows[] = {
    // Every type with data. Only the two string types are read; any other
    // type with data makes the read fail.
    {"NoneWithData", Raw(REG_NONE, "1\0"s), false, kResets, kShowsUnobtained, kRefusesByException},
    {"SzWithData", Sz("1"), false, kStarts, kShowsEnded, kDeletes},
    {"ExpandSzWithData", Raw(REG_EXPAND_SZ, "1\0"s), false, kStarts, kShowsEnded, kDeletes},
    {"BinaryWithData", Raw(REG_BINARY, "1\0"s), false, kResets, kShowsUnobtained,
     kRefusesByException},
    {"DwordWithData", Raw(REG_DWORD, "1\0\0\0"s), false, kResets, kShowsUnobtained,
     kRefusesByException},
    {"DwordBigEndianWithData", Raw(REG_DWORD_BIG_ENDIAN, "1\0\0\0"s), false, kResets,
     kShowsUnobtained, kRefusesByException},
    {"LinkWithData", Raw(REG_LINK, "1\0"s), false, kResets, kShowsUnobtained, kRefusesByException},
    {"MultiSzWithData", Raw(REG_MULTI_SZ, "1\0\0"s), false, kResets, kShowsUnobtained,
     kRefusesByException},
    {"QwordWithData", Raw(REG_QWORD, "1\0\0\0\0\0\0\0"s), false, kResets, kShowsUnobtained,
     kRefusesByException},
    {"HugeBinary", Raw(REG_BINARY, "1\0"s + Huge('\1')), false, kResets, kShowsUnobtained,
     kRefusesByException},

    // Every type without data reads as the empty text: invalid, not an error.
    {"NoneEmpty", Raw(REG_NONE, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"SzEmpty", Raw(REG_SZ, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"ExpandSzEmpty", Raw(REG_EXPAND_SZ, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"BinaryEmpty", Raw(REG_BINARY, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"DwordEmpty", Raw(REG_DWORD, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"DwordBigEndianEmpty", Raw(REG_DWORD_BIG_ENDIAN, ""), false, kResets, kShowsUnobtained,
     kRefusesInvalid},
    {"LinkEmpty", Raw(REG_LINK, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"MultiSzEmpty", Raw(REG_MULTI_SZ, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"QwordEmpty", Raw(REG_QWORD, ""), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"SzOnlyTerminator", Sz(""), false, kResets, kShowsUnobtained, kRefusesInvalid},

    // Strings that are read in a way a careless reader gets wrong.
    {"SzOneWithoutTerminator", Raw(REG_SZ, "1"), false, kStarts, kShowsEnded, kDeletes},
    {"SzTwoThenNulAndGarbage", Raw(REG_SZ, "2\0garbage"s), false, kHandsOver, kShowsResident,
     kRefusesNotEnded},
    {"SzZeroThenNulAndGarbage", Raw(REG_SZ, "0\0\x31\0"s), false, kResets, kShowsUnobtained,
     kRefusesZero},
    {"ExpandSzIsNotExpanded", Raw(REG_EXPAND_SZ, "%DRVN_HOSTILE_ONE%\0"s), false, kResets,
     kShowsUnobtained, kRefusesInvalid},
    {"HugeText", Sz(Huge('A')), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"HugeTextBeginningWithOne", Sz("1" + Huge('A')), false, kResets, kShowsUnobtained,
     kRefusesInvalid},
    {"OneThenNulAndHugeGarbage", Sz("1\0"s + Huge('B')), false, kStarts, kShowsEnded, kDeletes},

    // Code page 932 bytes, well-formed and not.
    {"Cp932Text", Sz("\x8F\xF3\x91\xD4"), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"Cp932LoneLeadByteAtEnd", Sz("\x82\xA0\x82"), false, kResets, kShowsUnobtained,
     kRefusesInvalid},
    {"OneThenLoneLeadByteWithoutTerminator", Raw(REG_SZ, "1\x82"), false, kResets, kShowsUnobtained,
     kRefusesInvalid},

    // Nearly the code "1": no trimming, no numeric parsing.
    {"TrailingBlank", Sz("1 "), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"LeadingBlank", Sz(" 1"), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"LeadingZero", Sz("01"), false, kResets, kShowsUnobtained, kRefusesInvalid},
    {"TrailingTab", Sz("1\t"), false, kResets, kShowsUnobtained, kRefusesInvalid},
    FullWidthOneRow(),

    // A subkey named like the value is no value: the controller seeds it.
    {"OnlyASubkeyNamedRockdata", std::nullopt, true, kStarts, kShowsUnobtained, kRefusesNoValue},
};

// ---------------------------------------------------------------------------
// The fixture

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reg::DeleteTree(kNode));
    ASSERT_TRUE(reg::DeleteTree(kNodeLookalike));
    log_ = work_.path() + "\\stand_in.log";
    ASSERT_TRUE(SetEnvironmentVariableA(e2e::kStandInLogVariable, log_.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableA(kOneVariable, "1"));
    ASSERT_TRUE(e2e::CopyTo(StandInExe(), work_.path() + "\\Dravenel.exe"));
  }
  void TearDown() override {
    app_.Kill();
    reg::DeleteTree(kNode);
    reg::DeleteTree(kNodeLookalike);
  }

  void StartController() {
    app_ = e2e::Start(ControllerExe(), kTail, work_.path());
    ASSERT_TRUE(app_) << "cannot start the controller";
  }

  void StartUtility() {
    app_ = e2e::Start(UtilityExe(), "", work_.path());
    ASSERT_TRUE(app_) << "cannot start the utility";
    window_ = e2e::FindTopWindow(app_.pid(), kUtilityClass, kUtilityTitle, kBound);
    ASSERT_NE(window_, nullptr) << "no window; exit code "
                                << app_.Wait(milliseconds(0)).value_or(STILL_ACTIVE);
  }

  HWND Control(int id) const { return GetDlgItem(window_, id); }
  std::string Caption(int id) const { return e2e::WindowText(Control(id)); }

  void Click(int id) {
    HWND button = Control(id);
    ASSERT_NE(button, nullptr) << "no control " << id;
    ASSERT_TRUE(e2e::IsEnabled(button)) << e2e::WindowText(button) << " is disabled";
    ASSERT_TRUE(e2e::ClickButton(button));
  }

  void ExpectDisplay(const Display& display) {
    EXPECT_EQ(Caption(drvn::kIdLabelState), display.label);
    EXPECT_EQ(Caption(drvn::kIdGroupState), kGroupAtStart);
    EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdEscStation)), display.release);
    EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdResetRock)), display.reset);
    EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdDelReg)), display.del);
    EXPECT_EQ(e2e::IsEnabled(Control(drvn::kIdCompDelReg)), display.forced);
  }

  // Lets the window show code "1" by a refresh, so that Delete settings is
  // enabled whatever rockdata is staged afterwards.
  void EnableDeleteByRefresh() {
    ASSERT_TRUE(reg::SetString(kNode, "rockdata", "1"));
    ASSERT_NO_FATAL_FAILURE(Click(drvn::kIdStateRenew));
    ASSERT_TRUE(PollFor(kBound, [&] { return e2e::IsEnabled(Control(drvn::kIdDelReg)); }))
        << Caption(drvn::kIdLabelState);
  }

  // Presses a deletion button, confirms it and expects the outcome, then the
  // end with exit code 0. A successful deletion has removed the node (and
  // only the node) by the time its box shows; otherwise the node is before.
  void DeleteAndExpect(int button, const char* confirmation, const DeleteOutcome& outcome,
                       const Tree& before) {
    ASSERT_NO_FATAL_FAILURE(Click(button));
    if (!ExpectBox(app_, kUtilityTitle, window_, Warning(confirmation), kYesNo, IDYES)) return;
    const auto check_node = [&] {
      if (outcome.deletes) {
        EXPECT_FALSE(reg::KeyExists(kNode)) << "the node is still there";
      } else {
        EXPECT_TREE_EQ(Snapshot(), before);
      }
    };
    if (!ExpectBox(app_, kUtilityTitle, window_, outcome.box, kOkOnly, IDOK, check_node)) return;
    ExpectEnd(app_, 0);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_TRUE(reg::KeyExists(kNodeParent));
    if (!outcome.deletes) {
      EXPECT_TREE_EQ(Snapshot(), before);
    }
  }

  e2e::TempDir work_;
  std::string log_;
  Process app_;
  HWND window_ = nullptr;
};

// ---------------------------------------------------------------------------
// Hostile rockdata

class HostileStateTest : public HostileTest, public ::testing::WithParamInterface<Row> {
 protected:
  void Stage(const Row& row) {
    ASSERT_NO_FATAL_FAILURE(StageNode(row.rockdata));
    if (row.rockdata_subkey) {
      ASSERT_TRUE(reg::SetString(std::string(kNode) + "\\rockdata", "rockdata", "1"));
    }
  }
};

TEST_P(HostileStateTest, ControllerActsOnWhatItReads) {
  const Row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Stage(row));
  const Tree before = Snapshot();
  Tree after = before;
  ASSERT_NO_FATAL_FAILURE(StartController());

  switch (row.controller) {
    case Controller::kStartsProgram: {
      ExpectEndWithoutBox(app_, 0);
      const std::vector<e2e::StandInRecord> starts = e2e::WaitStandInLog(log_, 1, kBound);
      ASSERT_EQ(starts.size(), 1u) << "Dravenel.exe was not started once";
      EXPECT_EQ(e2e::CommandLineTail(starts[0].command_line), kTail);
      if (!row.rockdata) after[""]["rockdata"] = Sz("1");
      break;
    }
    case Controller::kHandsOver:
      ExpectEndWithoutBox(app_, 0);
      after[""]["execno"] = Sz(kHandedExecNo);
      after[""]["paramurl"] = Sz(kHandedUrl);
      after[""]["localcachename"] = Sz(kHandedCacheName);
      after[""]["rockdata"] = Sz("1");
      break;
    case Controller::kReportsAndResets:
      const auto unchanged = [&] {
        SCOPED_TRACE("while the box is shown");
        EXPECT_TREE_EQ(Snapshot(), before);
      };
      if (!ExpectBox(app_, kControllerTitle, nullptr, Error(kControlDataFailed), kOkOnly, IDOK,
                     unchanged)) {
        return;
      }
      ExpectEnd(app_, 0);
      after[""]["rockdata"] = Sz("1");
      break;
  }
  EXPECT_TREE_EQ(Snapshot(), after);
  if (row.controller != Controller::kStartsProgram) {
    EXPECT_TRUE(e2e::ReadStandInLog(log_).empty()) << "Dravenel.exe was started";
  }
}

TEST_P(HostileStateTest, UtilityShowsWhatItReadsAndDeletesAccordingly) {
  const Row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Stage(row));
  const Tree before = Snapshot();
  ASSERT_NO_FATAL_FAILURE(StartUtility());
  ExpectDisplay(row.display);

  ASSERT_NO_FATAL_FAILURE(EnableDeleteByRefresh());
  if (row.rockdata) {
    ASSERT_TRUE(reg::SetRaw(kNode, "rockdata", row.rockdata->type, row.rockdata->bytes));
  } else {
    ASSERT_NO_FATAL_FAILURE(RemoveRockdata());
  }
  ASSERT_TRUE(Snapshot() == before) << "the staging could not be put back";
  DeleteAndExpect(drvn::kIdDelReg, kConfirmDelete, row.del, before);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileStateTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Request values of foreign types do not disturb a handover: each is
// overwritten as a REG_SZ, and nothing else of the node changes.

struct RequestRow {
  const char* name;
  RawValue exec_no, url, cache_name;
};

void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.name; }

const RequestRow kRequestRows[] = {
    {"NumbersAndLists", Raw(REG_DWORD, "\3\0\0\0"s), Raw(REG_MULTI_SZ, "a\0b\0\0"s),
     Raw(REG_QWORD, "\1\0\0\0\0\0\0\0"s)},
    {"EmptyAndHuge", Raw(REG_NONE, ""), Raw(REG_BINARY, Huge('\xFF')), Raw(REG_LINK, "x\0"s)},
    {"StringsOfOtherShapes", Raw(REG_SZ, "3"), Raw(REG_EXPAND_SZ, "%PATH%\0"s),
     Raw(REG_DWORD_BIG_ENDIAN, "")},
    {"HugeStrings", Sz(Huge('9')), Sz("1\0"s + Huge('/')), Raw(REG_SZ, "\x82\xA0\x82")},
};

class HostileRequestTest : public HostileTest, public ::testing::WithParamInterface<RequestRow> {};

TEST_P(HostileRequestTest, HandoverOverwritesThemAsText) {
  const RequestRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StageNode(Sz("2")));
  ASSERT_TRUE(reg::SetRaw(kNode, "execno", row.exec_no.type, row.exec_no.bytes));
  ASSERT_TRUE(reg::SetRaw(kNode, "paramurl", row.url.type, row.url.bytes));
  ASSERT_TRUE(reg::SetRaw(kNode, "localcachename", row.cache_name.type, row.cache_name.bytes));
  // Subkeys named like the request values are no values and stay as they are.
  ASSERT_TRUE(reg::SetString(std::string(kNode) + "\\execno", "execno", "1"));
  ASSERT_TRUE(reg::SetString(std::string(kNode) + "\\paramurl", "", "u"));
  Tree after = Snapshot();
  after[""]["execno"] = Sz(kHandedExecNo);
  after[""]["paramurl"] = Sz(kHandedUrl);
  after[""]["localcachename"] = Sz(kHandedCacheName);
  after[""]["rockdata"] = Sz("1");

  ASSERT_NO_FATAL_FAILURE(StartController());
  ExpectEndWithoutBox(app_, 0);
  EXPECT_TREE_EQ(Snapshot(), after);
  EXPECT_TRUE(e2e::ReadStandInLog(log_).empty()) << "Dravenel.exe was started";
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRequestTest, ::testing::ValuesIn(kRequestRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A very deep node with many values is deleted whole by either deletion.

constexpr int kDepth = 200;
constexpr int kRootValues = 1000;

// Creates a key (with a value) under parent through the wide functions;
// empty on failure.
reg::Key CreateWide(HKEY parent, const wchar_t* name) {
  HKEY created = nullptr;
  if (RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr) !=
      ERROR_SUCCESS) {
    return {};
  }
  reg::Key key(created);
  const wchar_t text[] = L"z";
  if (RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     sizeof(text)) != ERROR_SUCCESS) {
    return {};
  }
  return key;
}

// Creates kDepth nested subkeys under the node's stock list, each created
// relative to its parent (the full path is far longer than MAX_PATH), with
// values of several types at every level, and many values in the node. Two
// further subkeys have names that code page 932 cannot write (the ANSI
// functions see "x??e?"), so that they cannot be reached by an ANSI name.
void StageDeepNode(const RawValue& rockdata) {
  ASSERT_NO_FATAL_FAILURE(StageNode(rockdata));
  reg::Key node = reg::Open(kNode, KEY_ALL_ACCESS);
  ASSERT_TRUE(node);
  for (int i = 0; i < kRootValues; ++i) {
    const std::string name = std::to_string(i) + "_setting";
    const std::string text = std::to_string(i) + " value";
    ASSERT_EQ(RegSetValueExA(node.get(), name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
  }
  reg::Key parent = reg::Open(std::string(kNode) + "\\stocklist", KEY_ALL_ACCESS);
  ASSERT_TRUE(parent);
  for (int level = 0; level < kDepth; ++level) {
    char name[32];
    std::snprintf(name, sizeof(name), "stock_level_%03d_of_the_list", level);
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExA(parent.get(), name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              nullptr),
              ERROR_SUCCESS)
        << "level " << level;
    reg::Key child(created);
    const std::pair<DWORD, std::string> values[] = {
        {REG_SZ, "item\0"s},
        {REG_DWORD, "\1\2\3\4"s},
        {REG_BINARY, std::string(4096, '\x5C')},
        {REG_MULTI_SZ, "a\0b\0\0"s},
        {REG_NONE, ""},
    };
    for (size_t v = 0; v < std::size(values); ++v) {
      const std::string value_name = std::to_string(v) + "v";
      ASSERT_EQ(RegSetValueExA(child.get(), value_name.c_str(), 0, values[v].first,
                               reinterpret_cast<const BYTE*>(values[v].second.data()),
                               static_cast<DWORD>(values[v].second.size())),
                ERROR_SUCCESS);
    }
    parent = std::move(child);
  }
  reg::Key stock = reg::Open(std::string(kNode) + "\\stocklist", KEY_ALL_ACCESS);
  ASSERT_TRUE(stock);
  reg::Key foreign = CreateWide(stock.get(), L"x\U0001F600\u00E9\u4E02");
  ASSERT_TRUE(foreign);
  ASSERT_TRUE(CreateWide(foreign.get(), L"inner\u00E9"));
}

struct DeepRow {
  const char* name;
  RawValue rockdata;
  Display display;
  int button;
  const char* confirmation;
};

void PrintTo(const DeepRow& row, std::ostream* os) { *os << row.name; }

const DeepRow kDeepRows[] = {
    {"DeleteSettings", Sz("1"), kShowsEnded, drvn::kIdDelReg, kConfirmDelete},
    // The forced deletion does not read the code, so an unreadable one is no obstacle.
    {"ForcedDeletion", Raw(REG_DWORD, "1\0\0\0"s), kShowsUnobtained, drvn::kIdCompDelReg,
     kConfirmForcedDelete},
};

class DeepNodeTest : public HostileTest, public ::testing::WithParamInterface<DeepRow> {};

TEST_P(DeepNodeTest, IsDeletedWholeAndNothingBeside) {
  const DeepRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StageDeepNode(row.rockdata));
  ASSERT_TRUE(reg::SetString(kNodeLookalike, "keep", "me"));
  ASSERT_NO_FATAL_FAILURE(StartUtility());
  ExpectDisplay(row.display);

  DeleteAndExpect(row.button, row.confirmation, kDeletes, {});
  EXPECT_FALSE(reg::KeyExists(kNode));
  EXPECT_EQ(reg::ReadText(kNodeLookalike, "keep"), std::optional<std::string>("me"))
      << "a key beside the node was touched";
}

INSTANTIATE_TEST_SUITE_P(Rows, DeepNodeTest, ::testing::ValuesIn(kDeepRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
