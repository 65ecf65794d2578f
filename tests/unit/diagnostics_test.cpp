// The diagnostic record: the account's lines, what the recording layer shows
// of each call, when an account is kept, and the trouble that each kind of
// controller run reports. What is redacted, and how: redact_test.cpp.
#include "common/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/diagnostic_account.h"
#include "common/launch_record.h"
#include "common/recording_platform.h"
#include "controller/dispatch.h"
#include "controller/messages.h"
#include "controller/start_shown.h"
#include "tests/support/fake_platform.h"

namespace drvn {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// --- The account ---

// The header's lines: the process, Windows, code page and locale, integrity,
// the two folders, the start and why the block is kept.
constexpr std::size_t kHeaderLines = 8;

// The fixture builds one account over a fake platform whose clocks are set beforehand. The tests
// add events straight to the account, with no recording layer between, and compare the text that
// it renders.
class AccountTest : public ::testing::Test {
 protected:
  // The clocks when the account starts.
  static test::FakePlatform& AtStart(test::FakePlatform& platform) {
    // The fields are hour, minute, second, year, month, day, milliseconds and the offset from UTC
    // in minutes. The account prints these values as 2026-12-18 09:05:07.042 +09:00, 540 minutes
    // being nine hours.
    platform.clock = ClockTime{9, 5, 7, 2026, 12, 18, 42, 540};
    // This second clock counts milliseconds and is set apart from the wall clock. A stamp shows it
    // after "awake", so a test can move one clock and leave the other where it is.
    platform.now_ms = 123456;
    return platform;
  }
  // Splits the block at its CRLFs and drops the line ends. Because a block closes with an empty
  // line, the last element is "" and the latest event is the one before it. Text after the last
  // CRLF would not appear here at all.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string block = account_.Block();
    // The condition both finds the next line end and stores it in end, and the step skips the two
    // characters of the CRLF. An empty block gives an empty list.
    for (std::size_t from = 0, end; (end = block.find("\r\n", from)) != std::string::npos;
         from = end + 2)
      lines.push_back(block.substr(from, end - from));
    return lines;
  }

  // Must be declared before account_: members are initialised in the order of their declaration,
  // and the account's initialiser sets and reads this platform.
  test::FakePlatform platform_;
  // AtStart runs inside the initialiser because the start time in the header comes from the
  // account's construction. Clocks set later, in a test's body, would leave that line as it was.
  DiagnosticAccount account_{AtStart(platform_), "DrvnController 0.0.4.0"};
};

TEST_F(AccountTest, BlockNamesTheProcessAndStampsEachEventWithBothClocks) {
  account_.Add("turn: held after 0 ms");
  // A second stamp with other widths and signs: -210 minutes must come out as -03:30, not as
  // -04:30 or -3:30. The header's start has to stay at the first stamp although both clocks have
  // moved.
  platform_.clock = ClockTime{23, 59, 59, 2026, 12, 31, 999, -210};
  platform_.now_ms = 130000;
  account_.Add("end: exit code 0");
  // The whole block is compared, so an extra, lost or reordered header line fails here.
  // Backslashes inside quoted values are doubled, and the desktop folder appears under
  // %USERPROFILE% in place of the user's own path.
  EXPECT_THAT(Lines(),
              testing::ElementsAre(
                  "==== DrvnController 0.0.4.0, process 4242, session 1, not elevated",
                  "  windows: 10.0.19045, WOW64", "  code page: 932, user locale: \"ja-JP\"",
                  "  integrity: medium", R"(  program folder: "C:\\Program Files\\Dravenel")",
                  R"(  current folder: "%USERPROFILE%\\Desktop")",
                  "  started: 2026-12-18 09:05:07.042 +09:00 awake 123456", "  kept: record on",
                  "2026-12-18 09:05:07.042 +09:00 awake 123456 | turn: held after 0 ms",
                  "2026-12-31 23:59:59.999 -03:30 awake 130000 | end: exit code 0", ""));
  // Lines() cannot show text that follows the last CRLF, so the true end of the block is checked
  // on the raw string.
  EXPECT_THAT(account_.Block(), EndsWith("\r\n\r\n"));
}

// The header says why the block is kept: the first trouble, however many
// follow, else the record's switch (the only other reason to keep it).
TEST_F(AccountTest, HeaderSaysWhyTheBlockIsKept) {
  account_.Add("plain");
  // The switch is not set in this fixture, yet the line says "record on": the account does not
  // look the switch up, it takes it as the reason whenever no trouble has been noted. Whether a
  // block is kept at all is decided in KeepAccount.
  EXPECT_EQ(Lines()[kHeaderLines - 1], "  kept: record on");
  account_.Add(NoteKind::kTrouble, "message box: already running");
  account_.Add(NoteKind::kTrouble, "shell: open \"x\": failed");
  // Block() renders anew on each call, so the same header line now gives the trouble. The second
  // trouble must not replace the first one's text.
  EXPECT_EQ(Lines()[kHeaderLines - 1], "  kept: trouble (message box: already running)");
}

// One changed fact and the header line that it must lead to. The other facts keep the fake
// platform's defaults, so a case names just what it varies.
struct FactsCase {
  const char* name;
  void (*change)(ProcessFacts& facts);
  const char* line;  // a header line
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure. Without it the struct would be printed as raw bytes.
void PrintTo(const FactsCase& c, std::ostream* os) { *os << c.name; }

class HeaderFactsTest : public ::testing::TestWithParam<FactsCase> {};

TEST_P(HeaderFactsTest, HeaderShowsTheFact) {
  test::FakePlatform platform;
  // The fact is changed before the account is built, so the result does not depend on whether the
  // header's facts are read at construction or when the block is rendered.
  GetParam().change(platform.process);
  const DiagnosticAccount account(platform, "DrvnUtility 0.0.3.0");
  // The CRLF on both sides makes this a match of the whole line: "integrity: medium" with anything
  // after it would fail.
  EXPECT_THAT(account.Block(), HasSubstr(std::string("\r\n") + GetParam().line + "\r\n"));
}

// An integrity level is named by the range it falls in: 0x2100 lies above medium's 0x2000 and
// below high's 0x3000, so it is medium. Zero is a real level (untrusted), while -1 means that the
// level is not known. The profile's path is matched without regard to case, and the user's name is
// replaced in a folder outside the profile too.
const FactsCase kFactsCases[] = {
    {"On32BitWindows", [](ProcessFacts& f) { f.wow64 = false; }, "  windows: 10.0.19045, 32-bit"},
    {"Windows7",
     [](ProcessFacts& f) { f.windows_minor = 1, f.windows_major = 6, f.windows_build = 7601; },
     "  windows: 6.1.7601, WOW64"},
    {"WesternCodePage", [](ProcessFacts& f) { f.ansi_code_page = 1252, f.user_locale = "en-US"; },
     "  code page: 1252, user locale: \"en-US\""},
    {"UnknownIntegrity", [](ProcessFacts& f) { f.integrity_rid = -1; }, "  integrity: unknown"},
    {"Untrusted", [](ProcessFacts& f) { f.integrity_rid = 0; }, "  integrity: untrusted"},
    {"Low", [](ProcessFacts& f) { f.integrity_rid = 0x1000; }, "  integrity: low"},
    {"MediumPlus", [](ProcessFacts& f) { f.integrity_rid = 0x2100; }, "  integrity: medium"},
    {"High", [](ProcessFacts& f) { f.integrity_rid = 0x3000; }, "  integrity: high"},
    {"System", [](ProcessFacts& f) { f.integrity_rid = 0x4000; }, "  integrity: system"},
    {"ProgramInTheProfile",
     [](ProcessFacts& f) { f.program_folder = "C:\\Users\\TARO\\AppData\\Local\\Dravenel"; },
     R"(  program folder: "%USERPROFILE%\\AppData\\Local\\Dravenel")"},
    {"CurrentFolderElsewhereWithTheUsersName",
     [](ProcessFacts& f) { f.current_dir = "D:\\taro\\work"; },
     R"(  current folder: "D:\\%USERNAME%\\work")"},
    {"FoldersUnknown", [](ProcessFacts& f) { f.current_dir.clear(); }, R"(  current folder: "")"},
};
INSTANTIATE_TEST_SUITE_P(Facts, HeaderFactsTest, ::testing::ValuesIn(kFactsCases),
                         [](const ::testing::TestParamInfo<FactsCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique within the suite, so a new case needs
                           // a name that keeps to this.
                           return info.param.name;
                         });

// An event equal to the one before it raises that line's count in place of adding a line. The line
// keeps the stamp of its first occurrence and gives the last one in brackets: 123456 + 20 + 20 =
// 123496. The wall clock is not moved here, so both of its stamps are the same.
TEST_F(AccountTest, RepeatedEventIsOneLineWithItsCountAndLastTime) {
  account_.Add("read \"rockdata\": \"1\"");
  platform_.now_ms += 20;
  account_.Add("read \"rockdata\": \"1\"");
  platform_.now_ms += 20;
  account_.Add("read \"rockdata\": \"1\"");
  account_.Add("read \"rockdata\": \"2\"");
  const std::vector<std::string> lines = Lines();
  // Four events were added but two lines remain, and the third line counted is the closing empty
  // one.
  ASSERT_EQ(lines.size(), kHeaderLines + 3);
  EXPECT_THAT(lines[kHeaderLines], EndsWith("| read \"rockdata\": \"1\" (3 times, the last at "
                                            "2026-12-18 09:05:07.042 +09:00 awake 123496)"));
  EXPECT_THAT(lines[kHeaderLines + 1], EndsWith("| read \"rockdata\": \"2\""));
}

// Five events more than the limit are added, so five must go, and they go from the middle: the
// first kFirstEventsKept stay, then comes the gap's line, then the latest events fill what is left
// of kMaxEvents.
TEST_F(AccountTest, LongRunKeepsItsFirstAndLatestEvents) {
  const std::size_t added = DiagnosticAccount::kMaxEvents + 5;
  // The number makes every text different. Equal texts in a row would be folded into one line and
  // the limit would not be reached.
  for (std::size_t i = 0; i < added; ++i) account_.Add("event " + std::to_string(i));
  const std::vector<std::string> lines = Lines();
  // The header, the events kept, the gap's line and the closing empty line.
  ASSERT_EQ(lines.size(), kHeaderLines + DiagnosticAccount::kMaxEvents + 2);
  EXPECT_THAT(lines[kHeaderLines], EndsWith("| event 0"));
  EXPECT_THAT(lines[kHeaderLines + DiagnosticAccount::kFirstEventsKept - 1],
              EndsWith("| event " + std::to_string(DiagnosticAccount::kFirstEventsKept - 1)));
  EXPECT_EQ(lines[kHeaderLines + DiagnosticAccount::kFirstEventsKept], "(5 events left out)");
  // The last element is the closing empty line, so the latest event is at size() - 2.
  EXPECT_THAT(lines[lines.size() - 2], EndsWith("| event " + std::to_string(added - 1)));
}

// A plain event after the trouble must not reset the flag, since a run is judged once, at its end.
TEST_F(AccountTest, TroubleIsKeptOnceNoted) {
  account_.Add("plain");
  EXPECT_FALSE(account_.trouble());
  account_.Add(NoteKind::kTrouble, "bad");
  account_.Add("plain again");
  EXPECT_TRUE(account_.trouble());
}

// --- The recording layer ---

class RecordingTest : public ::testing::Test {
 protected:
  // Holds what has not been kept yet. After a box that reports has been shown, the earlier lines
  // are in the log file and no longer here.
  std::string Block() const { return account_.Block(); }

  // The order of these three members matters: the account reads inner_, and the recording layer
  // refers to both. Tests prepare and inspect inner_ directly, which leaves no line in the
  // account, and make the calls under test through platform_.
  test::FakePlatform inner_;
  DiagnosticAccount account_{inner_, "DrvnController 0.0.4.0"};
  // The two last arguments make this the controller's layer: the list that gives known box texts a
  // short meaning, and the rule by which a start's parameters are shown.
  RecordingPlatform platform_{inner_, account_, kControllerBoxes, ShownStartTail};
};

// The values as the handover of "1 https://u:pw@h/app;jsessionid=...?sid=abc#x
// C:/Users/taro/c.dat" writes them: a "/" is no separator in the cache name.
TEST_F(RecordingTest, ShowsTheRecordsValuesRedactedAndNoOtherValue) {
  // Put into the inner store, past the recording layer, so that the later read is the one event
  // about this value.
  inner_.store.SetString(kKeyPath, "secretvalue", "hunter2");
  WriteValueCreating(platform_, kKeyPath, kExecNoValue, kRoot, "2");
  // The counts expected below come from this text: "u:pw" is 4 characters, "jsessionid=0123ABCD"
  // 19, "sid=abc" 7 and "x" 1. The separators, the host and the path stay readable.
  WriteValueCreating(platform_, kKeyPath, kUrlValue, kRoot,
                     R"(https:\\u:pw@h\app;jsessionid=0123ABCD\p?sid=abc#x)");
  WriteValueCreating(platform_, kKeyPath, kCacheNameValue, kRoot, "/Users/taro/c.dat");
  WriteValueCreating(platform_, kKeyPath, kStateValue, kRoot, "1");
  // A value outside the record's own set is shown by its name alone. The read does find "hunter2",
  // which is why the text is searched for below.
  ReadValueIfPresent(platform_, kKeyPath, "secretvalue", kRoot);
  const std::string block = Block();
  EXPECT_THAT(block, HasSubstr(R"(write "execno": "2")"));
  EXPECT_THAT(block,
              HasSubstr(R"(write "paramurl": )"
                        R"("https:\\\\[4 chars]@h\\app;[19 chars]\\p?[7 chars]#[1 chars]")"));
  EXPECT_THAT(block, HasSubstr(R"(write "localcachename": "/Users/%USERNAME%/c.dat")"));
  EXPECT_THAT(block, HasSubstr(R"(write "rockdata": "1")"));
  EXPECT_THAT(block, HasSubstr(R"(read "secretvalue": (not recorded))"));
  // Guards against a secret that leaks on some other line, such as one about opening the key,
  // which the positive checks would not notice.
  EXPECT_THAT(block, AllOf(Not(HasSubstr("sid")), Not(HasSubstr("pw")), Not(HasSubstr("0123ABCD")),
                           Not(HasSubstr("hunter2")), Not(HasSubstr("taro"))));
  EXPECT_FALSE(account_.trouble());
}

// A box that asks is part of normal use. A box that reports something means that the run did not
// go as the user wanted, so it marks the account as trouble and thereby gets it kept.
TEST_F(RecordingTest, ReportingBoxIsTroubleAndAQuestionIsNot) {
  inner_.answers = {kIdNo};
  EXPECT_EQ(platform_.ShowMessage(0, "?", "t", kMbConfirm), kIdNo);
  EXPECT_FALSE(account_.trouble());
  platform_.ShowMessage(0, kMsgAlreadyRunning, "t", kMbIconWarning);
  EXPECT_TRUE(account_.trouble());
  // The box that reports has already moved the account so far into the log, so the question's line
  // is found there and the answer to the second box in Block(). Joined, they hold the whole run.
  const std::string all =
      inner_.disk[inner_.local_app_data + "\\Dravenel\\Logs\\launch.log"] + Block();
  EXPECT_THAT(all, AllOf(HasSubstr("| question box: a message of unknown meaning: answered No"),
                         HasSubstr("| message box: already running\r\n"),
                         HasSubstr("| message box: already running: answered OK")));
}

// A box that reports an end is the run's last act when the run is ended while
// it is open: what came before it is in the record by then, and the rest of
// the run continues that block without repeating it.
TEST_F(RecordingTest, AccountSoFarIsKeptBeforeAReportingBoxShows) {
  const std::string log = inner_.local_app_data + "\\Dravenel\\Logs\\launch.log";
  std::string kept_while_open;
  // Called while the box is open, so it takes the log as it would be left if the run were ended at
  // that moment.
  inner_.on_message = [&] {
    // Looked up with find because operator[] would create an empty file, and the count(log) check
    // after the question would then fail.
    const auto file = inner_.disk.find(log);
    kept_while_open = file == inner_.disk.end() ? "" : file->second;
  };
  inner_.answers = {kIdYes};
  platform_.ShowMessage(0, "?", "t", kMbConfirm);
  EXPECT_EQ(inner_.disk.count(log), 0u) << "a question keeps nothing";
  account_.Add("before");
  platform_.ShowMessage(0, kMsgAlreadyRunning, "t", kMbIconWarning);
  // The box's own line must be the last one in the file: it is added before the account is kept,
  // and its answer is not known yet.
  EXPECT_THAT(
      kept_while_open,
      AllOf(StartsWith("==== DrvnController 0.0.4.0, process 4242, session 1, not elevated\r\n"),
            HasSubstr("| question box: a message of unknown meaning: answered Yes\r\n"),
            HasSubstr("| before\r\n"), EndsWith("| message box: already running\r\n\r\n")));
  account_.Add("end: exit code 0");
  // The account remembers how far it has been kept. This call therefore writes the short
  // "continued" header and the lines since then, beginning with the box's answer.
  KeepAccount(inner_, account_);
  // Cuts off the part written while the box was open, so that the checks see the second block
  // alone.
  const std::string continued = inner_.disk[log].substr(kept_while_open.size());
  EXPECT_THAT(continued,
              AllOf(StartsWith("==== DrvnController 0.0.4.0, process 4242, continued\r\n"),
                    HasSubstr("| message box: already running: answered OK\r\n"),
                    EndsWith("| end: exit code 0\r\n\r\n"), Not(HasSubstr("before"))));
  // With no new event since the last call there is nothing to write, not even a header, so a
  // caller may keep the account more than once.
  KeepAccount(inner_, account_);
  EXPECT_EQ(inner_.disk[log].size(), kept_while_open.size() + continued.size())
      << "nothing is kept twice";
}

// Kept before its box and again at its end, a record that could not be
// written the first time gets the whole run in one block at the end.
TEST_F(RecordingTest, ABlockThatCannotBeAppendedBeforeTheBoxIsKeptWholeAtTheEnd) {
  const std::string log = inner_.local_app_data + "\\Dravenel\\Logs\\launch.log";
  // Fails just the attempt made before the box. Events count as kept after a successful append, so
  // they must all still be in the account when it is kept at the end.
  inner_.append_fails = true;
  platform_.ShowMessage(0, kMsgAlreadyRunning, "t", kMbIconWarning);
  inner_.append_fails = false;
  account_.Add("end: exit code 0");
  KeepAccount(inner_, account_);
  // The full header and the lack of "continued" show that the failed attempt did not move the
  // account's mark.
  EXPECT_THAT(
      inner_.disk[log],
      AllOf(StartsWith("==== DrvnController 0.0.4.0, process 4242, session 1, not elevated\r\n"),
            HasSubstr("| message box: already running\r\n"),
            HasSubstr("| message box: already running: answered OK\r\n"),
            Not(HasSubstr("continued"))));
}

// A box's text that goes on with details after a line break (a path) is
// known by its first part; a box's whole text is never taken for another's.
TEST_F(RecordingTest, ABoxWithDetailsAfterItsTextIsKnownByItsText) {
  // The second text begins with the whole of the first, so taking the first entry that fits would
  // call both "failed". A match of the full text has to win over a match of the first part.
  const BoxMeaning boxes[] = {{"Failed.", "failed"}, {"Failed.\n\nRetry later.", "later"}};
  RecordingPlatform platform(inner_, account_, boxes);
  platform.ShowMessage(0, "Failed.\n\nC:\\x", "t", kMbOk);
  platform.ShowMessage(0, "Failed.\n\nRetry later.", "t", kMbOk);
  // A blank follows the known text here, not a line break, so this is another message and its
  // meaning stays unknown. Its text is not shown, since it could hold a path.
  platform.ShowMessage(0, "Failed. C:\\x", "t", kMbOk);
  const std::string all =
      inner_.disk[inner_.local_app_data + "\\Dravenel\\Logs\\launch.log"] + Block();
  EXPECT_THAT(all, AllOf(HasSubstr("| message box: failed: answered OK"),
                         HasSubstr("| message box: later: answered OK"),
                         HasSubstr("| message box: a message of unknown meaning: answered OK")));
}

// The parameters split by the controller's own rule: a quote opens and closes
// anywhere, a blank inside stays. Shown once, on the start's line.
TEST_F(RecordingTest, ShellStartShowsARequestRedactedAndOtherArgumentsAsLengths) {
  // Three arguments in the form of a request are shown with their secrets cut. The quotes are
  // removed before counting, so the query is a=b c&sid=SECRET, 16 characters.
  platform_.ShellOpen(R"(C:\Users\taro\D\Dravenel.exe)",
                      R"(1 https://h/p?a="b c"&sid=SECRET C:/Users/taro/c.dat)");
  // A fourth argument means that this is no longer a request, so nothing tells which parts are
  // harmless and just the lengths are shown: 1, 28, 17 and 19. The URL's 28 are 12 up to the
  // question mark and 16 after it.
  platform_.ShellOpen(
      R"(C:\D\Dravenel.exe)",
      R"(1 https://h/p?a="b c"&sid=SECRET --token=TOPSECRET "C:\Users\taro\c.dat")");
  EXPECT_FALSE(account_.trouble());
  inner_.shell_succeeds = false;
  platform_.ShellOpen(R"(D:\Dravenel.exe)", "");
  EXPECT_TRUE(account_.trouble());
  // Redaction works on a copy for the record. The program that is started must get the exact text,
  // quotes included.
  EXPECT_EQ(inner_.starts[1].parameters,
            R"(1 https://h/p?a="b c"&sid=SECRET --token=TOPSECRET "C:\Users\taro\c.dat")")
      << "the start itself is passed on unchanged";
  const std::string block = Block();
  EXPECT_THAT(block, HasSubstr(R"(| shell: open "%USERPROFILE%\\D\\Dravenel.exe" with 3 args: )"
                               R"("1", "https://h/p?[16 chars]", "%USERPROFILE%/c.dat")"
                               "\r\n"));
  // The outcome is a line of its own and repeats just the program. The parameters stand on the
  // line written before the start.
  EXPECT_THAT(block, HasSubstr(R"(| shell: open "%USERPROFILE%\\D\\Dravenel.exe": started)"
                               "\r\n"));
  EXPECT_THAT(block, HasSubstr(R"(| shell: open "C:\\D\\Dravenel.exe" with )"
                               R"([4 args: 1, 28, 17, 19 chars])"
                               "\r\n"));
  EXPECT_THAT(block, HasSubstr(R"(| shell: open "C:\\D\\Dravenel.exe": started)"
                               "\r\n"));
  EXPECT_THAT(block, HasSubstr(R"(| shell: open "D:\\Dravenel.exe" with [0 args])"
                               "\r\n"));
  // The fake gives no failure code in this test, so the line ends right after "failed" with no
  // number or name.
  EXPECT_THAT(block, HasSubstr(R"(| shell: open "D:\\Dravenel.exe": failed)"
                               "\r\n"));
  EXPECT_THAT(block, AllOf(Not(HasSubstr("SECRET")), Not(HasSubstr("token")),
                           Not(HasSubstr("taro")), Not(HasSubstr("b c"))));
}

// A program without a rule of its own (the utility) shows the length alone.
TEST_F(RecordingTest, ShellStartOfAProgramWithoutASplitterShowsTheLength) {
  // Built without the fourth argument, so the parameters cannot be split: the 19 characters of the
  // whole text are counted, blank included.
  RecordingPlatform utility(inner_, account_, kControllerBoxes);
  utility.ShellOpen(R"(C:\D\Dravenel.chm)", "a --token=TOPSECRET");
  EXPECT_THAT(Block(), HasSubstr(R"(| shell: open "C:\\D\\Dravenel.chm" with [19 chars])"
                                 "\r\n"));
  EXPECT_THAT(Block(), Not(HasSubstr("TOPSECRET")));
}

// Each failure of the shell and the file layer with the system's code,
// named; a success with none.
TEST_F(RecordingTest, FailuresNameTheSystemsCode) {
  // A code is set although the call succeeds. The line for the opened folder must end without it,
  // since a code left from earlier means nothing after a success.
  inner_.failure_code = 5;
  platform_.OpenFolder(inner_.local_app_data);
  // From here on the starts fail. The code is changed before each call, and each line must carry
  // the code of its own call, not that of an earlier one.
  inner_.shell_succeeds = false;
  inner_.failure_code = 1223;
  platform_.ShellOpen(R"(C:\D\Dravenel.exe)", "");
  inner_.failure_code = 193;
  platform_.ShellOpen(R"(C:\D\Dravenel.exe)", "");
  inner_.failure_code = 3;
  platform_.OpenFolder("C:\\missing");
  platform_.MakeDir("C:\\missing\\Logs");
  platform_.WriteNewFile("C:\\missing\\x.reg", "abc");
  inner_.failure_code = 32;
  inner_.disk["C:\\D\\x.reg"] = "abc";
  inner_.in_use.insert("C:\\D\\x.reg");
  platform_.RemoveFile("C:\\D\\x.reg");
  // Makes one rename fail as in use. A rename reports that state in its own words, "in use", apart
  // from the general "failed".
  inner_.moves_in_use = 1;
  platform_.MoveToNewName("C:\\D\\x.reg", "C:\\D\\y.reg");
  const std::string block = Block();
  // The expected lines run to their CRLF, so the success line would not match if a code followed
  // it.
  EXPECT_THAT(block, AllOf(HasSubstr(R"(| folder "%USERPROFILE%\\AppData\\Local" opened)"
                                     "\r\n"),
                           HasSubstr(R"(| shell: open "C:\\D\\Dravenel.exe": failed: 1223 )"
                                     "ERROR_CANCELLED (the consent prompt was declined)\r\n"),
                           HasSubstr(R"(| shell: open "C:\\D\\Dravenel.exe": failed: 193 )"
                                     "ERROR_BAD_EXE_FORMAT (no program for this Windows)\r\n"),
                           HasSubstr(R"(| folder "C:\\missing": cannot be opened: 3 )"
                                     "ERROR_PATH_NOT_FOUND (no such folder)\r\n"),
                           HasSubstr(R"(| folder "C:\\missing\\Logs": cannot be made: 3 )"
                                     "ERROR_PATH_NOT_FOUND (no such folder)\r\n"),
                           HasSubstr(R"(| file "C:\\missing\\x.reg" written (3 bytes): failed: 3 )"
                                     "ERROR_PATH_NOT_FOUND (no such folder)\r\n")));
  EXPECT_THAT(block,
              AllOf(HasSubstr(R"(| file "C:\\D\\x.reg": cannot be removed: 32 )"
                              "ERROR_SHARING_VIOLATION (the file is in use)\r\n"),
                    HasSubstr(R"(| file "C:\\D\\x.reg" renamed to "C:\\D\\y.reg": in use: 32 )"
                              "ERROR_SHARING_VIOLATION (the file is in use)\r\n")));
}

// A registry failure with the system's code; a key or value that is only
// missing says no more than that.
TEST_F(RecordingTest, RegistryFailuresNameTheSystemsCode) {
  inner_.store.DenyAllAccess(kKeyPath);
  RegistryPtr registry = platform_.NewRegistry();
  // Absence is an ordinary answer and gets no code. The next call asks about a key that exists but
  // denies access: it is also reported as "no key", and code 5 is what tells the two apart.
  registry->KeyExists("\\Software\\Missing");
  registry->KeyExists(kKeyPath);
  registry->OpenKey(kKeyPath, false);
  registry->ValueExists("rockdata");
  // The open above failed, so no key is open for the write. The layer records the error's text and
  // lets the same type of exception through, so callers handle it as they would without recording.
  EXPECT_THROW(registry->WriteString("rockdata", "1"), RegistryError);
  EXPECT_THAT(Block(),
              AllOf(HasSubstr("| registry: cannot open \\Software\\JavaSoft\\Prefs\\drvn: 5 "
                              "ERROR_ACCESS_DENIED (access is denied)\r\n"),
                    HasSubstr("| registry: no key \\Software\\JavaSoft\\Prefs\\drvn: 5 "
                              "ERROR_ACCESS_DENIED (access is denied)\r\n"),
                    HasSubstr("| registry: no key \\Software\\Missing\r\n"),
                    HasSubstr("| registry: no value \"rockdata\"\r\n"),
                    HasSubstr("| write \"rockdata\": \"1\" failed: \"no key open for writing "
                              "rockdata\"\r\n")));
}

TEST_F(RecordingTest, ErrorOfTheRealPlatformIsRecordedAndRaisedAgain) {
  // Makes the real box fail to show. The layer must not swallow the error, and must note it before
  // passing it on, because the caller may end the run.
  inner_.throw_on_message = true;
  EXPECT_ANY_THROW(platform_.ShowMessage(0, kMsgAlreadyRunning, "t", kMbOk));
  EXPECT_THAT(Block(), HasSubstr("message box: already running: cannot be shown"));
  EXPECT_TRUE(account_.trouble());
}

// --- Keeping the account ---

struct KeepCase {
  // The switch and the trouble are varied independently. A null switch_value is a separate case
  // from "0": the value is then absent from the registry.
  const char* name;
  bool trouble;
  const char* switch_value;  // nullptr: never set
  bool kept;
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeepTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepTest, KeptOnTroubleOrWhenSwitchedOn) {
  const KeepCase& c = GetParam();
  test::FakePlatform platform;
  if (c.switch_value) platform.store.SetString(kToolsKeyPath, kRecordSwitchValue, c.switch_value);
  DiagnosticAccount account(platform, "DrvnController 0.0.4.0");
  account.Add(c.trouble ? NoteKind::kTrouble : NoteKind::kPlain, "event");
  // Taken before the account is kept, because afterwards Block() no longer returns the lines that
  // have been written.
  const std::string block = account.Block();
  KeepAccount(platform, account);
  const std::string log = platform.local_app_data + "\\Dravenel\\Logs\\launch.log";
  if (c.kept) {
    EXPECT_EQ(platform.disk[log], block);
  } else {
    EXPECT_EQ(platform.disk.count(log), 0u);
    // The decision to keep comes before any folder is made, so a quiet run leaves no trace on the
    // disk.
    EXPECT_EQ(platform.dirs.count(platform.local_app_data + "\\Dravenel"), 0u)
        << "no folder made for nothing";
  }
}

// Trouble is kept even with the switch set to "0": the switch adds quiet runs to the record but
// cannot turn the record of trouble off. A text other than "1", such as "yes", counts as off.
const KeepCase kKeepCases[] = {
    {"QuietRunSwitchNeverSet", false, nullptr, false}, {"QuietRunSwitchedOff", false, "0", false},
    {"QuietRunSwitchedOn", false, "1", true},          {"QuietRunOtherValue", false, "yes", false},
    {"TroubleSwitchNeverSet", true, nullptr, true},    {"TroubleSwitchedOff", true, "0", true},
};
INSTANTIATE_TEST_SUITE_P(Switch, KeepTest, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& info) {
                           return info.param.name;
                         });

TEST(KeepAccountTest, BlocksAreAppendedAndTheFileBecomesTheOlderOneAtItsSize) {
  test::FakePlatform platform;
  platform.store.SetString(kToolsKeyPath, kRecordSwitchValue, "1");
  const std::string folder = platform.local_app_data + "\\Dravenel\\Logs";
  DiagnosticAccount account(platform, "DrvnController 0.0.4.0");
  // Both accounts are built with the same clocks and facts, so their blocks are equal, and the
  // file must be the one text twice.
  DiagnosticAccount other(platform, "DrvnController 0.0.4.0");
  account.Add("event");
  other.Add("event");
  const std::string block = account.Block();
  KeepAccount(platform, account);
  KeepAccount(platform, other);
  EXPECT_EQ(platform.disk[folder + "\\launch.log"], block + block);
  // Ten bytes under the limit, so the file alone does not reach it. It is the block about to be
  // added that would pass it, which shows that the size is judged with the new block included.
  platform.disk[folder + "\\launch.log"] = std::string(kRecordRotateBytes - 10, 'x');
  DiagnosticAccount third(platform, "DrvnController 0.0.4.0");
  third.Add("event");
  KeepAccount(platform, third);
  EXPECT_EQ(platform.disk[folder + "\\launch.log"], block);
  // The old content is renamed as a whole and the new block starts a fresh file, so a block is not
  // split over two files.
  EXPECT_EQ(platform.disk[folder + "\\launch.1.log"].size(), kRecordRotateBytes - 10);
}

TEST(KeepAccountTest, RecordThatCannotBeWrittenChangesNothingElse) {
  // Two ways to fail: the log folder cannot exist because a file has its name, or the folder can
  // be used but the append fails. The trace tells which of them a failure belongs to.
  for (const bool folder_is_a_file : {false, true}) {
    SCOPED_TRACE(folder_is_a_file);
    test::FakePlatform platform;
    if (folder_is_a_file) {
      platform.dirs.insert(platform.local_app_data + "\\Dravenel");
      platform.disk[platform.local_app_data + "\\Dravenel\\Logs"] = "";
    } else {
      platform.append_fails = true;
    }
    DiagnosticAccount account(platform, "DrvnController 0.0.4.0");
    account.Add(NoteKind::kTrouble, "event");
    // Keeping runs at the end of a program's work, so a failure here must not throw, show a box or
    // wait. The three checks below cover what it may leave behind.
    KeepAccount(platform, account);
    EXPECT_THAT(platform.messages, IsEmpty());
    EXPECT_THAT(platform.store.write_log(), testing::ElementsAre("DiagnosticBlocksLost=1"))
        << "nothing but the count of lost blocks";
    EXPECT_THAT(platform.sleeps, IsEmpty());
  }
}

// The switch as an administrator may deploy it: a number as well as a text,
// in a key that grants the user querying its values and nothing more.
struct SwitchValueCase {
  // The value is given as a registry type and raw bytes, since the type and a text's terminator
  // are what these cases vary.
  const char* name;
  test::RawValue stored;
  bool read_only;
  bool on;
};

void PrintTo(const SwitchValueCase& c, std::ostream* os) { *os << c.name; }

class SwitchValueTest : public ::testing::TestWithParam<SwitchValueCase> {};

TEST_P(SwitchValueTest, ReadsTheTextOneAndTheNumberOneAsOn) {
  const SwitchValueCase& c = GetParam();
  test::FakePlatform platform;
  platform.store.SetRaw(kToolsKeyPath, kRecordSwitchValue, c.stored.type, c.stored.data);
  // Access is narrowed after the value is stored. A reader that asked for more than querying would
  // be refused and would take the switch as off.
  if (c.read_only) platform.store.GrantQueryingOnly(kToolsKeyPath);
  EXPECT_EQ(RecordSwitchedOn(platform), c.on);
}

// The explicit lengths keep the zero bytes, at which a plain literal would end. A number is stored
// with its low byte first, so \1\0\0\0 is 1. Just a text of exactly "1" and a 32-bit 1 are on: the
// same bytes as binary, or a 64-bit 1, are off.
const SwitchValueCase kSwitchValueCases[] = {
    {"TextOne", {test::kRegSz, std::string("1\0", 2)}, false, true},
    {"TextOneReadOnly", {test::kRegSz, std::string("1\0", 2)}, true, true},
    {"TextOneWithoutTerminator", {test::kRegSz, "1"}, false, true},
    {"ExpandableTextOne", {test::kRegExpandSz, std::string("1\0", 2)}, false, true},
    {"NumberOne", {test::kRegDword, std::string("\1\0\0\0", 4)}, false, true},
    {"NumberOneReadOnly", {test::kRegDword, std::string("\1\0\0\0", 4)}, true, true},
    {"NumberZero", {test::kRegDword, std::string(4, '\0')}, false, false},
    {"NumberTwo", {test::kRegDword, std::string("\2\0\0\0", 4)}, false, false},
    {"NumberOneOfEightBytes", {test::kRegQword, std::string("\1\0\0\0\0\0\0\0", 8)}, false, false},
    {"BinaryOne", {test::kRegBinary, std::string("1\0", 2)}, false, false},
    {"TextZero", {test::kRegSz, std::string("0\0", 2)}, false, false},
    {"TextOneAndMore", {test::kRegSz, std::string("10\0", 3)}, false, false},
};
INSTANTIATE_TEST_SUITE_P(Stored, SwitchValueTest, ::testing::ValuesIn(kSwitchValueCases),
                         [](const ::testing::TestParamInfo<SwitchValueCase>& info) {
                           return info.param.name;
                         });

// A block that is not written is marked in the programs' own key; the next
// block that lands says that blocks were lost before it, on its last line,
// and clears the mark. Blocks that land with nothing lost carry no note.
TEST(KeepAccountTest, NextBlockThatLandsSaysThatBlocksWereLost) {
  test::FakePlatform platform;
  const std::string log = platform.local_app_data + "\\Dravenel\\Logs\\launch.log";
  DiagnosticAccount account(platform, "DrvnController 0.0.4.0");
  account.Add(NoteKind::kTrouble, "event");
  const std::string block = account.Block();
  // Reads the mark afresh at each use, so one lambda serves before and after the changes.
  const auto lost = [&] { return platform.store.GetString(kToolsKeyPath, "DiagnosticBlocksLost"); };

  platform.append_fails = true;
  KeepAccount(platform, account);
  // A second loss leaves the mark at "1": it says that something was lost, not how many blocks.
  KeepAccount(platform, account);
  EXPECT_EQ(lost(), "1");
  EXPECT_EQ(platform.disk.count(log), 0u);

  platform.append_fails = false;
  KeepAccount(platform, account);
  // The block ends in two CRLFs. Dropping the last two characters removes its closing empty line,
  // the note takes that place, and the empty line follows again.
  EXPECT_EQ(platform.disk[log],
            block.substr(0, block.size() - 2) + "(blocks before this one were lost)\r\n\r\n");
  EXPECT_EQ(lost(), "0");

  // A new account, because the first one has been kept and would write nothing or a "continued"
  // block. With the clocks unmoved its block equals the first one.
  DiagnosticAccount next_run(platform, "DrvnController 0.0.4.0");
  next_run.Add(NoteKind::kTrouble, "event");
  KeepAccount(platform, next_run);
  // Compares the end of the file with a plain block. The note would stand just before the closing
  // empty line, so it would break this match.
  EXPECT_EQ(platform.disk[log].substr(platform.disk[log].size() - block.size()), block)
      << "a note with nothing lost";
  EXPECT_EQ(lost(), "0");
}

TEST(RecordSwitchTest, StoredInTheProgramsOwnKey) {
  test::FakePlatform platform;
  EXPECT_FALSE(RecordSwitchedOn(platform));
  EXPECT_TRUE(SwitchRecord(platform, true));
  EXPECT_TRUE(RecordSwitchedOn(platform));
  // The key and the name are written out here, not taken from the constants, so a change to either
  // constant fails this test. Existing installations would otherwise lose their setting unnoticed.
  EXPECT_EQ(platform.store.GetString("\\Software\\Dravenel\\DrvnTools", "DiagnosticRecord"), "1");
  EXPECT_TRUE(SwitchRecord(platform, false));
  EXPECT_FALSE(RecordSwitchedOn(platform));
  EXPECT_FALSE(platform.store.HasKey(kKeyPath)) << "the main application's node is not touched";
}

// --- What each kind of controller run reports ---

constexpr char kProgramPath[] = "C:\\Program Files\\Dravenel\\Dravenel.exe";
// Carries a query and the user's name, so that the run has something to redact.
constexpr char kRequest[] =
    "\"C:\\Program Files\\Dravenel\\DrvnController.exe\" 2 https://h/p?sid=1 "
    "C:\\Users\\taro\\c.dat";

// One full run of the controller: the state it finds, how the other side behaves, and what the
// account must say of it.
struct RunCase {
  const char* name;
  const char* code;
  // The main application's answer: the code it writes after so many polls
  // of the controller's wait; none when empty.
  const char* answer;
  bool queue_moving;  // another holder takes a new turn every 4 s for ever
  bool hung_holder;   // another holder keeps the lock past its time
  bool trouble;
  const char* line;  // a line the account must hold
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ControllerRunTest : public ::testing::TestWithParam<RunCase> {};

// Runs the real controller over the recording layer and a fake platform, so the lines come from
// the controller's own notes as well as from the recorded calls.
TEST_P(ControllerRunTest, AccountsForTheRunAndFlagsWhatTheUserMayNotUnderstand) {
  const RunCase& c = GetParam();
  test::FakePlatform inner;
  inner.store.SetString(kKeyPath, kStateValue, c.code);
  inner.files.insert(kProgramPath);
  inner.command_line = kRequest;
  if (*c.answer) {
    // Plays the main application. It writes to the inner store, as another process would, so the
    // write does not appear among the controller's own.
    inner.on_sleep = [&] {
      // The equality makes it answer once. Both waits end by this answer, at 40 ms in a handover
      // and at 100 ms after a start, as the expected lines show, because the two waits poll at
      // different intervals.
      if (inner.sleeps.size() == 2) inner.store.SetString(kKeyPath, kStateValue, c.answer);
    };
  }
  if (c.queue_moving) inner.KeepQueueMoving();
  if (c.hung_holder) {
    inner.default_lock_answer = LockWait::kTimedOut;
    // Turn 7 is announced to end in 5000 ms, but the lock is never released. The controller goes
    // on after 8000 ms, hence "announced to end 3000 ms ago".
    inner.board = LockBoard{7, inner.now_ms + 5000};
    inner.lock_answers = {};
  }
  DiagnosticAccount account(inner, "DrvnController 0.0.4.0");
  RecordingPlatform platform(inner, account, kControllerBoxes, ShownStartTail);
  RunController(platform, "2 x");
  // What a box kept before it showed, and the rest.
  const std::string block =
      inner.disk[inner.local_app_data + "\\Dravenel\\Logs\\launch.log"] + account.Block();
  EXPECT_EQ(account.trouble(), c.trouble) << block;
  EXPECT_THAT(block, HasSubstr(c.line)) << block;
  // The switch is looked at only after the run's work.
  EXPECT_THAT(block, Not(HasSubstr("DrvnTools")));
  EXPECT_THAT(block, Not(HasSubstr("sid=1")));
}

// State "2" leads to a handover, "1" to a start and "3" to the box. Waits that run to their bound
// are trouble, answered ones are not. The hung holder is trouble although its answer comes,
// because the run went on without the lock.
const RunCase kRunCases[] = {
    {"HandoverTakenUp", "2", "2", false, false, false,
     "wait for the take-up: the code left \"1\" after 40 ms"},
    {"HandoverNotTakenUp", "2", "", false, false, true,
     "wait for the take-up: still \"1\" at the bound of 5000 ms"},
    {"StartAnswered", "1", "2", false, false, false,
     "wait for the started application's answer: the code left \"1\" after 100 ms"},
    {"StartNotAnswered", "1", "", false, false, true,
     "wait for the started application's answer: still \"1\" at the bound of 60000 ms"},
    {"AlreadyRunning", "3", "", false, false, true, "message box: already running"},
    {"Busy", "2", "", true, false, true, "turn: busy: the queue still moved after 120000 ms"},
    {"HungHolder", "2", "2", false, true, true,
     "turn: went on without the lock after 8000 ms behind turn 7, announced to end 3000 ms ago"},
};
INSTANTIATE_TEST_SUITE_P(Runs, ControllerRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace drvn
