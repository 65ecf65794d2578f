// The shipped controller's diagnostic record under Wine: which runs leave a
// block in %LOCALAPPDATA%\Dravenel\Logs\launch.log and what the block shows;
// whole blocks from eight controllers that end together, also while the file
// turns into launch.1.log, and the lock that keeps the appends apart; and
// runs whose record cannot be written, which must go exactly as they would
// otherwise. The tests own %LOCALAPPDATA%\Dravenel of the test prefix: each
// removes it before and after.
//
// The folder, the file names, the switch and the bounds are written here
// independently of the programs' constants, so that a change on their side
// fails a test.
#include <gtest/gtest.h>
#include <windows.h>
// Needs <windows.h> first.
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/expected_texts.h"
#include "tests/load/load_support.h"

namespace load {
namespace {

using e2e::reg::kNode;
using e2e::text::kAlreadyRunning;

// The switch: REG_SZ "1" in the programs' own key of the user's hive.
constexpr char kToolsKey[] = "Software\\Dravenel\\DrvnTools";
constexpr char kSwitchValue[] = "DiagnosticRecord";
constexpr char kRecordName[] = "launch.log";
constexpr char kOlderName[] = "launch.1.log";
// A file that holds bytes never grows past this: it turns older first.
constexpr size_t kRotateBytes = 256 * 1024;
// The lock file beside the record that every appender of the user holds,
// opened without sharing, around the turn and the append, and how long an
// appender tries for it before it appends without turning the file.
constexpr char kRecordLock[] = "launch.lock";
constexpr milliseconds kRecordLockWait{1000};
// "1" in the programs' own key while a block is owed a note that blocks
// before it were lost; the note is the next block's last line.
constexpr char kLostValue[] = "DiagnosticBlocksLost";
constexpr char kLostNote[] = "(blocks before this one were lost)";
// The controller's header names it, then its version.
constexpr char kControllerProgram[] = "DrvnController ";
constexpr char kEnd[] = "end: exit code 0";

// How long a controller waits for a take-up and for a started application's
// answer, as documented; room for process starts under emulation.
constexpr milliseconds kTakeUpBound{5000};
constexpr milliseconds kStartAnswerBound{60000};
constexpr milliseconds kSlack{15000};

// ---------------------------------------------------------------------------
// The record's files as written

// One run's block.
struct Block {
  std::string program;  // e.g. "DrvnController 0.0.4.0"
  unsigned long pid = 0;
  std::vector<std::string> facts;   // the header's further lines, without their two blanks
  std::vector<std::string> events;  // each event line's text after its stamp, in order
};

// A file read back: its blocks, and the first line that does not belong to a
// whole block (empty when every byte does).
struct RecordFile {
  std::vector<Block> blocks;
  std::string fault;
};

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads decimal digits at text[at]; npos when there are none.
size_t DigitsEnd(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && IsDigit(text[end])) ++end;
  return end == at ? std::string::npos : end;
}

// Where an event's text begins after its stamp
// "2026-12-18 11:32:48.123 +09:00 awake 123456789 | "; npos when the line has
// no such stamp.
size_t EventTextStart(const std::string& line) {
  // d: a digit, s: the offset's sign; anything else stands for itself.
  static const std::string kShape = "dddd-dd-dd dd:dd:dd.ddd sdd:dd awake ";
  if (line.size() < kShape.size()) return std::string::npos;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    const bool fits = kShape[i] == 'd'   ? IsDigit(c)
                      : kShape[i] == 's' ? c == '+' || c == '-'
                                         : c == kShape[i];
    if (!fits) return std::string::npos;
  }
  const size_t awake_end = DigitsEnd(line, kShape.size());
  if (awake_end == std::string::npos || line.compare(awake_end, 3, " | ") != 0)
    return std::string::npos;
  return awake_end + 3;
}

// "==== <program>, process <pid>, session <n>, [not ]elevated".
std::optional<Block> ParseHeader(const std::string& line) {
  static const std::string kStart = "==== ", kProcess = ", process ", kSession = ", session ";
  if (line.compare(0, kStart.size(), kStart) != 0) return std::nullopt;
  const size_t process = line.find(kProcess);
  if (process == std::string::npos || process == kStart.size()) return std::nullopt;
  Block block;
  block.program = line.substr(kStart.size(), process - kStart.size());
  const size_t pid_end = DigitsEnd(line, process + kProcess.size());
  if (pid_end == std::string::npos || line.compare(pid_end, kSession.size(), kSession) != 0)
    return std::nullopt;
  block.pid = std::stoul(line.substr(process + kProcess.size()));
  const size_t session_end = DigitsEnd(line, pid_end + kSession.size());
  if (session_end == std::string::npos) return std::nullopt;
  const std::string rest = line.substr(session_end);
  if (rest != ", elevated" && rest != ", not elevated") return std::nullopt;
  return block;
}

// "==== <program>, process <pid>, continued": the header of a block that goes
// on the earlier block of that process (kept before a box).
std::optional<Block> ParseContinuedHeader(const std::string& line) {
  static const std::string kContinued = ", continued";
  if (line.size() <= kContinued.size() ||
      line.compare(line.size() - kContinued.size(), kContinued.size(), kContinued) != 0)
    return std::nullopt;
  const std::string first = line.substr(0, line.size() - kContinued.size());
  // As a first block's header, whose end is stood in for.
  return ParseHeader(first + ", session 0, elevated");
}

// Every line ends with CR LF; a block is its header (a first line, then lines
// that begin with two blanks), its events and an empty line, and the file is
// blocks alone. A block that continues an earlier one of its process is read
// as part of it, found in this file or else in the file before it (earlier,
// the older file). Whether each run's last event is its
// exit code is for the caller to check.
RecordFile ParseRecord(const std::string& bytes, RecordFile* earlier = nullptr) {
  RecordFile file;
  std::optional<Block> open;   // the block being read
  Block* continues = nullptr;  // the earlier block that the open one continues
  size_t at = 0;
  for (int line_number = 1; at < bytes.size(); ++line_number) {
    const size_t end = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, end == std::string::npos ? end : end - at);
    const auto fault = [&](const char* what) {
      file.fault = "line " + std::to_string(line_number) + " at byte " + std::to_string(at) + ": " +
                   what + ": " + Escaped(line);
      return file;
    };
    if (end == std::string::npos) return fault("no CR LF at its end");
    if (line.find_first_of("\r\n") != std::string::npos) return fault("a stray CR or LF");
    at = end + 2;
    if (!open) {
      continues = nullptr;
      open = ParseHeader(line);
      if (!open && (open = ParseContinuedHeader(line))) {
        for (RecordFile* in : {&file, earlier}) {
          for (size_t i = in ? in->blocks.size() : 0; i-- > 0 && !continues;) {
            Block& first = in->blocks[i];
            if (first.pid == open->pid && first.program == open->program) continues = &first;
          }
        }
        if (!continues) return fault("a continuation without its first block");
      }
      if (!open) return fault("not a block's header");
    } else if (line.empty()) {
      if (open->events.empty()) return fault("a block without events");
      if (continues) {
        continues->events.insert(continues->events.end(), open->events.begin(), open->events.end());
      } else {
        file.blocks.push_back(std::move(*open));
      }
      open.reset();
    } else if (open->events.empty() && line.rfind("  ", 0) == 0) {
      open->facts.push_back(line.substr(2));
    } else if (line.front() == '(' && (line.find(" events left out)") != std::string::npos ||
                                       line == kLostNote)) {
      // The account's note of events it dropped in a long run; the note of
      // blocks lost before this one.
    } else {
      const size_t text = EventTextStart(line);
      if (text == std::string::npos) return fault("neither an event nor the end of a block");
      open->events.push_back(line.substr(text));
    }
  }
  if (open) {
    file.fault = "the last block (process " + std::to_string(open->pid) + ") has no end";
  }
  return file;
}

std::string Listed(const Block& block) {
  std::string out = "the block of process " + std::to_string(block.pid) + ":\n";
  for (const std::string& event : block.events) out += "  " + Escaped(event, 300) + "\n";
  return out;
}

testing::AssertionResult HasEvent(const Block& block, const std::string& event) {
  if (std::find(block.events.begin(), block.events.end(), event) != block.events.end())
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no event \"" << event << "\" in " << Listed(block);
}

testing::AssertionResult HasEventStarting(const Block& block, const std::string& start) {
  for (const std::string& event : block.events)
    if (event.rfind(start, 0) == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "no event starting \"" << start << "\" in " << Listed(block);
}

// A block of 1024 bytes in the record's shape, of another program, that the
// tests put in the file beforehand.
std::string FillerBlock(const std::string& program, unsigned long n) {
  const std::string stamp = "2026-01-01 00:00:00.000 +09:00 awake 1 | ";
  const std::string header =
      "==== " + program + ", process " + std::to_string(n) + ", session 1, not elevated\r\n";
  const std::string end = stamp + kEnd + "\r\n\r\n";
  const size_t filler = 1024 - header.size() - end.size() - stamp.size() - 2;
  return header + stamp + std::string(filler, 'x') + "\r\n" + end;
}

// ---------------------------------------------------------------------------
// Folders

// A folder of the user as this process, and so each controller it starts,
// sees it: the variable, else the shell's folder; empty when neither knows.
std::string UserFolder(const char* variable, int csidl) {
  char value[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableA(variable, value, sizeof(value));
  if (n > 0 && n < sizeof(value)) return std::string(value, n);
  char path[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) return path;
  return std::string();
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Names in the folder (folders marked with a trailing "\"), sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    names.push_back(name + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// Runs

// A controller's run, seen to its end.
struct ControllerRun {
  DWORD pid = 0;
  Watched seen;
};

// The tail of the i-th of several controllers at once: its own URL, whose
// query the record must show as a length.
std::string NumberedTail(int i) {
  return "1 https://example.test/run/" + std::to_string(i) + "?q=" + std::to_string(i) +
         " C:\\c\\run" + std::to_string(i) + ".dat";
}

// The write of that URL as the block shows it: stored with "\" for "/", each
// "\" written "\\" in the quoted text, the query as its length.
std::string NumberedUrlWrite(int i) {
  return R"(write "paramurl": "https:\\\\example.test\\run\\)" + std::to_string(i) + "?[" +
         std::to_string(2 + std::to_string(i).size()) + " chars]\"";
}

class DiagnosticRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string app_data = UserFolder("LOCALAPPDATA", CSIDL_LOCAL_APPDATA);
    ASSERT_FALSE(app_data.empty()) << "no %LOCALAPPDATA%";
    app_data_ = app_data;
    folder_ = app_data + "\\Dravenel";
    logs_ = folder_ + "\\Logs";
    SetEnvironmentVariableA(e2e::kStandInLogVariable, nullptr);
    ASSERT_NO_FATAL_FAILURE(Clear());
  }

  void TearDown() override {
    SetEnvironmentVariableA(e2e::kStandInLogVariable, nullptr);
    Clear();
  }

  // No record, no switch, no mark of lost blocks, no launch-control record.
  void Clear() {
    ASSERT_TRUE(e2e::reg::DeleteTree(kNode));
    ASSERT_TRUE(SwitchRecord(false));
    if (const e2e::reg::Key key = e2e::reg::Open(kToolsKey, KEY_SET_VALUE))
      RegDeleteValueA(key.get(), kLostValue);
    e2e::RemoveTree(folder_);
    DeleteFileA(folder_.c_str());
    ASSERT_FALSE(Exists(folder_)) << "cannot remove " << folder_;
  }

  // On: "1". Off: no value, as for a user who never switched it.
  static bool SwitchRecord(bool on) {
    if (on) return e2e::reg::SetString(kToolsKey, kSwitchValue, "1");
    LONG error = ERROR_SUCCESS;
    const e2e::reg::Key key = e2e::reg::Open(kToolsKey, KEY_SET_VALUE, &error);
    if (!key) return error == ERROR_FILE_NOT_FOUND;
    error = RegDeleteValueA(key.get(), kSwitchValue);
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
  }

  // The launch-control record with this state code and cleared request
  // values, and nobody resident.
  static bool StageCode(const std::string& code) {
    return StageResidentWaiting() && e2e::reg::SetString(kNode, "rockdata", code);
  }

  // Dravenel.exe in the working folder: the stand-in, which answers its
  // start when its log is named (e2e::kStandInLogVariable) and else does
  // nothing at all.
  bool PlaceMainApplication() { return e2e::CopyTo(StandInExe(), work_.path() + "\\Dravenel.exe"); }

  ControllerRun RunController(const std::string& tail, milliseconds bound) {
    e2e::Process controller = e2e::Start(ControllerExe(), tail, work_.path());
    if (!controller) {
      ADD_FAILURE() << "cannot start the controller";
      return {};
    }
    const DWORD pid = controller.pid();
    return {pid, WatchAll({&controller}, bound)[0]};
  }

  // The file in the Logs folder; nothing when it cannot be read.
  std::optional<std::string> ReadBytes(const char* name) const {
    return e2e::ReadFileBytes(logs_ + "\\" + name);
  }

  std::optional<RecordFile> Read(const char* name) const {
    const std::optional<std::string> bytes = ReadBytes(name);
    if (!bytes) return std::nullopt;
    return ParseRecord(*bytes);
  }

  // The one block that launch.log must hold, for process pid; nothing (with
  // the failure reported) otherwise.
  std::optional<Block> OnlyBlock(DWORD pid) const {
    const std::optional<RecordFile> record = Read(kRecordName);
    if (!record) {
      ADD_FAILURE() << "no " << kRecordName << " in " << logs_;
      return std::nullopt;
    }
    EXPECT_EQ(record->fault, "");
    if (record->blocks.size() != 1) {
      ADD_FAILURE() << record->blocks.size() << " blocks, not one";
      return std::nullopt;
    }
    const Block& block = record->blocks[0];
    EXPECT_EQ(block.pid, pid) << "the block is not the run's";
    EXPECT_EQ(block.program.rfind(kControllerProgram, 0), 0u) << block.program;
    EXPECT_EQ(block.events.back(), kEnd) << Listed(block);
    return block;
  }

  e2e::TempDir work_;
  std::string app_data_;  // %LOCALAPPDATA%
  std::string folder_;    // %LOCALAPPDATA%\Dravenel
  std::string logs_;      // %LOCALAPPDATA%\Dravenel\Logs
};

// ---------------------------------------------------------------------------
// With the record switched off, a run in trouble leaves its block.

struct TroubleCase {
  const char* name;
  const char* code;                // the state code staged
  std::string trouble;             // the event that makes the run one in trouble
  std::vector<std::string> boxes;  // what the run shows, each answered with OK
  milliseconds bound;
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

const TroubleCase kTroubleCases[] = {
    // Nobody resident takes the handed-over request up.
    {"UntakenHandover",
     "2",
     "wait for the take-up: still \"1\" at the bound of 5000 ms",
     {},
     kTakeUpBound + kSlack},
    // Dravenel.exe starts and never answers: the whole 60 s bound.
    {"UnansweredStart",
     "1",
     "wait for the started application's answer: still \"1\" at the bound of 60000 ms",
     {},
     kStartAnswerBound + kSlack},
    {"AlreadyRunningBox", "3", "message box: already running", {kAlreadyRunning}, kSlack},
};

class DiagnosticRecordTroubleTest : public DiagnosticRecordTest,
                                    public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(DiagnosticRecordTroubleTest, LeavesOneBlockWithTheRecordSwitchedOff) {
  const TroubleCase& c = GetParam();
  ASSERT_TRUE(StageCode(c.code));
  ASSERT_TRUE(PlaceMainApplication());
  const ControllerRun run = RunController("1 https://example.test/trouble C:\\c\\t.dat", c.bound);
  EXPECT_EQ(run.seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(run.seen.boxes, c.boxes);
  const std::optional<Block> block = OnlyBlock(run.pid);
  ASSERT_TRUE(block);
  EXPECT_TRUE(HasEvent(*block, c.trouble));
  EXPECT_FALSE(Exists(logs_ + "\\" + kOlderName));
}

INSTANTIATE_TEST_SUITE_P(Off, DiagnosticRecordTroubleTest, ::testing::ValuesIn(kTroubleCases),
                         [](const ::testing::TestParamInfo<TroubleCase>& info) {
                           return std::string(info.param.name);
                         });

// A refusal box is the run's last act: its block is in the file while the box
// is open, so that a controller ended there (killed, or by the user's logoff)
// has left its evidence; the rest of the run continues that block, and no
// event is written twice.
TEST_F(DiagnosticRecordTest, ARefusalsBlockIsInTheFileWhileItsBoxIsOpen) {
  ASSERT_TRUE(StageCode("3"));
  e2e::Process controller =
      e2e::Start(ControllerExe(), "1 https://example.test/r C:\\c\\r.dat", work_.path());
  ASSERT_TRUE(controller) << "cannot start the controller";
  HWND box = e2e::WaitMessageBox(controller.pid(), "", kSlack);
  ASSERT_NE(box, nullptr) << "no box";
  EXPECT_EQ(e2e::WindowText(GetDlgItem(box, 0xFFFF)), kAlreadyRunning);
  const std::string while_open = ReadBytes(kRecordName).value_or("");
  RecordFile kept = ParseRecord(while_open);
  EXPECT_EQ(kept.fault, "");
  ASSERT_EQ(kept.blocks.size(), 1u) << Escaped(while_open);
  EXPECT_EQ(kept.blocks[0].pid, controller.pid());
  EXPECT_TRUE(HasEvent(kept.blocks[0], "read \"rockdata\": \"3\""));
  EXPECT_EQ(kept.blocks[0].events.back(), "message box: already running");
  EXPECT_TRUE(controller.Running()) << "the box is still open";

  EXPECT_TRUE(e2e::PressBoxButton(box, IDOK));
  EXPECT_EQ(controller.Wait(kSlack), std::optional<DWORD>(0));
  const std::string after = ReadBytes(kRecordName).value_or("");
  ASSERT_EQ(after.compare(0, while_open.size(), while_open), 0) << "the first block changed";
  EXPECT_EQ(after.find("| message box: already running\r\n", while_open.size()), std::string::npos)
      << "written twice: " << Escaped(after);
  const std::optional<Block> block = OnlyBlock(controller.pid());
  ASSERT_TRUE(block);
  EXPECT_TRUE(HasEvent(*block, "message box: already running: answered OK"));
}

// A start of a Dravenel.exe that is no program (a text file of that name)
// fails, and the block says why with the system's code and its meaning:
// 193, not a program for Windows.
TEST_F(DiagnosticRecordTest, AFailedStartNamesTheCodeAndItsMeaning) {
  ASSERT_TRUE(StageCode("1"));
  ASSERT_TRUE(e2e::WriteFileBytes(work_.path() + "\\Dravenel.exe", "This is no program.\r\n"));
  const ControllerRun run = RunController("", kSlack);
  EXPECT_EQ(run.seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(run.seen.boxes, std::vector<std::string>{}) << "a failed start shows nothing";
  const std::optional<Block> block = OnlyBlock(run.pid);
  ASSERT_TRUE(block);
  std::vector<std::string> shell_lines;
  for (const std::string& event : block->events)
    if (event.rfind("shell: open \"", 0) == 0) shell_lines.push_back(event);
  ASSERT_EQ(shell_lines.size(), 2u) << Listed(*block);
  const std::string arguments = " with [0 args]";
  ASSERT_TRUE(shell_lines[0].size() > arguments.size() &&
              shell_lines[0].compare(shell_lines[0].size() - arguments.size(), arguments.size(),
                                     arguments) == 0)
      << Listed(*block);
  const std::string failed = shell_lines[0].substr(0, shell_lines[0].size() - arguments.size()) +
                             ": failed: 193 ERROR_BAD_EXE_FORMAT (no program for this Windows)";
  EXPECT_EQ(shell_lines[1], failed);
  EXPECT_NE(std::find(block->facts.begin(), block->facts.end(), "kept: trouble (" + failed + ")"),
            block->facts.end())
      << Listed(*block);
}

// Without trouble and with the switch off, nothing is made: no file, no folder.
TEST_F(DiagnosticRecordTest, QuickHandoverWithTheRecordOffLeavesNothing) {
  Resident resident(work_.path(), milliseconds(60000));
  ASSERT_TRUE(resident.ok());
  const ControllerRun run =
      RunController("1 https://example.test/quick C:\\c\\q.dat", kTakeUpBound + kSlack);
  EXPECT_EQ(run.seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(run.seen.boxes, std::vector<std::string>{});
  EXPECT_EQ(resident.Log().requests.size(), 1u) << "the request was not taken up";
  EXPECT_FALSE(Exists(folder_)) << folder_ << " was made";
}

// ---------------------------------------------------------------------------
// With the record switched on, every run leaves its block; what may carry a
// secret or the user's name is not in it.

constexpr char kSecretUrl[] = "https://example.test/p?token=secret#frag";

// The text as the code page reads it, in lower case (Unicode's).
std::wstring LowerWide(const std::string& bytes, UINT code_page) {
  if (bytes.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  if (size > 0) {
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        size);
    CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  }
  return wide;
}

// Fails when the record's bytes hold the secret (UTF-8) in any spelling it
// could take on its way there: as UTF-8 or in the ANSI code page, with its "/"
// or "\" either way round or each "\" written "\\", in any case.
void ExpectNoSpelling(const std::string& bytes, const std::string& secret) {
  ASSERT_FALSE(secret.empty());
  const std::wstring lower = LowerWide(secret, CP_UTF8);
  // As it is, then with every separator a "\", a "/", or a "\" written "\\".
  std::vector<std::wstring> spellings(4);
  for (const wchar_t c : lower) {
    const bool separator = c == L'/' || c == L'\\';
    spellings[0] += c;
    spellings[1] += separator ? L'\\' : c;
    spellings[2] += separator ? L'/' : c;
    spellings[3] += separator ? std::wstring(L"\\\\") : std::wstring(1, c);
  }
  for (const UINT code_page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const std::wstring record = LowerWide(bytes, code_page);
    for (const std::wstring& spelling : spellings)
      EXPECT_EQ(record.find(spelling), std::wstring::npos)
          << "the record holds \"" << Escaped(secret) << "\" (code page " << code_page << ")";
  }
}

// The user's profile folder as the controllers see it, and its own name.
std::string Profile() { return UserFolder("USERPROFILE", CSIDL_PROFILE); }
std::string ProfileName() {
  const std::string profile = Profile();
  return profile.substr(profile.find_last_of("\\/") + 1);
}

// The file holds neither the URL's query and fragment nor the profile's path
// or name.
void ExpectNothingPrivate(const std::string& bytes) {
  for (const char* secret : {"token", "secret", "frag"}) ExpectNoSpelling(bytes, secret);
  ASSERT_FALSE(Profile().empty()) << "no %USERPROFILE%";
  ExpectNoSpelling(bytes, Profile());
  ExpectNoSpelling(bytes, ProfileName());
}

TEST_F(DiagnosticRecordTest, HandoverTakenUpIsRecordedWithTheUrlsSecretsAsLengths) {
  ASSERT_TRUE(SwitchRecord(true));
  Resident resident(work_.path(), milliseconds(60000));
  ASSERT_TRUE(resident.ok());
  const ControllerRun run =
      RunController(std::string("1 ") + kSecretUrl + " C:\\c\\taken.dat", kTakeUpBound + kSlack);
  EXPECT_EQ(run.seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(run.seen.boxes, std::vector<std::string>{});
  const std::vector<TakenRequest> taken = resident.Log().requests;
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].url, kSecretUrl) << "the request itself must stay whole";

  const std::optional<Block> block = OnlyBlock(run.pid);
  ASSERT_TRUE(block);
  for (const char* event : {
           R"(write "execno": "1")",
           R"(write "paramurl": "https:\\\\example.test\\p?[12 chars]#[4 chars]")",
           R"(write "localcachename": "taken.dat")",
           R"(write "rockdata": "1")",
       })
    EXPECT_TRUE(HasEvent(*block, event));
  EXPECT_TRUE(HasEventStarting(*block, "wait for the take-up: the code left \"1\" after "));
  ExpectNothingPrivate(ReadBytes(kRecordName).value_or(""));
}

TEST_F(DiagnosticRecordTest, AnsweredStartIsRecordedWithProfilePathsShortened) {
  ASSERT_TRUE(SwitchRecord(true));
  ASSERT_TRUE(StageCode("1"));
  ASSERT_TRUE(PlaceMainApplication());
  const std::string starts_log = work_.path() + "\\starts.log";
  ASSERT_TRUE(SetEnvironmentVariableA(e2e::kStandInLogVariable, starts_log.c_str()));
  ASSERT_FALSE(Profile().empty()) << "no %USERPROFILE%";
  const std::string tail =
      std::string("2 ") + kSecretUrl + " \"" + Profile() + "\\Cache Dir\\start.dat\"";

  const ControllerRun run = RunController(tail, kStartAnswerBound + kSlack);
  EXPECT_EQ(run.seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(run.seen.boxes, std::vector<std::string>{});
  const std::vector<e2e::StandInRecord> starts = e2e::WaitStandInLog(starts_log, 1);
  ASSERT_EQ(starts.size(), 1u) << "the application was not started";
  EXPECT_EQ(e2e::CommandLineTail(starts[0].command_line), tail)
      << "the request itself must stay whole";

  const std::optional<Block> block = OnlyBlock(run.pid);
  ASSERT_TRUE(block);
  // The arguments on the start's line, and only there.
  const std::string arguments =
      R"( with 3 args: "2", "https://example.test/p?[12 chars]#[4 chars]", )"
      R"("%USERPROFILE%\\Cache Dir\\start.dat")";
  std::vector<std::string> shell_lines;
  for (const std::string& event : block->events)
    if (event.rfind("shell: open \"", 0) == 0) shell_lines.push_back(event);
  ASSERT_EQ(shell_lines.size(), 2u) << Listed(*block);
  EXPECT_TRUE(shell_lines[0].size() > arguments.size() &&
              shell_lines[0].compare(shell_lines[0].size() - arguments.size(), arguments.size(),
                                     arguments) == 0)
      << "the start's line does not end \"" << arguments << "\": " << Listed(*block);
  EXPECT_EQ(shell_lines[1],
            shell_lines[0].substr(0, shell_lines[0].size() - arguments.size()) + ": started");
  EXPECT_TRUE(HasEventStarting(
      *block, "wait for the started application's answer: the code left \"1\" after "));
  ExpectNothingPrivate(ReadBytes(kRecordName).value_or(""));
}

// ---------------------------------------------------------------------------
// What a user sends to support holds no secret of the runs that went wrong,
// in any spelling: with the record switched off, a handover nobody takes up
// and a start nobody answers, each with its secrets where a caller puts them.

TEST_F(DiagnosticRecordTest, UntakenHandoverShowsNoNameSessionOrPassword) {
  ASSERT_TRUE(StageCode("2"));
  ASSERT_FALSE(Profile().empty()) << "no %USERPROFILE%";
  // The cache path as Java code writes it: "/" throughout, "Users" in another
  // case than the profile's, so the stored name keeps its folders.
  const std::string cache = "C:/Users/" + ProfileName() + "/AppData/Local/Dravenel/cache.dat";
  const std::string url =
      "https://drvnuser:pa55-e2e@example.test/app;jsessionid=0123ABCD4567EF/p?sid=q5ecret#f5ecret";
  const ControllerRun run = RunController("1 " + url + " " + cache, kTakeUpBound + kSlack);
  EXPECT_EQ(run.seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(run.seen.boxes, std::vector<std::string>{});
  EXPECT_EQ(e2e::reg::ReadText(kNode, "localcachename"),
            std::optional<std::string>(cache.substr(2)))
      << "the request was not handed over as the test expects";

  const std::optional<Block> block = OnlyBlock(run.pid);
  ASSERT_TRUE(block);
  EXPECT_TRUE(HasEvent(*block, "wait for the take-up: still \"1\" at the bound of 5000 ms"));
  EXPECT_TRUE(HasEvent(*block, R"(write "paramurl": "https:\\\\[17 chars]@example.test\\app;)"
                               R"([25 chars]\\p?[11 chars]#[7 chars]")"));
  EXPECT_TRUE(HasEvent(
      *block, R"(write "localcachename": "/Users/%USERNAME%/AppData/Local/Dravenel/cache.dat")"));
  const std::string bytes = ReadBytes(kRecordName).value_or("");
  for (const std::string& secret :
       {ProfileName(), Profile(), std::string("drvnuser"), std::string("pa55-e2e"),
        std::string("0123ABCD4567EF"), std::string("jsessionid"), std::string("q5ecret"),
        std::string("f5ecret")})
    ExpectNoSpelling(bytes, secret);
}

TEST_F(DiagnosticRecordTest, UnansweredStartShowsNoneOfItsCommandLine) {
  ASSERT_TRUE(StageCode("1"));
  ASSERT_TRUE(PlaceMainApplication());
  ASSERT_FALSE(Profile().empty()) << "no %USERPROFILE%";
  // A quoted stretch inside the URL, a token of its own, the profile's path.
  const std::string tail = "1 https://example.test/p?a=\"b c\"&sid=q5ecret --token=t0ken-e2e \"" +
                           Profile() + "\\c.dat\"";
  const ControllerRun run = RunController(tail, kStartAnswerBound + kSlack);
  EXPECT_EQ(run.seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(run.seen.boxes, std::vector<std::string>{});

  const std::optional<Block> block = OnlyBlock(run.pid);
  ASSERT_TRUE(block);
  const std::string bytes = ReadBytes(kRecordName).value_or("");
  std::printf("The block of an unanswered start, as support sees it:\n%s", bytes.c_str());
  EXPECT_TRUE(HasEvent(
      *block, "wait for the started application's answer: still \"1\" at the bound of 60000 ms"));
  const std::string lengths =
      " with [4 args: 1, 40, 17, " + std::to_string(Profile().size() + 6) + " chars]";
  bool start_line = false;
  for (const std::string& event : block->events)
    start_line =
        start_line || (event.rfind("shell: open \"", 0) == 0 && event.size() > lengths.size() &&
                       event.compare(event.size() - lengths.size(), lengths.size(), lengths) == 0);
  EXPECT_TRUE(start_line) << "no start ending \"" << lengths << "\" in " << Listed(*block);
  for (const std::string& secret :
       {ProfileName(), Profile(), std::string("q5ecret"), std::string("t0ken-e2e"),
        std::string("token"), std::string("b c"), std::string("sid=")})
    ExpectNoSpelling(bytes, secret);
}

// ---------------------------------------------------------------------------
// Eight controllers started at the same moment: each block whole, none within
// another, also while the file turns older.

// How the eight runs end.
struct AtOnceCase {
  const char* name;
  // True: each hands its request over to a resident that takes it up, in
  // turn, so that they end one after another. False: each finds "3" and
  // shows the "already running" box; once all eight boxes are up, they are
  // answered at the same moment, so that the eight accounts are kept at once.
  bool handover;
};

void PrintTo(const AtOnceCase& c, std::ostream* os) { *os << c.name; }

const AtOnceCase kAtOnceCases[] = {
    {"HandoversInTurn", true},
    {"BoxesAnsweredTogether", false},
};

class DiagnosticRecordAtOnceTest : public DiagnosticRecordTest,
                                   public ::testing::WithParamInterface<AtOnceCase> {
 protected:
  static constexpr int kControllers = 8;

  // Runs the eight (the i-th with NumberedTail(i)); each must end by itself
  // with exit code 0. Their process ids, in that order; empty when they
  // could not all be started.
  std::vector<DWORD> RunEight() {
    std::optional<Resident> resident;
    if (GetParam().handover) {
      resident.emplace(work_.path(), milliseconds(120000));
      if (!resident->ok()) {
        ADD_FAILURE() << "the resident did not come up";
        return {};
      }
    } else if (!StageCode("3")) {
      ADD_FAILURE() << "cannot stage \"3\"";
      return {};
    }
    std::vector<std::pair<std::string, std::string>> runs;
    for (int i = 0; i < kControllers; ++i) runs.emplace_back(ControllerExe(), NumberedTail(i));
    std::vector<e2e::Process> controllers = StartTogether(runs, work_.path());
    std::vector<e2e::Process*> watched;
    std::vector<DWORD> pids;
    for (e2e::Process& controller : controllers) {
      if (!controller) {
        ADD_FAILURE() << "cannot start a controller";
        return {};
      }
      watched.push_back(&controller);
      pids.push_back(controller.pid());
    }
    if (!GetParam().handover) {
      std::vector<HWND> boxes;
      for (int i = 0; i < kControllers; ++i) {
        HWND box = e2e::WaitMessageBox(pids[i], "", milliseconds(60000));
        if (!box) {
          ADD_FAILURE() << "controller " << i << " shows no box";
          return {};
        }
        EXPECT_EQ(e2e::WindowText(GetDlgItem(box, 0xFFFF)), kAlreadyRunning) << "controller " << i;
        boxes.push_back(box);
      }
      for (HWND box : boxes) EXPECT_TRUE(e2e::PressBoxButton(box, IDOK));
    }
    const std::vector<Watched> seen = WatchAll(watched, milliseconds(120000));
    for (int i = 0; i < kControllers; ++i) {
      EXPECT_EQ(seen[i].exit_code, std::optional<DWORD>(0)) << "controller " << i;
      // The boxes were answered above: one may still be seen closing.
      if (GetParam().handover) {
        EXPECT_EQ(seen[i].boxes, std::vector<std::string>{}) << "controller " << i;
      }
    }
    if (resident) {
      EXPECT_EQ(resident->Log().requests.size(), static_cast<size_t>(kControllers))
          << "requests taken up";
    }
    return pids;
  }

  // Checks that each of the eight (pids[i] ran NumberedTail(i)) has exactly
  // one block among blocks, which holds its own run's events and no other's,
  // and ends with exit code 0.
  void ExpectOneOwnBlockEach(const std::vector<const Block*>& blocks,
                             const std::vector<DWORD>& pids) {
    std::vector<int> found(pids.size(), 0);
    for (const Block* block : blocks) {
      const auto at = std::find(pids.begin(), pids.end(), block->pid);
      if (at == pids.end()) {
        ADD_FAILURE() << "a block of no controller started here: " << Listed(*block);
        continue;
      }
      const size_t i = static_cast<size_t>(at - pids.begin());
      ++found[i];
      EXPECT_EQ(block->program.rfind(kControllerProgram, 0), 0u) << block->program;
      std::vector<std::string> url_writes;
      for (const std::string& event : block->events)
        if (event.rfind("write \"paramurl\"", 0) == 0) url_writes.push_back(event);
      if (GetParam().handover) {
        EXPECT_EQ(url_writes, std::vector<std::string>{NumberedUrlWrite(static_cast<int>(i))})
            << Listed(*block);
        EXPECT_TRUE(HasEventStarting(*block, "wait for the take-up: the code left \"1\" after "));
      } else {
        EXPECT_EQ(url_writes, std::vector<std::string>{}) << Listed(*block);
        EXPECT_TRUE(HasEvent(*block, "message box: already running: answered OK"));
      }
      EXPECT_EQ(block->events.back(), kEnd) << Listed(*block);
    }
    for (size_t i = 0; i < pids.size(); ++i)
      EXPECT_EQ(found[i], 1) << "blocks of controller " << i << " (process " << pids[i] << ")";
  }
};

TEST_P(DiagnosticRecordAtOnceTest, LeaveEightWholeBlocks) {
  ASSERT_TRUE(SwitchRecord(true));
  const std::vector<DWORD> pids = RunEight();
  ASSERT_EQ(pids.size(), static_cast<size_t>(kControllers));
  const std::optional<RecordFile> record = Read(kRecordName);
  ASSERT_TRUE(record) << "no " << kRecordName;
  EXPECT_EQ(record->fault, "");
  EXPECT_EQ(record->blocks.size(), static_cast<size_t>(kControllers));
  std::vector<const Block*> blocks;
  for (const Block& block : record->blocks) blocks.push_back(&block);
  ExpectOneOwnBlockEach(blocks, pids);
  EXPECT_FALSE(Exists(logs_ + "\\" + kOlderName));
}

// launch.log a little short of its limit, and an earlier launch.1.log: the
// file turns older once, replacing the earlier one; each of the eight blocks
// is whole in one of the two files, and no block that was there is lost.
TEST_P(DiagnosticRecordAtOnceTest, LeaveEightWholeBlocksAcrossTheTurnToTheOlderFile) {
  constexpr unsigned long kFillers = 255;  // 255 KiB
  ASSERT_TRUE(SwitchRecord(true));
  ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(logs_.c_str(), nullptr));
  std::string filled;
  for (unsigned long n = 1; n <= kFillers; ++n) filled += FillerBlock("Filler 1.0", n);
  ASSERT_EQ(filled.size(), kFillers * 1024);
  ASSERT_EQ(ParseRecord(filled).blocks.size(), kFillers) << "the fillers must be whole blocks";
  ASSERT_TRUE(e2e::WriteFileBytes(logs_ + "\\" + kRecordName, filled));
  ASSERT_TRUE(e2e::WriteFileBytes(logs_ + "\\" + kOlderName, FillerBlock("Earlier 1.0", 1)));

  const std::vector<DWORD> pids = RunEight();
  ASSERT_EQ(pids.size(), static_cast<size_t>(kControllers));
  const std::optional<std::string> older_bytes = ReadBytes(kOlderName);
  const std::optional<std::string> current_bytes = ReadBytes(kRecordName);
  ASSERT_TRUE(older_bytes && current_bytes) << "both files must be there";
  EXPECT_LE(older_bytes->size(), kRotateBytes);
  EXPECT_LE(current_bytes->size(), kRotateBytes);
  // A run's first block may be in the older file, the rest of it in the new one.
  RecordFile older = ParseRecord(*older_bytes);
  RecordFile current = ParseRecord(*current_bytes, &older);
  EXPECT_EQ(older.fault, "") << kOlderName;
  EXPECT_EQ(current.fault, "") << kRecordName;

  // The fillers found in each file, by number.
  std::vector<unsigned long> fillers[2];
  std::vector<const Block*> controllers;
  for (const RecordFile* file : {&older, &current}) {
    for (const Block& block : file->blocks) {
      if (block.program == "Earlier 1.0") {
        ADD_FAILURE() << "the earlier " << kOlderName << " was not replaced";
      } else if (block.program == "Filler 1.0") {
        fillers[file == &older ? 0 : 1].push_back(block.pid);
      } else {
        controllers.push_back(&block);
      }
    }
  }
  std::vector<unsigned long> all_fillers;
  for (unsigned long n = 1; n <= kFillers; ++n) all_fillers.push_back(n);
  EXPECT_TRUE(fillers[0] == all_fillers && fillers[1].empty())
      << "the blocks that were there must all be in " << kOlderName
      << ", in order: " << fillers[0].size() << " there, " << fillers[1].size() << " in "
      << kRecordName;
  EXPECT_EQ(controllers.size(), static_cast<size_t>(kControllers));
  ExpectOneOwnBlockEach(controllers, pids);
  EXPECT_FALSE(current.blocks.empty()) << "no block after the turn";
}

// The appends are kept apart by the record's lock: while another holds it, a
// run's block waits for it up to its bound and is then appended all the
// same, to the file as it is: without the lock no file turns older, even one
// past its limit. The wait shows between the run's last event and the moment
// the block lands, both on the awake-time clock of the block's stamps.
TEST_F(DiagnosticRecordTest, AHeldRecordLockDelaysTheBlockAndNothingTurnsOlder) {
  constexpr unsigned long kFillers = 256;  // at the limit: any block takes it past
  ASSERT_TRUE(SwitchRecord(true));
  ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(logs_.c_str(), nullptr));
  std::string filled;
  for (unsigned long n = 1; n <= kFillers; ++n) filled += FillerBlock("Filler 1.0", n);
  const std::string record_path = logs_ + "\\" + kRecordName;
  ASSERT_TRUE(e2e::WriteFileBytes(record_path, filled));
  Resident resident(work_.path(), milliseconds(60000));
  ASSERT_TRUE(resident.ok());

  HANDLE held = CreateFileA((logs_ + "\\" + kRecordLock).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << "cannot hold the record's lock";
  e2e::Handle lock(held);
  // The clock of the blocks' stamps (Windows 7 and later).
  using QueryUnbiased = BOOL(WINAPI*)(PULONGLONG);
  const auto query_unbiased = reinterpret_cast<QueryUnbiased>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryUnbiasedInterruptTime")));
  ASSERT_NE(query_unbiased, nullptr);
  const auto awake_ms = [&] {
    ULONGLONG hundred_ns = 0;
    query_unbiased(&hundred_ns);
    return hundred_ns / 10000;
  };
  e2e::Process controller =
      e2e::Start(ControllerExe(), "1 https://example.test/held C:\\c\\h.dat", work_.path());
  ASSERT_TRUE(controller) << "cannot start the controller";
  const auto appended = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return !GetFileAttributesExA(record_path.c_str(), GetFileExInfoStandard, &data) ||
           data.nFileSizeLow != filled.size() || data.nFileSizeHigh != 0;
  };
  EXPECT_TRUE(e2e::PollFor(kTakeUpBound + kSlack, appended)) << "the block never landed";
  const ULONGLONG landed_at = awake_ms();
  const Watched seen = WatchAll({&controller}, kSlack)[0];
  lock.Reset();
  EXPECT_EQ(seen.exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(seen.boxes, std::vector<std::string>{});

  EXPECT_FALSE(Exists(logs_ + "\\" + kOlderName)) << "turned older without the lock";
  const std::optional<std::string> bytes = ReadBytes(kRecordName);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->compare(0, filled.size(), filled), 0) << "the blocks that were there changed";
  const RecordFile record = ParseRecord(*bytes);
  EXPECT_EQ(record.fault, "");
  ASSERT_EQ(record.blocks.size(), kFillers + 1) << "the run's block was not kept";
  EXPECT_EQ(record.blocks.back().pid, controller.pid());
  const size_t end = bytes->rfind(std::string(" | ") + kEnd);
  const size_t awake = bytes->rfind(" awake ", end);
  ASSERT_NE(awake, std::string::npos);
  const ULONGLONG ended_at = std::stoull(bytes->substr(awake + 7, end - awake - 7));
  EXPECT_GE(landed_at, ended_at + kRecordLockWait.count() - 100)
      << "landed " << landed_at - ended_at << " ms after the run's end: the lock was not waited for";
  EXPECT_LE(landed_at, ended_at + kRecordLockWait.count() + kSlack.count())
      << "the lock was waited for past its bound";
}

// A viewer holds launch.1.log without letting it be replaced, so that the
// file cannot turn older: at four times its limit launch.log takes no more,
// and a run's block goes to launch.<its process id>.log; with eight such
// files there, a run's block is lost, and the first block that lands once
// the viewer has let go says so on its last line.
TEST_F(DiagnosticRecordTest, AHeldOlderFileStopsTheRecordAtItsCapAndNoBlockIsLostSilently) {
  constexpr unsigned long kFillers = 4 * 256;  // at the cap: any block takes it past
  ASSERT_TRUE(SwitchRecord(true));
  ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(logs_.c_str(), nullptr));
  std::string filled;
  for (unsigned long n = 1; n <= kFillers; ++n) filled += FillerBlock("Filler 1.0", n);
  ASSERT_TRUE(e2e::WriteFileBytes(logs_ + "\\" + kRecordName, filled));
  const std::string older = FillerBlock("Earlier 1.0", 1);
  ASSERT_TRUE(e2e::WriteFileBytes(logs_ + "\\" + kOlderName, older));
  HANDLE viewer = CreateFileA((logs_ + "\\" + kOlderName).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  e2e::Handle held(viewer);
  Resident resident(work_.path(), milliseconds(60000));
  ASSERT_TRUE(resident.ok());
  const auto run = [&] {
    const ControllerRun ran = RunController("1 https://example.test/cap C:\\c\\c.dat", kSlack);
    EXPECT_EQ(ran.seen.exit_code, std::optional<DWORD>(0));
    return ran.pid;
  };

  const DWORD first = run();
  EXPECT_TRUE(ReadBytes(kRecordName) == filled) << "the record grew past its cap";
  EXPECT_EQ(ReadBytes(kOlderName), older);
  const std::string own = "launch." + std::to_string(first) + ".log";
  const std::optional<std::string> own_bytes = ReadBytes(own.c_str());
  ASSERT_TRUE(own_bytes) << "no " << own;
  const RecordFile own_file = ParseRecord(*own_bytes);
  EXPECT_EQ(own_file.fault, "");
  ASSERT_EQ(own_file.blocks.size(), 1u);
  EXPECT_EQ(own_file.blocks[0].pid, first);

  for (int i = 1; i <= 7; ++i) {
    ASSERT_TRUE(e2e::WriteFileBytes(logs_ + "\\launch." + std::to_string(90000 + i) + ".log",
                                    FillerBlock("Filler 1.0", i)));
  }
  const std::vector<std::string> with_eight = Listing(logs_);
  const DWORD lost = run();
  EXPECT_EQ(Listing(logs_), with_eight) << "a ninth file of its own";
  EXPECT_TRUE(ReadBytes(kRecordName) == filled) << "the record grew past its cap";

  held.Reset();
  const DWORD next = run();
  EXPECT_TRUE(ReadBytes(kOlderName) == filled) << "the full record did not turn older";
  const std::optional<std::string> bytes = ReadBytes(kRecordName);
  ASSERT_TRUE(bytes);
  const RecordFile record = ParseRecord(*bytes);
  EXPECT_EQ(record.fault, "");
  ASSERT_EQ(record.blocks.size(), 1u);
  EXPECT_EQ(record.blocks[0].pid, next);
  const std::string ending = std::string(kLostNote) + "\r\n\r\n";
  EXPECT_TRUE(bytes->size() > ending.size() &&
              bytes->compare(bytes->size() - ending.size(), ending.size(), ending) == 0)
      << "the block after the loss of process " << lost << "'s does not say so";
  EXPECT_EQ(Listing(logs_), with_eight) << "the files of their own went before their time";
}

INSTANTIATE_TEST_SUITE_P(Eight, DiagnosticRecordAtOnceTest, ::testing::ValuesIn(kAtOnceCases),
                         [](const ::testing::TestParamInfo<AtOnceCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A record that cannot be written (a file named Logs where the folder goes)
// changes nothing else: the same exit code, boxes and launch-control record
// as where the block is written, nothing made anywhere, and no time lost.

// How much longer the quicker of two runs whose record cannot be written may
// take than the quicker of two that write it. Under emulation on a busy
// two-core machine single runs of the same case differed by up to 0.7 s (a
// process start), the quicker of two by under 0.1 s. A record that waits when
// it cannot be written (the appends' lock is waited for up to 1 s, a retry
// after a pause) costs a second or more and stands out above this.
constexpr milliseconds kBlockedMargin{750};

struct BlockedCase {
  const char* name;
  const char* code;                // staged with nobody resident, unless resident
  bool resident;                   // a resident takes the request up
  std::vector<std::string> boxes;  // what the run shows, each answered with OK
  milliseconds bound;
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

const BlockedCase kBlockedCases[] = {
    {"UntakenHandover", "2", false, {}, kTakeUpBound + kSlack},
    {"AlreadyRunningBox", "3", false, {kAlreadyRunning}, kSlack},
    {"HandoverTakenUp", "2", true, {}, kTakeUpBound + kSlack},
};

class DiagnosticRecordBlockedTest : public DiagnosticRecordTest,
                                    public ::testing::WithParamInterface<BlockedCase> {
 protected:
  // Everything that must not differ, and the time it took.
  struct Outcome {
    std::optional<DWORD> exit_code;
    std::vector<std::string> boxes;
    e2e::reg::Tree record;  // the launch-control record afterwards
    size_t taken = 0;       // requests the resident took up
    milliseconds elapsed{0};
  };

  Outcome RunCase() {
    const BlockedCase& c = GetParam();
    const e2e::TempDir resident_dir;  // a log of this run's requests alone
    std::optional<Resident> resident;
    if (c.resident) {
      resident.emplace(resident_dir.path(), milliseconds(60000));
      EXPECT_TRUE(resident->ok()) << "the resident did not come up";
    } else {
      EXPECT_TRUE(StageCode(c.code));
    }
    const ControllerRun run = RunController("1 https://example.test/blocked C:\\c\\b.dat", c.bound);
    Outcome outcome{run.seen.exit_code, run.seen.boxes, e2e::reg::Snapshot(kNode), 0,
                    run.seen.elapsed};
    if (resident) outcome.taken = resident->Log().requests.size();
    return outcome;
  }
};

TEST_P(DiagnosticRecordBlockedTest, RunsAsWhereTheRecordIsWritten) {
  const std::string kNotAFolder = "a file where the record's folder goes\r\n";
  // Each kind twice, alternately, the blocked one first; the quickest run of
  // each kind is compared, which leaves out most of the spread of process
  // starts.
  constexpr int kRounds = 2;
  std::vector<Outcome> blocked, written;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(Clear());
    ASSERT_TRUE(SwitchRecord(true));
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    ASSERT_TRUE(e2e::WriteFileBytes(logs_, kNotAFolder));
    const std::vector<std::string> app_data_before = Listing(app_data_);
    blocked.push_back(RunCase());
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"Logs"});
    EXPECT_EQ(e2e::ReadFileBytes(logs_), kNotAFolder);
    EXPECT_EQ(Listing(app_data_), app_data_before);

    ASSERT_NO_FATAL_FAILURE(Clear());
    ASSERT_TRUE(SwitchRecord(true));
    written.push_back(RunCase());
    const std::optional<RecordFile> record = Read(kRecordName);
    ASSERT_TRUE(record) << "the run without the file named Logs kept no record";
    EXPECT_EQ(record->blocks.size(), 1u);
  }

  milliseconds quickest_blocked = blocked[0].elapsed, quickest_written = written[0].elapsed;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Outcome& b = blocked[round];
    const Outcome& w = written[round];
    EXPECT_EQ(b.exit_code, std::optional<DWORD>(0));
    EXPECT_EQ(b.exit_code, w.exit_code);
    EXPECT_EQ(b.boxes, GetParam().boxes);
    EXPECT_EQ(b.boxes, w.boxes);
    EXPECT_EQ(b.record, w.record);
    EXPECT_EQ(b.taken, GetParam().resident ? 1u : 0u);
    EXPECT_EQ(b.taken, w.taken);
    quickest_blocked = std::min(quickest_blocked, b.elapsed);
    quickest_written = std::min(quickest_written, w.elapsed);
    std::printf("%s, round %d: %lld ms with the record blocked, %lld ms written\n", GetParam().name,
                round, static_cast<long long>(b.elapsed.count()),
                static_cast<long long>(w.elapsed.count()));
  }
  EXPECT_LE(quickest_blocked, quickest_written + kBlockedMargin)
      << "quickest blocked " << quickest_blocked.count() << " ms, written "
      << quickest_written.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Unwritable, DiagnosticRecordBlockedTest,
                         ::testing::ValuesIn(kBlockedCases),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace load
