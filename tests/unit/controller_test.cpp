#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/launch_record.h"
#include "controller/dispatch.h"
#include "controller/messages.h"
#include "tests/support/fake_platform.h"

namespace drvn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using std::string_literals::operator""s;

constexpr char kProgramPath[] = "C:\\Program Files\\Dravenel\\Dravenel.exe";
constexpr char kControllerPath[] = "\"C:\\Program Files\\Dravenel\\DrvnController.exe\"";

// Platform queries that raise, as a failing platform call would inside the guard.
class RaisingPlatform : public test::FakePlatform {
 public:
  bool throw_on_current_dir = false;
  bool throw_on_command_line = false;

  std::string CurrentDir() override {
    if (throw_on_current_dir) throw std::runtime_error("current directory unavailable");
    return FakePlatform::CurrentDir();
  }
  std::string CommandLine() override {
    if (throw_on_command_line) throw std::runtime_error("command line unavailable");
    return FakePlatform::CommandLine();
  }
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetCode(const std::string& code) { platform_.store.SetString(kKeyPath, kStateValue, code); }
  std::optional<std::string> Value(const char* name) const {
    return platform_.store.GetString(kKeyPath, name);
  }
  const std::vector<std::string>& Writes() const { return platform_.store.write_log(); }

  // Runs the controller; every path must end with exit code 0.
  void Run(const std::string& tail = "") { EXPECT_EQ(RunController(platform_, tail), 0); }

  // Exactly one box was shown, ownerless, with the program's title.
  void ExpectOnlyMessage(const char* text, unsigned style) const {
    ASSERT_EQ(platform_.messages.size(), 1u);
    const test::ShownMessage& shown = platform_.messages[0];
    EXPECT_EQ(shown.owner, 0u);
    EXPECT_EQ(shown.title, "DrvnController");
    EXPECT_EQ(shown.text, text);
    EXPECT_EQ(shown.style, style);
  }

  RaisingPlatform platform_;
};

// --- Start-up and dispatch ---

TEST_F(ControllerTest, FirstRunSeedsEndedAndStartsProgram) {
  platform_.files.insert(kProgramPath);
  Run("a b");
  EXPECT_EQ(Value(kStateValue), "1");
  EXPECT_THAT(Writes(), ElementsAre("rockdata=1"));
  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].path, kProgramPath);
  EXPECT_EQ(platform_.starts[0].parameters, "a b");
  EXPECT_THAT(platform_.messages, IsEmpty());
}

TEST_F(ControllerTest, FirstRunWithoutProgramSeedsAndReportsMissingProgram) {
  Run();
  EXPECT_EQ(Value(kStateValue), "1");
  EXPECT_THAT(Writes(), ElementsAre("rockdata=1"));
  EXPECT_THAT(platform_.starts, IsEmpty());
  ExpectOnlyMessage(kMsgProgramMissing, 0x10);
}

TEST_F(ControllerTest, EndedStartsProgramWithTailUnchangedAndWritesNothing) {
  SetCode("1");
  platform_.files.insert(kProgramPath);
  const std::string tail = "2 \"http://h/a b\"  \"C:\\x\\\x95\x5C.dat\" ";
  Run(tail);
  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].path, kProgramPath);
  EXPECT_EQ(platform_.starts[0].parameters, tail);
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_THAT(platform_.messages, IsEmpty());
}

TEST_F(ControllerTest, EndedWithEmptyTailStartsWithEmptyParameters) {
  SetCode("1");
  platform_.files.insert(kProgramPath);
  Run("");
  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].parameters, "");
}

TEST_F(ControllerTest, DriveRootGivesDoubledBackslash) {
  SetCode("1");
  platform_.current_dir = "C:\\";
  platform_.files.insert("C:\\\\Dravenel.exe");
  Run();
  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].path, "C:\\\\Dravenel.exe");
}

// The program is looked for in the current directory only: a folder of that
// name (not a file) or a program beside the controller elsewhere does not count.
TEST_F(ControllerTest, ProgramNotInCurrentDirectoryReportsMissingAndKeepsCode) {
  SetCode("1");
  platform_.current_dir = "C:\\Users\\me";
  platform_.files.insert(kProgramPath);
  Run();
  EXPECT_THAT(platform_.starts, IsEmpty());
  ExpectOnlyMessage(kMsgProgramMissing, 0x10);
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_EQ(Value(kStateValue), "1");
}

struct WarningCase {
  const char* name;
  const char* code;
  const char* text;
};

class WarningCodeTest : public ControllerTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarningCodeTest, WarnsAndLeavesRegistryAlone) {
  SetCode(GetParam().code);
  platform_.store.SetString(kKeyPath, kExecNoValue, "2");
  platform_.files.insert(kProgramPath);
  platform_.command_line = std::string(kControllerPath) + " 1 u p";
  Run();
  ExpectOnlyMessage(GetParam().text, 0x30);
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_EQ(Value(kStateValue), GetParam().code);
  EXPECT_EQ(Value(kExecNoValue), "2");
  EXPECT_THAT(platform_.starts, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WarningCodeTest,
                         ::testing::Values(WarningCase{"Running", "3", kMsgAlreadyRunning},
                                           WarningCase{"Releasing", "4", kMsgReleasing}),
                         [](const ::testing::TestParamInfo<WarningCase>& info) {
                           return info.param.name;
                         });

struct InvalidCase {
  const char* name;
  std::uint32_t type;
  std::string data;  // raw value bytes
};

class InvalidCodeTest : public ControllerTest, public ::testing::WithParamInterface<InvalidCase> {};

// The reset comes only after the box has been closed.
TEST_P(InvalidCodeTest, ReportsThenResetsToEnded) {
  platform_.store.SetRaw(kKeyPath, kStateValue, GetParam().type, GetParam().data);
  platform_.files.insert(kProgramPath);
  Run();
  ExpectOnlyMessage(kMsgControlDataInvalid, 0x10);
  EXPECT_EQ(platform_.messages[0].writes_before, 0u);
  EXPECT_THAT(Writes(), ElementsAre("rockdata=1"));
  EXPECT_EQ(platform_.store.Get(kKeyPath, kStateValue)->type, test::kRegSz);
  EXPECT_EQ(Value(kStateValue), "1");
  EXPECT_THAT(platform_.starts, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidCodeTest,
                         ::testing::Values(InvalidCase{"NotObtained", test::kRegSz, "0\0"s},
                                           InvalidCase{"Empty", test::kRegSz, "\0"s},
                                           InvalidCase{"ZeroSize", test::kRegSz, ""},
                                           InvalidCase{"LeadingBlank", test::kRegSz, " 1\0"s},
                                           InvalidCase{"LeadingZero", test::kRegSz, "01\0"s},
                                           InvalidCase{"TrailingBlank", test::kRegSz, "1 \0"s},
                                           InvalidCase{"UnknownCode", test::kRegSz, "5\0"s},
                                           InvalidCase{"Word", test::kRegSz, "resident\0"s},
                                           InvalidCase{"Dword", test::kRegDword, "\x01\0\0\0"s}),
                         [](const ::testing::TestParamInfo<InvalidCase>& info) {
                           return info.param.name;
                         });

TEST_F(ControllerTest, UnreadableNodeReportsAndItsFailedResetGoesUnreported) {
  platform_.store.DenyFullAccess(kKeyPath);
  Run();
  ExpectOnlyMessage(kMsgControlDataInvalid, 0x10);
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(ControllerTest, RaisingPlatformCallGivesExceptionMessage) {
  SetCode("1");
  platform_.throw_on_current_dir = true;
  Run();
  ExpectOnlyMessage(kMsgControlException, 0x10);
  EXPECT_THAT(platform_.starts, IsEmpty());
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(ControllerTest, RaisingCallDuringHandoverGivesExceptionMessage) {
  SetCode("2");
  platform_.throw_on_command_line = true;
  Run();
  ExpectOnlyMessage(kMsgControlException, 0x10);
  EXPECT_THAT(Writes(), IsEmpty());
}

// A box that raises ends the run: the reset that would follow it is not done,
// and the exception box raising too still ends with exit code 0.
TEST_F(ControllerTest, FailingMessageBoxSkipsResetAndStillExitsZero) {
  SetCode("0");
  platform_.throw_on_message = true;
  Run();
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_EQ(Value(kStateValue), "0");
}

// --- Handover (code "2") ---

class HandoverTest : public ControllerTest {
 protected:
  void SetUp() override { SetCode("2"); }
  void SetArguments(const std::string& arguments) {
    platform_.command_line = std::string(kControllerPath) + " " + arguments;
  }
  void ExpectUntouched() {
    EXPECT_THAT(Writes(), IsEmpty());
    EXPECT_EQ(Value(kStateValue), "2");
    EXPECT_EQ(Value(kExecNoValue), std::nullopt);
    EXPECT_EQ(Value(kUrlValue), std::nullopt);
    EXPECT_EQ(Value(kCacheNameValue), std::nullopt);
  }
};

TEST_F(HandoverTest, WritesRequestWithStateCodeLastAndNoMessage) {
  SetArguments("2 http://host/a/b?q=1 \"C:\\My Cache\\file 1.dat\"");
  platform_.files.insert(kProgramPath);
  Run("ignored tail");
  EXPECT_THAT(Writes(), ElementsAre("execno=2", "paramurl=http:\\\\host\\a\\b?q=1",
                                    "localcachename=file 1.dat", "rockdata=1"));
  EXPECT_THAT(platform_.messages, IsEmpty());
  EXPECT_THAT(platform_.starts, IsEmpty());
}

struct StoredCase {
  const char* name;
  std::string arguments;
  std::string exec_no, url, cache_name;
};

class HandoverStoresTest : public HandoverTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(HandoverStoresTest, StoresRequest) {
  const StoredCase& c = GetParam();
  SetArguments(c.arguments);
  Run();
  EXPECT_THAT(platform_.messages, IsEmpty());
  EXPECT_EQ(Value(kExecNoValue), c.exec_no);
  EXPECT_EQ(Value(kUrlValue), c.url);
  EXPECT_EQ(Value(kCacheNameValue), c.cache_name);
  EXPECT_EQ(Value(kStateValue), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandoverStoresTest,
    ::testing::Values(
        StoredCase{"ExecNoOne", "1 u c", "1", "u", "c"},
        StoredCase{"ExecNoThree", "3 u c", "3", "u", "c"},
        StoredCase{"EverySlashTurned", "1 a//b/c/ c", "1", "a\\\\b\\c\\", "c"},
        StoredCase{"BackslashKept", "1 a\\b/c c", "1", "a\\b\\c", "c"},
        StoredCase{"UrlCaseAndHighBytesKept", "1 HTTP://X/\x95\x5C c", "1", "HTTP:\\\\X\\\x95\x5C",
                   "c"},
        StoredCase{"NameWithoutFolderWhole", "1 u cache.dat", "1", "u", "cache.dat"},
        StoredCase{"PathEndingInBackslash", "1 u C:\\dir\\", "1", "u", ""},
        StoredCase{"PathEndingInColon", "1 u C:", "1", "u", ""},
        StoredCase{"SlashIsNoFolderSeparator", "1 u C:\\d/e/f.dat", "1", "u", "d/e/f.dat"},
        StoredCase{"TrailByte5CInName", "1 u C:\\dir\\\x95\x5C.dat", "1", "u", "\x95\x5C.dat"},
        StoredCase{"QuotedWithBlanks", "\"1\" \"u v\" \"C:\\a b\\c d.dat\"", "1", "u v", "c d.dat"},
        StoredCase{"BackslashBeforeClosingQuote", "1 u \"C:\\dir\\\"", "1", "u", ""},
        StoredCase{"ControlBytesSeparate", "1\001u\037c", "1", "u", "c"}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return info.param.name; });

class HandoverRefusedTest : public HandoverTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(HandoverRefusedTest, ReportsAndWritesNothing) {
  SetArguments(GetParam());
  Run();
  ExpectOnlyMessage(kMsgParametersInvalid, 0x10);
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(ArgumentCounts, HandoverRefusedTest,
                         ::testing::Values("", "1 u", "1 u c d", "1 \"\" c", "\"\" 1 u",
                                           "1 u c \" \""));
INSTANTIATE_TEST_SUITE_P(ArgumentValues, HandoverRefusedTest,
                         ::testing::Values("0 u c", "4 u c", "01 u c", "\" 1\" u c", "1. u c",
                                           "1 0 c", "1 u 0", "\"0\" u c"));

TEST_F(HandoverTest, NoArgumentsAtAllIsRefused) {
  platform_.command_line = kControllerPath;
  Run();
  ExpectOnlyMessage(kMsgParametersInvalid, 0x10);
  ExpectUntouched();
}

// The nth request write fails: the writes before it stand, then the undo runs
// in its order, and the message comes after the undo.
class HandoverWriteFailureTest : public HandoverTest, public ::testing::WithParamInterface<int> {};

TEST_P(HandoverWriteFailureTest, UndoesThenReports) {
  const std::vector<std::string> request = {"execno=3", "paramurl=h:\\\\x", "localcachename=c.dat",
                                            "rockdata=1"};
  const std::vector<std::string> undo = {"rockdata=2", "execno=0", "paramurl=empty",
                                         "localcachename=empty"};
  const int failing = GetParam();
  SetArguments("3 h://x C:\\c.dat");
  platform_.store.FailNthWrite(failing);
  Run();

  std::vector<std::string> expected(request.begin(), request.begin() + (failing - 1));
  expected.insert(expected.end(), undo.begin(), undo.end());
  EXPECT_THAT(Writes(), ElementsAreArray(expected));
  ExpectOnlyMessage(kMsgHandoverFailed, 0x10);
  EXPECT_EQ(platform_.messages[0].writes_before, Writes().size());
  EXPECT_EQ(Value(kStateValue), "2");
  EXPECT_EQ(Value(kExecNoValue), "0");
  EXPECT_EQ(Value(kUrlValue), "empty");
  EXPECT_EQ(Value(kCacheNameValue), "empty");
}

INSTANTIATE_TEST_SUITE_P(EachPosition, HandoverWriteFailureTest, ::testing::Values(1, 2, 3, 4));

// Undo writes that fail as well are not looked at: the rest still run.
TEST_F(HandoverTest, FailingUndoWritesAreIgnored) {
  SetArguments("1 u c");
  platform_.store.FailWritesOf(kUrlValue);
  Run();
  EXPECT_THAT(Writes(), ElementsAre("execno=1", "rockdata=2", "execno=0", "localcachename=empty"));
  ExpectOnlyMessage(kMsgHandoverFailed, 0x10);
}

}  // namespace
}  // namespace drvn
