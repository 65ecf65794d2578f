#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/launch_record.h"
#include "controller/dispatch.h"
#include "common/turn_ends.h"
#include "controller/messages.h"
#include "tests/support/fake_platform.h"

namespace drvn {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using std::string_literals::operator""s;

constexpr char kProgramPath[] = "C:\\Program Files\\Dravenel\\Dravenel.exe";
constexpr char kControllerPath[] = "\"C:\\Program Files\\Dravenel\\DrvnController.exe\"";

// Platform queries that raise, as a failing platform call would inside the guard.
class RaisingPlatform : public test::FakePlatform {
 public:
  bool throw_on_current_dir = false;
  bool throw_on_command_line = false;
  // For each board write, the registry writes made before it.
  std::vector<size_t> writes_before_board;
  // How far letting the resident instance come forward moves the clock.
  std::uint64_t forward_takes_ms = 0;

  void LetAnyProcessComeForward() override {
    FakePlatform::LetAnyProcessComeForward();
    now_ms += forward_takes_ms;
  }

  void WriteLockBoard(const LockBoard& board) override {
    writes_before_board.push_back(store.write_log().size());
    FakePlatform::WriteLockBoard(board);
  }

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

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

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

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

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

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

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

// --- Order among controllers: the turn at the record ---

// A valid request and the writes it gives.
constexpr char kRequestArguments[] = " 2 h://x/y C:\\c\\d.dat";
// A handover's writes; right before the pending code, the resident instance
// is let come to the front.
const std::vector<std::string> kHandoverEvents = {"write execno=2", "write paramurl=h:\\\\x\\y",
                                                  "write localcachename=d.dat", "forward",
                                                  "write rockdata=1"};

class OrderTest : public ControllerTest {
 public:
  void SetRequest() {
    SetCode("2");
    platform_.command_line = std::string(kControllerPath) + kRequestArguments;
  }
  // The resident instance sets code after the nth pause of the wait.
  void TakeUpAfter(size_t polls, const std::string& code = "2") {
    platform_.on_sleep = [this, polls, code] {
      if (platform_.sleeps.size() == polls) SetCode(code);
    };
  }
  void ExpectRequestLeftWithEnded() {
    EXPECT_EQ(Value(kExecNoValue), "2");
    EXPECT_EQ(Value(kUrlValue), "h:\\\\x\\y");
    EXPECT_EQ(Value(kCacheNameValue), "d.dat");
    EXPECT_EQ(Value(kStateValue), "1");
  }
};

TEST_F(OrderTest, WaitsForTheSessionLockBeforeTheFirstReadAndAnnouncesItsTurn) {
  SetCode("3");
  platform_.board = LockBoard{41, 0};
  Run();
  ASSERT_EQ(platform_.lock_requests.size(), 1u);
  const test::LockRequest& request = platform_.lock_requests[0];
  EXPECT_THAT(request.name, StartsWith("Local\\"));
  EXPECT_NE(request.name, "Local\\DrvnUtilityExe");
  EXPECT_EQ(request.registry_objects_before, 0u) << "the lock comes before the state code";
  ASSERT_EQ(platform_.board_writes.size(), 2u);
  EXPECT_EQ(platform_.board_writes[0].turn, 42u);
  EXPECT_EQ(platform_.board_writes[0].deadline_ms, 1000u + 5000) << "the README's 5 s";
  EXPECT_EQ(platform_.board_writes[1].turn, 42u);
  EXPECT_EQ(platform_.board_writes[1].deadline_ms, 1000u) << "done at its release, before the box";
}

// A failure while taking the lock is caught by the guard like any other.
TEST_F(OrderTest, FailingLockWaitGivesTheExceptionMessageAndExitCodeZero) {
  SetCode("2");
  platform_.throw_on_lock = true;
  Run();
  ExpectOnlyMessage(kMsgControlException, 0x10);
  EXPECT_THAT(Writes(), IsEmpty());
}

// Each path in order, with the lock got: every box and the shell start come
// with the lock released; the reset after a box takes it again for its write.
struct TimelineCase {
  const char* name;
  std::function<void(OrderTest&, RaisingPlatform&)> stage;
  std::vector<std::string> events;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class TimelineTest : public OrderTest, public ::testing::WithParamInterface<TimelineCase> {};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const TimelineCase kTimelineCases[] = {
    {"FirstRunStartsAndWaitsForTheAnswer",
     [](OrderTest& t, RaisingPlatform& p) {
       p.files.insert(kProgramPath);
       t.TakeUpAfter(2, "2");
     },
     {"lock acquired", "write rockdata=1", "start", "sleep", "sleep", "unlock"}},
    {"EndedStartsAndWaitsForTheAnswer",
     [](OrderTest& t, RaisingPlatform& p) {
       p.store.SetString(kKeyPath, kStateValue, "1");
       p.files.insert(kProgramPath);
       t.TakeUpAfter(1, "2");
     },
     {"lock acquired", "start", "sleep", "unlock"}},
    {"FailedStartReleasesAtOnce",
     [](OrderTest&, RaisingPlatform& p) {
       p.store.SetString(kKeyPath, kStateValue, "1");
       p.files.insert(kProgramPath);
       p.shell_succeeds = false;
     },
     {"lock acquired", "start", "unlock"}},
    {"ProgramMissing",
     [](OrderTest&, RaisingPlatform& p) { p.store.SetString(kKeyPath, kStateValue, "1"); },
     {"lock acquired", "unlock", "box"}},
    {"Running",
     [](OrderTest&, RaisingPlatform& p) { p.store.SetString(kKeyPath, kStateValue, "3"); },
     {"lock acquired", "unlock", "box"}},
    {"Releasing",
     [](OrderTest&, RaisingPlatform& p) { p.store.SetString(kKeyPath, kStateValue, "4"); },
     {"lock acquired", "unlock", "box"}},
    {"InvalidResetAfterTheBox",
     [](OrderTest&, RaisingPlatform& p) { p.store.SetString(kKeyPath, kStateValue, "x"); },
     {"lock acquired", "unlock", "box", "lock acquired", "write rockdata=1", "unlock"}},
    {"InvalidArguments",
     [](OrderTest&, RaisingPlatform& p) {
       p.store.SetString(kKeyPath, kStateValue, "2");
       p.command_line = std::string(kControllerPath) + " 2 u";
     },
     {"lock acquired", "unlock", "box"}},
    {"HandoverTakenUpAtTheThirdLook",
     [](OrderTest& t, RaisingPlatform&) {
       t.SetRequest();
       t.TakeUpAfter(2);
     },
     Join(Join({"lock acquired"}, kHandoverEvents), {"sleep", "sleep", "unlock"})},
    {"HandoverWriteFailsUndoThenBox",
     [](OrderTest& t, RaisingPlatform& p) {
       t.SetRequest();
       p.store.FailNthWrite(3);
     },
     {"lock acquired", "write execno=2", "write paramurl=h:\\\\x\\y", "write rockdata=2",
      "write execno=0", "write paramurl=empty", "write localcachename=empty", "unlock", "box"}},
    {"RaisedError",
     [](OrderTest&, RaisingPlatform& p) {
       p.store.SetString(kKeyPath, kStateValue, "1");
       p.throw_on_current_dir = true;
     },
     {"lock acquired", "unlock", "box"}},
};

TEST_P(TimelineTest, BoxesComeWithTheLockReleasedAndStartsWithItHeld) {
  GetParam().stage(*this, platform_);
  Run();
  EXPECT_THAT(platform_.Events(), ElementsAreArray(GetParam().events));
  for (const test::ShownMessage& shown : platform_.messages) EXPECT_FALSE(shown.lock_held);
  for (const test::ShellStart& start : platform_.starts) EXPECT_TRUE(start.lock_held);
  EXPECT_FALSE(platform_.lock_open) << "the lock is left open at the end";
}

INSTANTIATE_TEST_SUITE_P(Paths, TimelineTest, ::testing::ValuesIn(kTimelineCases),
                         [](const ::testing::TestParamInfo<TimelineCase>& info) {
                           return info.param.name;
                         });

// The wait for the take-up ends as soon as the code is no longer "1", whatever
// it became, or when the node has gone.
struct TakeUpCase {
  const char* name;
  std::function<void(RaisingPlatform&)> after_second_pause;
};

void PrintTo(const TakeUpCase& c, std::ostream* os) { *os << c.name; }

class TakeUpTest : public OrderTest, public ::testing::WithParamInterface<TakeUpCase> {};

TEST_P(TakeUpTest, WaitEndsWhenTheCodeLeavesEnded) {
  SetRequest();
  platform_.on_sleep = [this] {
    if (platform_.sleeps.size() == 2) GetParam().after_second_pause(platform_);
  };
  Run();
  EXPECT_EQ(platform_.sleeps.size(), 2u);
  EXPECT_THAT(platform_.sleeps, Each(kTakeUpPollMs));
  EXPECT_THAT(platform_.messages, IsEmpty());
  EXPECT_THAT(platform_.Events(), Contains("unlock"));
  EXPECT_FALSE(platform_.lock_open);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TakeUpTest,
    ::testing::Values(
        TakeUpCase{"Resident",
                   [](RaisingPlatform& p) { p.store.SetString(kKeyPath, kStateValue, "2"); }},
        TakeUpCase{"Releasing",
                   [](RaisingPlatform& p) { p.store.SetString(kKeyPath, kStateValue, "4"); }},
        TakeUpCase{"NodeDeleted",
                   [](RaisingPlatform& p) {
                     RegistryPtr registry = p.store.NewRegistry();
                     registry->SetRootKey(RootKey::kCurrentUser);
                     ASSERT_TRUE(registry->DeleteKey(kKeyPath));
                   }}),
    [](const ::testing::TestParamInfo<TakeUpCase>& info) { return info.param.name; });

// Nobody takes the request up: the controller stops looking at its bound and
// ends as before, with no message and the request left in the record.
TEST_F(OrderTest, UntakenRequestStopsWaitingAtTheBound) {
  SetRequest();
  const std::uint64_t start = platform_.now_ms;
  Run();
  // The bound the README states: 5 s.
  EXPECT_GE(platform_.now_ms - start, 5000u);
  EXPECT_LT(platform_.now_ms - start, 5000u + kTakeUpPollMs);
  EXPECT_THAT(platform_.messages, IsEmpty());
  ExpectRequestLeftWithEnded();
  EXPECT_EQ(platform_.Events().back(), "unlock");
}

// A start keeps the lock, announced for the start's bound (60 s, as the
// README states) before the shell is called, whose own wait may block, until
// the main application is ready.
TEST_F(OrderTest, StartAnnouncesItsLongerTurnBeforeTheShell) {
  SetCode("1");
  platform_.files.insert(kProgramPath);
  TakeUpAfter(3, "2");
  Run();
  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].announced_ms, 60000u);
  ASSERT_GE(platform_.board_writes.size(), 2u);
  EXPECT_EQ(platform_.board_writes[1].turn, platform_.board_writes[0].turn);
  EXPECT_THAT(platform_.sleeps, Each(kStartPollMs));
  EXPECT_EQ(platform_.sleeps.size(), 3u);
  EXPECT_THAT(platform_.messages, IsEmpty());
  EXPECT_THAT(Writes(), IsEmpty());
}

// A shell that blocks (a consent prompt, a virus scanner) does not eat into
// the time the application has to get ready: the start's bound is announced
// again, from the shell's return.
TEST_F(OrderTest, StartAnnouncesItsBoundAgainOnceTheShellReturns) {
  SetCode("1");
  platform_.files.insert(kProgramPath);
  platform_.shell_takes_ms = 20000;
  TakeUpAfter(1, "2");
  Run();
  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].announced_ms, 60000u);
  ASSERT_GE(platform_.board_writes.size(), 2u);
  const LockBoard& answer = platform_.board_writes[platform_.board_writes.size() - 2];
  EXPECT_EQ(answer.deadline_ms, 1000u + 20000 + 60000);
  // A fresh turn: waiters count the answer's 60 s anew, not from before the shell.
  EXPECT_EQ(answer.turn, platform_.board_writes.front().turn + 1);
}

// After a handover's take-up, or a start's answer, the main application may
// report "3" while it processes the request. The turn stays while it does, at
// most 5 s (the README's number) from the first "3" seen, announced then.
struct ProcessingCase {
  const char* name;
  bool start;  // else a handover
  std::vector<std::pair<size_t, std::string>> reports;  // after pause n, the code
  std::uint64_t turn_ms;
  std::uint64_t first_three_ms;  // when the controller first saw "3"; 0 never
};

void PrintTo(const ProcessingCase& c, std::ostream* os) { *os << c.name; }

class ProcessingTest : public OrderTest, public ::testing::WithParamInterface<ProcessingCase> {};

TEST_P(ProcessingTest, TurnLastsWhileProcessingAtMostFiveSeconds) {
  const ProcessingCase& c = GetParam();
  if (c.start) {
    SetCode("1");
    platform_.files.insert(kProgramPath);
    platform_.command_line = std::string(kControllerPath) + kRequestArguments;
  } else {
    SetRequest();
  }
  platform_.on_sleep = [this, &c] {
    for (const auto& [pause, code] : c.reports)
      if (platform_.sleeps.size() == pause) SetCode(code);
  };
  const std::uint64_t start = platform_.now_ms;
  Run();
  EXPECT_EQ(platform_.now_ms - start, c.turn_ms);
  EXPECT_THAT(platform_.messages, IsEmpty());
  EXPECT_EQ(platform_.Events().back(), "unlock");
  if (c.first_three_ms) {
    // The last announcement before the release's.
    ASSERT_GE(platform_.board_writes.size(), 2u);
    EXPECT_EQ(platform_.board_writes[platform_.board_writes.size() - 2].deadline_ms,
              start + c.first_three_ms + 5000);
  }
}

const ProcessingCase kProcessingCases[] = {
    {"HandoverTakenUpAsResident", false, {{2, "2"}}, 2 * 20, 0},
    {"HandoverShortProcessing", false, {{2, "3"}, {30, "2"}}, 30 * 20, 2 * 20},
    {"HandoverLongProcessing", false, {{2, "3"}}, 2 * 20 + 5000, 2 * 20},
    {"HandoverProcessingThenEnded", false, {{2, "3"}, {10, "1"}}, 10 * 20, 2 * 20},
    {"StartShortProcessing", true, {{2, "3"}, {12, "2"}}, 12 * 50, 2 * 50},
    {"StartLongProcessing", true, {{2, "3"}}, 2 * 50 + 5000, 2 * 50},
};

INSTANTIATE_TEST_SUITE_P(Reports, ProcessingTest, ::testing::ValuesIn(kProcessingCases),
                         [](const ::testing::TestParamInfo<ProcessingCase>& info) {
                           return info.param.name;
                         });

// A queue that keeps moving for two minutes, every holder within its time:
// the controller does not go on without the lock. It writes nothing, starts
// nothing and says the application is busy.
TEST_F(OrderTest, QueueStillMovingAtTheLongestWaitGetsTheBusyBox) {
  for (const char* code : {"1", "2"}) {
    SCOPED_TRACE(code);
    RaisingPlatform platform;
    platform.store.SetString(kKeyPath, kStateValue, code);
    platform.files.insert(kProgramPath);
    platform.command_line = std::string(kControllerPath) + kRequestArguments;
    platform.KeepQueueMoving();
    const std::uint64_t start = platform.now_ms;
    EXPECT_EQ(RunController(platform, ""), 0);
    EXPECT_EQ(platform.now_ms - start, 120000u) << "the README's two minutes";
    EXPECT_THAT(platform.store.write_log(), IsEmpty());
    EXPECT_THAT(platform.starts, IsEmpty());
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].text, kMsgAlreadyRunning);
    EXPECT_EQ(platform.messages[0].style, kMbIconWarning);
    EXPECT_FALSE(platform.lock_open);
  }
}

// The holder was killed with a request pending (or while the application it
// started had not answered): the next controller waits while "1" stays, up
// to what the ended holder announced, and then takes its turn.
TEST_F(OrderTest, KilledHoldersPendingRequestIsWaitedForAsAnnounced) {
  struct Case {
    const char* name;
    std::uint64_t announced_ms;
    std::uint64_t taken_up_ms;  // the resident reports "2"; 0 never
    bool starts;                // else hands its own request over
  };
  for (const Case& c : {Case{"NeverTakenUp", 5000, 0, true},
                        Case{"ApplicationStartedByTheKilledHolder", 60000, 0, true},
                        Case{"TakenUpLate", 5000, 3000, false}}) {
    SCOPED_TRACE(c.name);
    RaisingPlatform platform;
    platform.store.SetString(kKeyPath, kStateValue, "1");
    platform.files.insert(kProgramPath);
    platform.command_line = std::string(kControllerPath) + kRequestArguments;
    platform.lock_answers.push_back(LockWait::kAbandoned);
    const std::uint64_t start = platform.now_ms;
    platform.board = LockBoard{3, start + c.announced_ms};
    std::uint64_t start_ms = 0;  // at the first look after the start
    platform.on_sleep = [&] {
      if (c.taken_up_ms && platform.now_ms - start >= c.taken_up_ms &&
          platform.store.write_log().empty())
        platform.store.SetString(kKeyPath, kStateValue, "2");
      if (!start_ms && !platform.starts.empty()) start_ms = platform.now_ms;
    };
    EXPECT_EQ(RunController(platform, ""), 0);
    EXPECT_THAT(platform.messages, IsEmpty());
    if (c.starts) {
      ASSERT_EQ(platform.starts.size(), 1u);
      EXPECT_GE(start_ms - start, c.announced_ms) << "started before the ended holder's time";
    } else {
      EXPECT_THAT(platform.starts, IsEmpty());
      EXPECT_EQ(platform.store.GetString(kKeyPath, kExecNoValue), "2");
    }
  }
}

// When a start's turn ends: the codes the main application reports, each from
// the look after the given pause on, and how long the starter keeps its turn.
struct ReadyCase {
  const char* name;
  std::vector<std::pair<size_t, std::string>> reports;  // after pause n, the code; "-" deletes
  std::uint64_t turn_ms;
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class StartTurnTest : public OrderTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(StartTurnTest, EndsWhenTheApplicationIsReadyOrAtTheBound) {
  SetCode("1");
  platform_.files.insert(kProgramPath);
  platform_.command_line = std::string(kControllerPath) + kRequestArguments;
  platform_.on_sleep = [this] {
    for (const auto& [pause, code] : GetParam().reports) {
      if (platform_.sleeps.size() != pause) continue;
      if (code == "-") {
        RegistryPtr registry = platform_.store.NewRegistry();
        registry->SetRootKey(RootKey::kCurrentUser);
        ASSERT_TRUE(registry->DeleteKey(kKeyPath));
      } else {
        SetCode(code);
      }
    }
  };
  const std::uint64_t start = platform_.now_ms;
  Run();
  EXPECT_EQ(platform_.now_ms - start, GetParam().turn_ms);
  EXPECT_THAT(platform_.sleeps, Each(50u));
  EXPECT_EQ(platform_.starts.size(), 1u);
  EXPECT_THAT(platform_.messages, IsEmpty());
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_EQ(platform_.Events().back(), "unlock");
}

// The bounds are the README's numbers: 60 s for the first answer, 5 s from
// the first "3", in looks 50 ms apart.
const ReadyCase kReadyCases[] = {
    {"ResidentAtOnce", {{1, "2"}}, 50},
    {"ResidentAfterAShortProcessing", {{2, "3"}, {40, "2"}}, 40 * 50},
    {"ReleasingAfterAShortProcessing", {{2, "3"}, {40, "4"}}, 40 * 50},
    {"EndedAgainAfterAShortProcessing", {{2, "3"}, {40, "1"}}, 40 * 50},
    {"LongProcessingEndsTheTurnFiveSecondsAfterTheFirstThree", {{2, "3"}, {300, "2"}},
     2 * 50 + 5000},
    {"AnsweredLateThenProcessing", {{1100, "3"}}, 1100 * 50 + 5000},
    {"NeverAnswered", {}, 60000},
    {"InvalidCode", {{5, "x"}}, 5 * 50},
    {"NodeDeleted", {{2, "3"}, {7, "-"}}, 7 * 50},
};

INSTANTIATE_TEST_SUITE_P(Reports, StartTurnTest, ::testing::ValuesIn(kReadyCases),
                         [](const ::testing::TestParamInfo<ReadyCase>& info) {
                           return info.param.name;
                         });

// A start made without the lock (the wait gave up) does not wait for the answer.
TEST_F(OrderTest, StartWithoutTheLockDoesNotWait) {
  SetCode("1");
  platform_.files.insert(kProgramPath);
  platform_.default_lock_answer = LockWait::kRefused;
  Run();
  EXPECT_EQ(platform_.starts.size(), 1u);
  EXPECT_THAT(platform_.sleeps, IsEmpty());
}

TEST_F(OrderTest, HandoverAnnouncesTheTakeUpBound) {
  SetRequest();
  TakeUpAfter(1);
  Run();
  ASSERT_EQ(platform_.board_writes.size(), 3u);
  EXPECT_EQ(platform_.board_writes[1].deadline_ms, 1000 + kTakeUpBoundMs);
}

// The take-up's 5 s are on the board before the pending "1": a controller
// ended right after writing it leaves the whole take-up for the next one to
// honour, counted from the "1".
TEST_F(OrderTest, HandoverAnnouncesTheTakeUpBeforeItsPendingCode) {
  SetRequest();
  TakeUpAfter(1);
  platform_.forward_takes_ms = 50;  // the pending "1" comes at 1050
  Run();
  const std::vector<std::string>& writes = Writes();
  const auto pending = std::find(writes.begin(), writes.end(), "rockdata=1");
  ASSERT_NE(pending, writes.end());
  const size_t writes_before_pending = static_cast<size_t>(pending - writes.begin());
  bool announced = false;
  for (size_t i = 0; i < platform_.board_writes.size(); ++i) {
    if (platform_.writes_before_board[i] > writes_before_pending) break;
    announced = announced || platform_.board_writes[i].deadline_ms >= 1050 + kTakeUpBoundMs;
  }
  EXPECT_TRUE(announced);
}

// A pause of the whole machine (a virtual machine paused; Vista, whose clock
// counts sleep) during a holder's wait is no time the holder watched: it
// waits its bound in watched time, as its waiters count it, and announces
// what is left once it sees the pause.
struct PauseCase {
  const char* name;
  std::function<void(OrderTest&, RaisingPlatform&)> stage;
  std::uint64_t bound_ms;  // the README's
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class HolderPauseTest : public OrderTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(HolderPauseTest, PauseDoesNotEndTheHoldersWaitEarly) {
  constexpr std::uint64_t kPauseMs = 30000;
  constexpr size_t kPausedAfter = 10;  // polls
  GetParam().stage(*this, platform_);
  auto stage_code = platform_.on_sleep;
  platform_.on_sleep = [&] {
    if (stage_code) stage_code();
    if (platform_.sleeps.size() == kPausedAfter) platform_.now_ms += kPauseMs;
  };
  const std::uint64_t start = platform_.now_ms;
  Run();
  const std::uint64_t poll = platform_.sleeps.front();
  EXPECT_GE(platform_.now_ms - start, GetParam().bound_ms + kPauseMs - poll);
  EXPECT_LE(platform_.now_ms - start, GetParam().bound_ms + kPauseMs + poll);
  // Announced anew after the pause: the board showed the end where the wait
  // did end (the last write is the release).
  bool covered = false;
  for (size_t i = 0; i + 1 < platform_.board_writes.size(); ++i)
    covered = covered || platform_.board_writes[i].deadline_ms + poll >= platform_.now_ms;
  EXPECT_TRUE(covered);
}

const PauseCase kPauseCases[] = {
    {"TakeUpNeverComes", [](OrderTest& t, RaisingPlatform&) { t.SetRequest(); },
     kTakeUpBoundMs},
    {"StartNeverAnswered",
     [](OrderTest&, RaisingPlatform& p) {
       p.store.SetString(kKeyPath, kStateValue, "1");
       p.files.insert(kProgramPath);
     },
     kStartAnswerBoundMs},
    {"ProcessingLasts",
     [](OrderTest& t, RaisingPlatform&) {
       t.SetRequest();
       t.TakeUpAfter(1, "3");
     },
     kTakeUpPollMs + kProcessingHoldMs},
};

INSTANTIATE_TEST_SUITE_P(Waits, HolderPauseTest, ::testing::ValuesIn(kPauseCases),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                           return info.param.name;
                         });

// What the lock wait gives does not change what the controller does: the same
// writes, boxes and starts. Only a held lock (got, or abandoned by its last
// holder) makes a handover wait for the take-up.
struct LockAnswerCase {
  const char* name;
  LockWait answer;
  bool held;
};

void PrintTo(const LockAnswerCase& c, std::ostream* os) { *os << c.name; }

class LockAnswerTest : public OrderTest, public ::testing::WithParamInterface<LockAnswerCase> {
 protected:
  void Answer() { platform_.default_lock_answer = GetParam().answer; }
};

TEST_P(LockAnswerTest, HandoverWritesTheRequestAndWaitsOnlyWhenHeld) {
  SetRequest();
  Answer();
  Run();
  EXPECT_THAT(Writes(),
              ElementsAre("execno=2", "paramurl=h:\\\\x\\y", "localcachename=d.dat", "rockdata=1"));
  EXPECT_THAT(platform_.messages, IsEmpty());
  ExpectRequestLeftWithEnded();
  EXPECT_EQ(platform_.sleeps.empty(), !GetParam().held);
  EXPECT_FALSE(platform_.lock_open);
}

TEST_P(LockAnswerTest, InvalidCodeStillReportsThenResets) {
  SetCode("x");
  Answer();
  Run();
  ExpectOnlyMessage(kMsgControlDataInvalid, 0x10);
  EXPECT_EQ(platform_.messages[0].writes_before, 0u);
  EXPECT_FALSE(platform_.messages[0].lock_held);
  EXPECT_THAT(Writes(), ElementsAre("rockdata=1"));
  const std::vector<std::string>& events = platform_.Events();
  const auto box = std::find(events.begin(), events.end(), "box");
  const auto write = std::find(events.begin(), events.end(), "write rockdata=1");
  ASSERT_LT(box, write);
  EXPECT_NE(std::find_if(box, write, [](const std::string& e) { return e.rfind("lock ", 0) == 0; }),
            write)
      << "the reset waits for its turn again";
  EXPECT_FALSE(platform_.lock_open);
}

TEST_P(LockAnswerTest, EndedStillStartsAndWarningsStillWarn) {
  SetCode("1");
  platform_.files.insert(kProgramPath);
  Answer();
  Run();
  EXPECT_EQ(platform_.starts.size(), 1u);
  EXPECT_THAT(platform_.messages, IsEmpty());

  test::FakePlatform warned;
  warned.store.SetString(kKeyPath, kStateValue, "3");
  warned.default_lock_answer = GetParam().answer;
  EXPECT_EQ(RunController(warned, ""), 0);
  ASSERT_EQ(warned.messages.size(), 1u);
  EXPECT_EQ(warned.messages[0].text, kMsgAlreadyRunning);
  EXPECT_FALSE(warned.messages[0].lock_held);
}

INSTANTIATE_TEST_SUITE_P(Answers, LockAnswerTest,
                         ::testing::Values(LockAnswerCase{"Acquired", LockWait::kAcquired, true},
                                           LockAnswerCase{"Abandoned", LockWait::kAbandoned, true},
                                           LockAnswerCase{"TimedOut", LockWait::kTimedOut, false},
                                           LockAnswerCase{"Refused", LockWait::kRefused, false}),
                         [](const ::testing::TestParamInfo<LockAnswerCase>& info) {
                           return info.param.name;
                         });

// While the invalid-data box is open, the main application or another program
// sets the record. Closing the box then writes "1" only where the code is
// still not a state code.
struct AnsweredCase {
  const char* name;
  const char* found;     // the code the controller read
  const char* set;       // set while the box is open; nullptr removes the value
  const char* expected;  // rockdata afterwards
  bool written;
};

void PrintTo(const AnsweredCase& c, std::ostream* os) { *os << c.name; }

class AnsweredWhileBoxOpenTest : public ControllerTest,
                                 public ::testing::WithParamInterface<AnsweredCase> {};

TEST_P(AnsweredWhileBoxOpenTest, ResetsOnlyAStillInvalidCode) {
  const AnsweredCase& c = GetParam();
  SetCode(c.found);
  platform_.store.SetString(kKeyPath, kUrlValue, "kept");
  platform_.on_message = [this, &c] {
    if (c.set) {
      SetCode(c.set);
    } else {  // the node as it was, without the state value
      RegistryPtr registry = platform_.store.NewRegistry();
      registry->SetRootKey(RootKey::kCurrentUser);
      ASSERT_TRUE(registry->DeleteKey(kKeyPath));
      platform_.store.SetString(kKeyPath, kUrlValue, "kept");
    }
  };
  Run();
  ExpectOnlyMessage(kMsgControlDataInvalid, 0x10);
  EXPECT_EQ(Value(kStateValue), c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
  const std::vector<std::string>& writes = Writes();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "rockdata=1"), c.written ? 1 : 0);
  EXPECT_EQ(Value(kUrlValue), "kept");
  EXPECT_FALSE(platform_.lock_open);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, AnsweredWhileBoxOpenTest,
    ::testing::Values(AnsweredCase{"RunningStays", "0", "3", "3", false},
                      AnsweredCase{"ResidentStays", "x", "2", "2", false},
                      AnsweredCase{"EndedStays", "0", "1", "1", false},
                      AnsweredCase{"ReleasingStays", "x", "4", "4", false},
                      AnsweredCase{"OtherInvalidTextIsReset", "0", "5", "1", true},
                      AnsweredCase{"NotObtainedIsReset", "x", "0", "1", true},
                      AnsweredCase{"MissingValueIsWritten", "0", nullptr, "1", true},
                      AnsweredCase{"UnchangedIsReset", "x", "x", "1", true}),
    [](const ::testing::TestParamInfo<AnsweredCase>& info) { return info.param.name; });

}  // namespace
}  // namespace drvn
