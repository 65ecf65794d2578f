// DrvnUtility's diagnostic record end to end: the block a run appends to
// launch.log in %LOCALAPPDATA%\Dravenel\Logs (the test's own folder, see
// LocalAppData), when it is appended and what it says; the window menu's
// switch and folder items; and a Logs folder that cannot be made.
//
// Wine keeps a window's menu in the process that owns it: GetSystemMenu of
// another process's window gives no menu. The check mark is therefore read on
// the window built in this process (utility/main.cpp is compiled in); the
// shipped program's items are driven by WM_SYSCOMMAND, as a click on them
// arrives, and judged by the registry, the file system and the record.
#include <gtest/gtest.h>
#include <windows.h>
// Need <windows.h> first.
#include <shlobj.h>
#include <tlhelp32.h>
#include <winsafer.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/platform_win.h"
#include "tests/e2e/utility_fixture.h"

namespace {

using namespace e2e::utility;
using e2e::ExpectedBox;
using e2e::Info;
using e2e::milliseconds;
using e2e::PollFor;
using e2e::text::kDeleted;
using e2e::text::kMenuRecordFolder;
using e2e::text::kMenuRecordSwitch;
using e2e::text::kRecordFolderNotMade;
using e2e::text::kRecordSwitchFailed;
using e2e::text::kReleased;
using e2e::text::kResetDone;
namespace reg = e2e::reg;

// The switch: "1" on, anything else or nothing off.
constexpr char kToolsKey[] = "Software\\Dravenel\\DrvnTools";
constexpr char kSwitch[] = "DiagnosticRecord";
// What an administrator may deploy: the key grants querying its values and
// nothing more (and changing its access list, so that a test can undo it).
constexpr char kQueryOnlyAcl[] = "D:(A;;0x60001;;;WD)";
// The window menu's commands (WM_SYSCOMMAND).
constexpr UINT kSwitchCommand = 0x0010;
constexpr UINT kFolderCommand = 0x0020;

// The only values whose data the record may show.
const char* const kShownValues[] = {"rockdata", "execno", "paramurl", "localcachename"};

// Also the mark of blocks lost (a run whose record could not be written
// sets it, and the next block then ends with a note): each case starts
// without it.
bool RemoveSwitch() {
  reg::Key key = reg::Open(kToolsKey, KEY_SET_VALUE);
  if (!key) return true;  // no key, no switch
  RegDeleteValueA(key.get(), "DiagnosticBlocksLost");
  const LONG result = RegDeleteValueA(key.get(), kSwitch);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// The switch as stored: nothing when missing.
std::optional<reg::RawValue> StoredSwitch() { return reg::ReadRaw(kToolsKey, kSwitch); }

reg::RawValue Sz(const std::string& text) { return {REG_SZ, SzBytes(text)}; }

// ---------------------------------------------------------------------------
// Reading the record

struct Event {
  std::string stamp;  // "YYYY-MM-DD hh:mm:ss.mmm +hh:mm"
  std::uint64_t awake_ms = 0;
  std::string text;                 // without the repetition's note
  std::uint64_t last_awake_ms = 0;  // of the last repetition; awake_ms when there is none
};

struct Block {
  std::string header;
  std::vector<std::string> facts;  // the header's further lines, without their two blanks
  std::vector<Event> events;
};

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// "YYYY-MM-DD hh:mm:ss.mmm +hh:mm": digits and separators in their places.
bool IsStamp(const std::string& s) {
  const std::string shape = "0000-00-00 00:00:00.000 +00:00";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(s[i]))
                        : (shape[i] == '+' ? s[i] != '+' && s[i] != '-' : s[i] != shape[i]))
      return false;
  }
  return true;
}

// "==== <program>, process <pid>, continued": the header of a block that goes
// on an earlier one of that process. The earlier one's header begins with
// what is returned; empty for any other header.
std::string ContinuedFrom(const std::string& header) {
  const std::string mark = ", continued";
  if (header.size() <= mark.size() ||
      header.compare(header.size() - mark.size(), mark.size(), mark) != 0)
    return "";
  return header.substr(0, header.size() - mark.size()) + ",";
}

// The blocks of a record file. Every line must end with CRLF, every block is a
// "==== " header (and its further lines, which begin with two blanks), event
// lines and one empty line; a line that breaks the form is a failure of the
// calling test. A block that continues an earlier one of its process (kept
// before a box) is read as part of that one, which must be there before it.
std::vector<Block> ParseRecord(const std::string& bytes) {
  std::vector<Block> blocks;
  std::vector<std::size_t> open_block;  // where each block's events go
  bool in_block = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the record ends without CRLF: " << e2e::Escaped(bytes.substr(start));
      break;
    }
    const std::string line = bytes.substr(start, end - start);
    start = end + 2;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos)
        << "a line break inside a line: " << e2e::Escaped(line);
    if (!in_block) {
      EXPECT_EQ(line.rfind("==== ", 0), 0u) << "not a block's header: " << line;
      in_block = true;
      const std::string earlier = ContinuedFrom(line);
      if (!earlier.empty()) {
        const auto first = std::find_if(blocks.begin(), blocks.end(), [&](const Block& block) {
          return block.header.rfind(earlier, 0) == 0;
        });
        EXPECT_NE(first, blocks.end()) << "a continuation without its first block: " << line;
        if (first != blocks.end()) {
          open_block.push_back(static_cast<std::size_t>(first - blocks.begin()));
          continue;
        }
      }
      blocks.push_back(Block{line, {}, {}});
      open_block.push_back(blocks.size() - 1);
      continue;
    }
    if (line.empty()) {
      in_block = false;
      continue;
    }
    Block& open = blocks[open_block.back()];
    if (open.events.empty() && line.rfind("  ", 0) == 0) {
      open.facts.push_back(line.substr(2));
      continue;
    }
    // "<stamp> awake <ms> | <text>"
    const std::size_t awake = line.find(" awake ");
    const std::size_t bar = line.find(" | ");
    if (awake == std::string::npos || bar == std::string::npos || bar < awake ||
        !IsStamp(line.substr(0, awake)) || !AllDigits(line.substr(awake + 7, bar - awake - 7))) {
      ADD_FAILURE() << "not an event line: " << line;
      continue;
    }
    Event event{line.substr(0, awake), std::stoull(line.substr(awake + 7, bar - awake - 7)),
                line.substr(bar + 3), 0};
    event.last_awake_ms = event.awake_ms;
    // A repeated event: "<text> (<n> times, the last at <stamp> awake <ms>)".
    const std::string said = " times, the last at ";
    const std::size_t note = event.text.rfind(" (");
    const std::size_t times = event.text.find(said, note == std::string::npos ? 0 : note);
    if (note != std::string::npos && times != std::string::npos && event.text.back() == ')') {
      const std::string last =
          event.text.substr(times + said.size(), event.text.size() - 1 - times - said.size());
      const std::size_t last_awake = last.find(" awake ");
      EXPECT_TRUE(AllDigits(event.text.substr(note + 2, times - note - 2)) &&
                  last_awake != std::string::npos && IsStamp(last.substr(0, last_awake)) &&
                  AllDigits(last.substr(last_awake + 7)))
          << "not a repetition's note: " << line;
      if (last_awake != std::string::npos && AllDigits(last.substr(last_awake + 7)))
        event.last_awake_ms = std::stoull(last.substr(last_awake + 7));
      event.text.resize(note);
    }
    open.events.push_back(event);
  }
  EXPECT_FALSE(in_block) << "the last block does not end with an empty line";
  return blocks;
}

// True when text matches pattern, where each '*' stands for any run of
// characters.
bool Matches(const std::string& text, const std::string& pattern) {
  std::size_t t = 0, p = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string Texts(const Block& block) {
  std::string all = block.header + "\n";
  for (const std::string& fact : block.facts) all += "  " + fact + "\n";
  for (const Event& event : block.events) all += "  " + event.text + "\n";
  return all;
}

// Every pattern matches an event, in this order (other events may come
// between).
void ExpectEventsInOrder(const Block& block, const std::vector<std::string>& patterns) {
  std::size_t next = 0;
  for (const std::string& pattern : patterns) {
    while (next < block.events.size() && !Matches(block.events[next].text, pattern)) ++next;
    if (next == block.events.size()) {
      ADD_FAILURE() << "no event \"" << pattern << "\" (in this order) in the block:\n"
                    << Texts(block);
      return;
    }
    ++next;
  }
}

// The value named in a "read NAME: ..." or "write NAME: ..." event, and what
// the event shows of its data; nothing for other events.
std::optional<std::pair<std::string, std::string>> ValueEvent(const std::string& text) {
  for (const char* verb : {"read \"", "write \""}) {
    if (text.rfind(verb, 0) != 0) continue;
    const std::size_t name_start = std::string(verb).size();
    const std::size_t name_end = text.find("\": ", name_start);
    if (name_end == std::string::npos) return std::nullopt;
    return std::make_pair(text.substr(name_start, name_end - name_start),
                          text.substr(name_end + 3));
  }
  return std::nullopt;
}

// Of any value but the state code and the request's three, the record shows
// the name only.
void ExpectOnlyShownValuesData(const Block& block) {
  for (const Event& event : block.events) {
    const auto value = ValueEvent(event.text);
    if (!value) continue;
    bool shown = false;
    for (const char* name : kShownValues) shown = shown || value->first == name;
    if (!shown) {
      EXPECT_EQ(value->second, "(not recorded)") << event.text;
    }
  }
}

// The local time of a stamp turned into UTC by its own offset, as a FILETIME
// count; nothing when it is no valid time.
std::optional<std::int64_t> StampUtc(const std::string& stamp) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(std::stoi(stamp.substr(0, 4)));
  local.wMonth = static_cast<WORD>(std::stoi(stamp.substr(5, 2)));
  local.wDay = static_cast<WORD>(std::stoi(stamp.substr(8, 2)));
  local.wHour = static_cast<WORD>(std::stoi(stamp.substr(11, 2)));
  local.wMinute = static_cast<WORD>(std::stoi(stamp.substr(14, 2)));
  local.wSecond = static_cast<WORD>(std::stoi(stamp.substr(17, 2)));
  local.wMilliseconds = static_cast<WORD>(std::stoi(stamp.substr(20, 3)));
  FILETIME time;
  if (!SystemTimeToFileTime(&local, &time)) return std::nullopt;
  const int offset_minutes = (stamp[24] == '-' ? -1 : 1) *
                             (std::stoi(stamp.substr(25, 2)) * 60 + std::stoi(stamp.substr(28, 2)));
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return ticks - static_cast<std::int64_t>(offset_minutes) * 60 * 10000000;
}

std::int64_t UtcNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Whether this process's token is elevated; the utility, started by it, has
// the same.
bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
      elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

// A primary token of this user as a start from the user's desktop gives it:
// not elevated (the normal user's level of SaferComputeTokenFromLevel, with
// the Administrators group for denying only) and at Medium integrity; empty,
// with why in *why, where the system gives none that tells it is not elevated
// (Wine: the computed token tells no elevation at all, and Wine's own user is
// elevated).
e2e::Handle OrdinaryUserToken(std::string* why) {
  SAFER_LEVEL_HANDLE level = nullptr;
  HANDLE token = nullptr;
  if (!SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_NORMALUSER, SAFER_LEVEL_OPEN, &level,
                        nullptr)) {
    *why = "SaferCreateLevel failed with " + std::to_string(GetLastError());
    return {};
  }
  const bool computed = SaferComputeTokenFromLevel(level, nullptr, &token, 0, nullptr);
  const DWORD compute_error = GetLastError();
  SaferCloseLevel(level);
  if (!computed) {
    *why = "SaferComputeTokenFromLevel failed with " + std::to_string(compute_error);
    return {};
  }
  e2e::Handle owned(token);
  DWORD medium_sid[SECURITY_MAX_SID_SIZE / sizeof(DWORD)] = {};
  SID_IDENTIFIER_AUTHORITY label_authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  InitializeSid(medium_sid, &label_authority, 1);
  *GetSidSubAuthority(medium_sid, 0) = SECURITY_MANDATORY_MEDIUM_RID;
  TOKEN_MANDATORY_LABEL medium{{medium_sid, SE_GROUP_INTEGRITY}};
  if (!SetTokenInformation(token, TokenIntegrityLevel, &medium,
                           sizeof(medium) + GetLengthSid(medium_sid))) {
    *why =
        "the token's integrity could not be set to Medium, error " + std::to_string(GetLastError());
    return {};
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) {
    *why = "the computed token tells no elevation (error " + std::to_string(GetLastError()) + ")";
    return {};
  }
  if (elevation.TokenIsElevated) {
    *why = "the computed token is still elevated";
    return {};
  }
  return owned;
}

// When a run happened, on both clocks the record uses.
struct Span {
  std::uint64_t awake_from = e2e::AwakeMilliseconds();
  std::int64_t utc_from = UtcNow();
  std::uint64_t awake_to = 0;
  std::int64_t utc_to = 0;
  void End() {
    awake_to = e2e::AwakeMilliseconds();
    utc_to = UtcNow();
  }
};

// The block of one run of process pid within span: its header names the
// program, the process and the session, and whether it is elevated (as this
// process is, unless given); every
// event is stamped within the run on the awake clock and, by its offset, in
// UTC (2 s of slack for the clocks' steps); the run ends with the window
// closed and exit code 0.
void ExpectRunBlock(const Block& block, DWORD pid, const Span& span, bool elevated = Elevated()) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  EXPECT_EQ(block.header, "==== DrvnUtility 0.0.3.0, process " + std::to_string(pid) +
                              ", session " + std::to_string(session) +
                              (elevated ? ", elevated" : ", not elevated"));
  const char* const kFacts[] = {
      "windows: ",        "code page: ", "integrity: ", "program folder: ",
      "current folder: ", "started: ",   "kept: "};
  EXPECT_EQ(block.facts.size(), std::size(kFacts)) << Texts(block);
  for (std::size_t i = 0; i < block.facts.size() && i < std::size(kFacts); ++i)
    EXPECT_EQ(block.facts[i].rfind(kFacts[i], 0), 0u) << Texts(block);
  ASSERT_FALSE(block.events.empty());
  constexpr std::int64_t kSlack = 2 * 10000000LL;
  std::uint64_t previous = 0;
  for (const Event& event : block.events) {
    EXPECT_GE(event.awake_ms, span.awake_from) << event.text;
    EXPECT_LE(event.last_awake_ms, span.awake_to) << event.text;
    EXPECT_GE(event.awake_ms, previous) << "out of order: " << event.text;
    EXPECT_GE(event.last_awake_ms, event.awake_ms) << event.text;
    previous = event.last_awake_ms;
    const std::optional<std::int64_t> utc = StampUtc(event.stamp);
    ASSERT_TRUE(utc) << event.stamp;
    EXPECT_GE(*utc, span.utc_from - kSlack) << event.stamp << " " << event.text;
    EXPECT_LE(*utc, span.utc_to + kSlack) << event.stamp << " " << event.text;
  }
  EXPECT_EQ(block.events.back().text, "end: window closed, exit code 0");
}

// A path as the record shows it: under the user's profile folder as
// "%USERPROFILE%\rest", each "\" written "\\" as in any quoted text there.
std::string ShownPath(const std::string& path) {
  char profile[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
  const std::string folder = n > 0 && n < MAX_PATH ? std::string(profile) + "\\" : "";
  const bool in_profile = !folder.empty() && Lower(path).rfind(Lower(folder), 0) == 0;
  std::string shown;
  for (const char c : in_profile ? "%USERPROFILE%\\" + path.substr(folder.size()) : path)
    shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return shown;
}

// ---------------------------------------------------------------------------
// Processes that a click starts

// The executable's name of every process now, by id.
std::map<DWORD, std::string> ProcessesNow() {
  std::map<DWORD, std::string> all;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return all;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (bool more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    all[entry.th32ProcessID] = entry.szExeFile;
  CloseHandle(snapshot);
  return all;
}

// Watches for processes that start after its construction, and ends those of
// the given executables that still run at its destruction: what the shell
// started for a click. Wine's own services, which may start meanwhile, are
// left alone.
class NewProcesses {
 public:
  explicit NewProcesses(std::vector<std::string> ended)
      : ended_(std::move(ended)), before_(ProcessesNow()) {}
  ~NewProcesses() {
    for (const std::string& exe : ended_) {
      for (const auto& [pid, name] : Started(exe)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process) continue;
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
      }
    }
  }
  NewProcesses(const NewProcesses&) = delete;
  NewProcesses& operator=(const NewProcesses&) = delete;

  // Of the processes started since construction, those of that executable.
  std::map<DWORD, std::string> Started(const std::string& exe = "") const {
    std::map<DWORD, std::string> started;
    for (const auto& [pid, name] : ProcessesNow())
      if (!before_.count(pid) && (exe.empty() || Lower(name) == Lower(exe))) started[pid] = name;
    return started;
  }

 private:
  std::vector<std::string> ended_;
  std::map<DWORD, std::string> before_;
};

// What the shell may start to show a folder or a file under Wine.
const std::vector<std::string> kShellViewers = {"explorer.exe", "winefile.exe", "rundll32.exe"};

// ---------------------------------------------------------------------------
// The fixture: the switch removed before and after each test, the record read
// from the test's own LOCALAPPDATA.

class RecordTest : public UtilityTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UtilityTest::SetUp());
    ASSERT_TRUE(RemoveSwitch());
  }
  void TearDown() override {
    RemoveSwitch();
    UtilityTest::TearDown();
  }

  // Stores the switch as given; nothing: removed.
  static void StoreSwitch(const std::optional<reg::RawValue>& stored) {
    ASSERT_TRUE(RemoveSwitch());
    if (stored) {
      ASSERT_TRUE(reg::SetRaw(kToolsKey, kSwitch, stored->type, stored->bytes));
    }
  }

  std::string RecordPath() const { return app_data_.Logs() + "\\launch.log"; }

  // The one block in launch.log, checked as a block of this run (of a process
  // elevated as given); nothing, with a failure, when the file is missing or
  // holds another number of blocks.
  std::optional<Block> OnlyBlock(const Span& span, bool elevated = Elevated()) const {
    const std::optional<std::string> bytes = e2e::ReadFileBytes(RecordPath());
    if (!bytes) {
      ADD_FAILURE() << "no record at " << RecordPath();
      return std::nullopt;
    }
    std::vector<Block> blocks = ParseRecord(*bytes);
    if (blocks.size() != 1) {
      ADD_FAILURE() << blocks.size() << " blocks, not one:\n" << *bytes;
      return std::nullopt;
    }
    ExpectRunBlock(blocks[0], app_.pid(), span, elevated);
    return blocks[0];
  }

  // As Launch, with the token given: the utility as another user's start
  // would run it.
  void LaunchWithToken(HANDLE token) {
    const std::string exe = e2e::UtilityExe();
    std::string line = "\"" + exe + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessAsUserA(token, exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, work_.path().c_str(), &startup, &started))
        << "cannot start " << exe << ", error " << GetLastError();
    CloseHandle(started.hThread);
    app_ = e2e::Process(e2e::Handle(started.hProcess), started.dwProcessId);
    window_ = e2e::FindTopWindow(app_.pid(), kUtilityClass, kUtilityTitle);
    ASSERT_NE(window_, nullptr) << "no window; exit code "
                                << app_.Wait(milliseconds(0)).value_or(STILL_ACTIVE);
  }

  // Sends a window-menu command as a click on its item posts it.
  void MenuCommand(UINT command) const {
    ASSERT_TRUE(PostMessageW(window_, WM_SYSCOMMAND, command, 0));
  }
};

// ---------------------------------------------------------------------------
// Each repair leaves its block, with the switch on or off: every repair ends
// with a box that is not a question.

// Planted in the node before the repair: no trace of it may reach the record,
// which never shows the contents of the node's copy or of any value but the
// four.
constexpr char kSecret[] = "drvn-e2e-secret-9f31";
// The copy's first line: a record that shows part of the copy shows this.
constexpr char kCopyHeader[] = "Windows Registry Editor Version 5.00";

// Fails when the record holds the ASCII text in a form it may take on its way
// there: as it is, or as UTF-16LE (the copy's encoding), raw or with its NULs
// escaped as the record escapes control characters ("\x00").
void ExpectNoTrace(const std::string& record, const std::string& text) {
  std::string utf16, escaped;
  for (char c : text) {
    utf16 += std::string{c, '\0'};
    escaped += std::string{c} + "\\x00";
  }
  for (const std::string& form : {text, utf16, escaped})
    EXPECT_EQ(record.find(form), std::string::npos) << "the record shows \"" << text << "\":\n"
                                                    << e2e::Escaped(record);
}

struct RepairCase {
  const char* name;
  const Command* command;
  const char* code;  // rockdata when the repair runs
  std::optional<reg::RawValue> stored_switch;
  ExpectedBox outcome;
  const char* code_after;           // CodeNow() after the run
  std::vector<std::string> events;  // in this order, '*' for any text
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

const char kRun[] = "end: window closed, exit code 0";

const std::vector<RepairCase> kRepairCases = {
    {"ReleaseOfResident",
     &kRelease,
     "2",
     Sz("1"),
     Info(kReleased),
     "sz:4",
     {"question box: release residency?", "question box: release residency?: answered Yes",
      "turn: held after * ms", "board: turn * ends within * ms", "read \"rockdata\": \"2\"",
      "write \"rockdata\": \"4\"", "board: turn * done", "message box: residency released",
      "message box: residency released: answered OK", kRun}},
    {"Reset",
     &kReset,
     "3",
     Sz("1"),
     Info(kResetDone),
     "sz:1",
     {"question box: reset the control data?",
      "question box: reset the control data?: answered Yes", "turn: held after * ms",
      "board: turn * ends within * ms", "write \"rockdata\": \"1\"", "board: turn * done",
      "message box: control data reset", "message box: control data reset: answered OK", kRun}},
    {"DeletionOfEnded",
     &kDelete,
     "1",
     Sz("1"),
     Info(kDeleted),
     "no node",
     {"question box: delete the settings?", "question box: delete the settings?: answered Yes",
      "turn: held after * ms", "board: turn * ends within * ms", "read \"rockdata\": \"1\"",
      "registry: read \\Software\\JavaSoft\\Prefs\\drvn whole for a copy: done",
      R"(file "*\\Dravenel\\Backups\\drvn-*.reg.tmp" renamed to )"
      R"("*\\Dravenel\\Backups\\drvn-*.reg": done)",
      "registry: delete \\Software\\JavaSoft\\Prefs\\drvn: done", "board: turn * done",
      "message box: settings deleted", "message box: settings deleted: answered OK", kRun}},
    {"ForcedDeletion",
     &kForcedDelete,
     "2",
     Sz("1"),
     Info(kDeleted),
     "no node",
     {"question box: force the deletion of the settings?",
      "question box: force the deletion of the settings?: answered Yes", "turn: held after * ms",
      "board: turn * ends within * ms",
      "registry: read \\Software\\JavaSoft\\Prefs\\drvn whole for a copy: done",
      R"(file "*\\Dravenel\\Backups\\drvn-*.reg.tmp" renamed to )"
      R"("*\\Dravenel\\Backups\\drvn-*.reg": done)",
      "registry: delete \\Software\\JavaSoft\\Prefs\\drvn: done", "board: turn * done",
      "message box: settings deleted", "message box: settings deleted: answered OK", kRun}},
    // With the switch off the box alone keeps the account.
    {"ResetWithTheSwitchOff",
     &kReset,
     "3",
     Sz("0"),
     Info(kResetDone),
     "sz:1",
     {"question box: reset the control data?", "write \"rockdata\": \"1\"",
      "message box: control data reset", kRun}},
    {"ForcedDeletionWithoutASwitch",
     &kForcedDelete,
     "2",
     std::nullopt,
     Info(kDeleted),
     "no node",
     {"question box: force the deletion of the settings?",
      "registry: delete \\Software\\JavaSoft\\Prefs\\drvn: done", "message box: settings deleted",
      kRun}},
};

class RepairRecordTest : public RecordTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairRecordTest, LeavesOneBlockWithWhatTheRepairDidAndNothingOfTheNodesData) {
  const RepairCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(c.stored_switch));
  Span span;
  std::optional<Scene> scene;
  ASSERT_NO_FATAL_FAILURE(RunAnsweringYes(
      *c.command,
      [&] {
        scene.emplace(Text(c.code));
        const std::string node = kNode;
        ASSERT_TRUE(reg::SetString(kNode, "memo", kSecret));
        ASSERT_TRUE(reg::SetRaw(kNode, "blob", REG_BINARY, kSecret));
        ASSERT_TRUE(reg::SetString(node + "\\stocklist\\0002", "owner", kSecret));
        ASSERT_TRUE(reg::SetString(kNode, "paramurl",
                                   std::string("http:\\\\example.com\\a?sid=") + kSecret));
      },
      c.outcome));
  span.End();
  EXPECT_EQ(CodeNow(), c.code_after);

  const std::optional<Block> block = OnlyBlock(span);
  ASSERT_TRUE(block);
  // At start, the state shown: before the command's own events.
  ExpectEventsInOrder(
      *block,
      {std::string("read \"rockdata\": \"") + c.command->enabling.text + "\"", c.events.front()});
  ExpectEventsInOrder(*block, c.events);
  ExpectOnlyShownValuesData(*block);
  const std::string bytes = e2e::ReadFileBytes(RecordPath()).value_or("");
  ExpectNoTrace(bytes, kSecret);
  ExpectNoTrace(bytes, kCopyHeader);
}

INSTANTIATE_TEST_SUITE_P(Repairs, RepairRecordTest, ::testing::ValuesIn(kRepairCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A run without trouble keeps its account only with the switch on.

struct SwitchCase {
  const char* name;
  std::optional<reg::RawValue> stored;
  bool kept;
  bool query_only = false;  // the key grants querying its values alone
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

const SwitchCase kSwitchCases[] = {
    {"On", Sz("1"), true},
    {"Missing", std::nullopt, false},
    {"Zero", Sz("0"), false},
    {"LeadingZero", Sz("01"), false},
    {"OneAsDword", reg::RawValue{REG_DWORD, DwordBytes(1)}, true},
    {"ZeroAsDword", reg::RawValue{REG_DWORD, DwordBytes(0)}, false},
    {"OnInAKeyThatGrantsQueryingAlone", Sz("1"), true, true},
    {"OneAsDwordInAKeyThatGrantsQueryingAlone", reg::RawValue{REG_DWORD, DwordBytes(1)}, true,
     true},
};

class SwitchRecordTest : public RecordTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchRecordTest, AWindowOpenedAndCancelledIsKeptOnlyWithTheSwitchOn) {
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(GetParam().stored));
  std::optional<DaclGuard> query_only;
  if (GetParam().query_only) {
    query_only.emplace(kToolsKey, kQueryOnlyAcl);
    ASSERT_TRUE(query_only->ok());
  }
  Scene scene(Text("2"));
  Span span;
  ASSERT_NO_FATAL_FAILURE(Launch());
  CancelAndExpectEnd();
  span.End();

  if (!GetParam().kept) {
    EXPECT_TRUE(app_data_.Untouched()) << "a record, or even its folder, was made";
    return;
  }
  const std::optional<Block> block = OnlyBlock(span);
  ASSERT_TRUE(block);
  ExpectEventsInOrder(*block, {"read \"rockdata\": \"2\"", kRun});
  ExpectOnlyShownValuesData(*block);
  query_only.reset();  // for the test's own look at the switch
  EXPECT_EQ(StoredSwitch(), GetParam().stored) << "the run changed the switch";
}

INSTANTIATE_TEST_SUITE_P(Stored, SwitchRecordTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A block is appended after what the file holds; an older block stays as it was.
TEST_F(RecordTest, ABlockIsAppendedAfterTheBlocksBefore) {
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  Scene scene(Text("1"));
  for (int run = 0; run < 2; ++run) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    CancelAndExpectEnd();
  }
  const std::vector<Block> blocks = ParseRecord(e2e::ReadFileBytes(RecordPath()).value_or(""));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0].header, blocks[1].header) << "two runs, two processes";
  EXPECT_EQ(blocks[1].header.rfind(
                "==== DrvnUtility 0.0.3.0, process " + std::to_string(app_.pid()) + ",", 0),
            0u)
      << "the later run's block comes last";
}

// Without LOCALAPPDATA the record goes to the shell's local application-data
// folder of the prefix. Only what this run appended there is read, and only
// what this run made there is removed afterwards.
TEST_F(RecordTest, WithoutTheVariableTheRecordGoesToTheShellsFolder) {
  char shell_folder[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, shell_folder), S_OK);
  const std::string dravenel = std::string(shell_folder) + "\\Dravenel";
  const std::string logs = dravenel + "\\Logs", record = logs + "\\launch.log";
  const bool had_dravenel = GetFileAttributesA(dravenel.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool had_logs = GetFileAttributesA(logs.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::string before = e2e::ReadFileBytes(record).value_or("");
  const bool had_record = GetFileAttributesA(record.c_str()) != INVALID_FILE_ATTRIBUTES;
  struct Tidy {
    std::string dravenel, logs, record;
    bool had_dravenel, had_logs, had_record;
    ~Tidy() {
      if (!had_record) DeleteFileA(record.c_str());
      if (!had_logs) RemoveDirectoryA(logs.c_str());
      if (!had_dravenel) RemoveDirectoryA(dravenel.c_str());
    }
  } tidy{dravenel, logs, record, had_dravenel, had_logs, had_record};

  app_data_.Unset();
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  Scene scene(Text("1"));
  Span span;
  ASSERT_NO_FATAL_FAILURE(Launch());
  CancelAndExpectEnd();
  span.End();

  const std::string after = e2e::ReadFileBytes(record).value_or("");
  ASSERT_GT(after.size(), before.size()) << "nothing appended to " << record;
  ASSERT_EQ(after.compare(0, before.size(), before), 0) << "what was there before changed";
  const std::vector<Block> blocks = ParseRecord(after.substr(before.size()));
  ASSERT_EQ(blocks.size(), 1u);
  ExpectRunBlock(blocks[0], app_.pid(), span);
  EXPECT_TRUE(app_data_.Untouched()) << "written where the variable pointed before";
}

// A run that the user started from the desktop, neither elevated nor above
// Medium integrity, says so in its block's header, also where the test itself
// runs elevated (an administrator's test host).
TEST_F(RecordTest, AnOrdinaryRunsHeaderSaysItIsNotElevated) {
  std::string why;
  const e2e::Handle token = OrdinaryUserToken(&why);
  if (!token) {
    GTEST_SKIP() << "this system gives no token of this user that is not elevated (" << why
                 << "; Wine's user is elevated)";
  }
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  Scene scene(Text("1"));
  Span span;
  ASSERT_NO_FATAL_FAILURE(LaunchWithToken(token.get()));
  CancelAndExpectEnd();
  span.End();
  const std::optional<Block> block = OnlyBlock(span, false);
  ASSERT_TRUE(block);
  ASSERT_GE(block->facts.size(), 3u);
  EXPECT_EQ(block->facts[2], "integrity: medium");
}

// The file version of the program's version resource, "a.b.c.d"; empty
// when it has none.
std::string ResourceVersion(const std::string& exe) {
  DWORD handle = 0;
  std::string data(GetFileVersionInfoSizeA(exe.c_str(), &handle), '\0');
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (data.empty() ||
      !GetFileVersionInfoA(exe.c_str(), 0, static_cast<DWORD>(data.size()), data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &size) || !fixed)
    return std::string();
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// Windows as it is (RtlGetVersion, which no compatibility mode bends), as the
// header shows it: "10.0.19045, WOW64" or "..., 32-bit".
std::string WindowsShown() {
  using GetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  const auto get_version = reinterpret_cast<GetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  if (!get_version || get_version(&version) != 0) return "(RtlGetVersion failed)";
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
         "." + std::to_string(version.dwBuildNumber) + (wow64 ? ", WOW64" : ", 32-bit");
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The header of a run's block says where it ran, as this process finds it:
// the version that the program's resource gives, Windows and whether it runs
// under WOW64, the code page (932 in the Japanese Wine of the tests) and user
// locale, an integrity level, the program's folder and the one it was started
// in, each as the record shows a path; when it started, within the run; why
// it is kept: the switch, in a run without trouble.
TEST_F(RecordTest, HeaderTellsWhereTheRunHappenedAndWhyItIsKept) {
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  Scene scene(Text("1"));
  Span span;
  ASSERT_NO_FATAL_FAILURE(Launch());
  CancelAndExpectEnd();
  span.End();
  const std::optional<Block> block = OnlyBlock(span);
  ASSERT_TRUE(block);
  const std::string version = ResourceVersion(e2e::UtilityExe());
  ASSERT_FALSE(version.empty()) << "no version resource in " << e2e::UtilityExe();
  EXPECT_EQ(block->header.rfind("==== DrvnUtility " + version + ", ", 0), 0u) << block->header;
  ASSERT_EQ(block->facts.size(), 7u) << Texts(*block);
  EXPECT_EQ(block->facts[0], "windows: " + WindowsShown());
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
  char locale_ansi[LOCALE_NAME_MAX_LENGTH] = {};
  WideCharToMultiByte(CP_UTF8, 0, locale, -1, locale_ansi, sizeof(locale_ansi), nullptr, nullptr);
  EXPECT_EQ(block->facts[1],
            "code page: " + std::to_string(GetACP()) + ", user locale: \"" + locale_ansi + "\"");
  if (UnderWine()) {
    EXPECT_EQ(block->facts[1], "code page: 932, user locale: \"ja-JP\"");
  }
  EXPECT_TRUE(block->facts[2] == "integrity: low" || block->facts[2] == "integrity: medium" ||
              block->facts[2] == "integrity: high" || block->facts[2] == "integrity: system")
      << block->facts[2];
  const std::string exe = e2e::UtilityExe();
  EXPECT_EQ(block->facts[3],
            "program folder: \"" + ShownPath(exe.substr(0, exe.find_last_of('\\'))) + "\"");
  EXPECT_EQ(block->facts[4], "current folder: \"" + ShownPath(work_.path()) + "\"");
  const std::string started = block->facts[5];
  const std::size_t awake = started.find(" awake ");
  ASSERT_NE(awake, std::string::npos) << started;
  ASSERT_TRUE(IsStamp(started.substr(9, awake - 9)) && AllDigits(started.substr(awake + 7)))
      << started;
  EXPECT_GE(std::stoull(started.substr(awake + 7)), span.awake_from) << started;
  EXPECT_LE(std::stoull(started.substr(awake + 7)), block->events.front().awake_ms) << started;
  EXPECT_EQ(block->facts[6], "kept: record on");
}

// ---------------------------------------------------------------------------
// The window menu's items, on the shipped program

// Each click flips the stored switch and says so in the record; the last
// state stands after the run.
TEST_F(RecordTest, TheSwitchItemFlipsTheStoredSwitch) {
  Scene scene(Text("1"));
  Span span;
  ASSERT_NO_FATAL_FAILURE(Launch());
  for (const char* expected : {"1", "0", "1"}) {
    ASSERT_NO_FATAL_FAILURE(MenuCommand(kSwitchCommand));
    EXPECT_TRUE(PollFor(e2e::kDefaultWait, [&] { return StoredSwitch() == Sz(expected); }))
        << "the switch is not \"" << expected << "\"";
  }
  ExpectNoBox();
  CancelAndExpectEnd();
  span.End();
  EXPECT_EQ(StoredSwitch(), Sz("1"));

  const std::optional<Block> block = OnlyBlock(span);
  ASSERT_TRUE(block);
  ExpectEventsInOrder(*block,
                      {"record switched on", "record switched off", "record switched on", kRun});
  ExpectOnlyShownValuesData(*block);
}

// The shipped program's own check mark, read from this process as the user's
// eye sees it: checked as stored at start, and flipped with each click. Wine
// gives no menu of another process's window; there the mark is read on the
// window built in this process (RecordMenuTest).
TEST_F(RecordTest, TheShippedProgramsCheckMarkFollowsEachClick) {
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  Scene scene(Text("1"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  HMENU menu = GetSystemMenu(window_, FALSE);
  if (!menu) {
    CancelAndExpectEnd();
    GTEST_SKIP() << "this system gives no window menu of another process's window "
                    "(GetSystemMenu is NULL: Wine); the check mark is read on a window built "
                    "in this process (RecordMenuTest)";
  }
  const auto checked = [&] {
    return (GetMenuState(menu, kSwitchCommand, MF_BYCOMMAND) & MF_CHECKED) != 0;
  };
  EXPECT_TRUE(checked()) << "at start, with the switch stored on";
  EXPECT_FALSE(GetMenuState(menu, kFolderCommand, MF_BYCOMMAND) & MF_CHECKED);
  for (const char* expected : {"0", "1", "0"}) {
    ASSERT_NO_FATAL_FAILURE(MenuCommand(kSwitchCommand));
    EXPECT_TRUE(PollFor(e2e::kDefaultWait, [&] { return StoredSwitch() == Sz(expected); }))
        << "the switch is not \"" << expected << "\"";
    const bool on = std::string(expected) == "1";
    EXPECT_TRUE(PollFor(e2e::kDefaultWait, [&] { return checked() == on; }))
        << "the check mark does not show the switch \"" << expected << "\"";
  }
  CancelAndExpectEnd();
}

// A visible file browser's window titled with a folder's name: Wine's
// explorer.exe, which its shell starts for the folder (ExplorerWClass), or
// Windows' Explorer, which shows it from the shell's running process
// (CabinetWClass). Null when there is none.
HWND FolderWindow(const wchar_t* name) {
  for (const wchar_t* window_class : {L"ExplorerWClass", L"CabinetWClass"}) {
    for (HWND window = FindWindowExW(nullptr, nullptr, window_class, name); window;
         window = FindWindowExW(nullptr, window, window_class, name)) {
      if (IsWindowVisible(window)) return window;
    }
  }
  return nullptr;
}

// The folder is made where it was missing and opened in the file browser.
TEST_F(RecordTest, TheFolderItemMakesTheFolderAndOpensIt) {
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  Scene scene(Text("1"));
  Span span;
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(app_data_.Untouched());
  ASSERT_EQ(FolderWindow(L"Logs"), nullptr) << "a file browser shows a folder Logs already";
  {
    NewProcesses started(kShellViewers);
    ASSERT_NO_FATAL_FAILURE(MenuCommand(kFolderCommand));
    HWND browser = nullptr;
    EXPECT_TRUE(PollFor(milliseconds(30000), [&] {
      return (browser = FolderWindow(L"Logs")) != nullptr;
    })) << "no file browser showed the folder";
    // Windows' Explorer lives on after the test: only its window goes.
    if (browser) PostMessageW(browser, WM_CLOSE, 0, 0);
    const DWORD attributes = GetFileAttributesA(app_data_.Logs().c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << "no folder " << app_data_.Logs();
    ExpectNoBox();
  }  // the browser is ended here
  ExpectStaysOpen();
  CancelAndExpectEnd();
  span.End();

  const std::optional<Block> block = OnlyBlock(span);
  ASSERT_TRUE(block);
  ExpectEventsInOrder(*block, {"folder \"" + ShownPath(app_data_.Logs()) + "\" opened", kRun});
}

// ---------------------------------------------------------------------------
// A file named Logs where the folder belongs: the record cannot be kept, and
// nothing else changes.

struct BlockedCase {
  const char* name;
  const Command* command;
  const char* code;
  ExpectedBox outcome;
  const char* code_after;
  std::vector<std::string> made;  // what the Dravenel folder holds afterwards
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<BlockedCase> kBlockedCases = {
    {"Reset", &kReset, "3", Info(kResetDone), "sz:1", {"Logs"}},
    {"ForcedDeletion", &kForcedDelete, "2", Info(kDeleted), "no node", {"Backups", "Logs"}},
};

class BlockedRecordTest : public RecordTest, public ::testing::WithParamInterface<BlockedCase> {
 protected:
  static constexpr char kBlocker[] = "a file where the folder belongs";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecordTest::SetUp());
    ASSERT_TRUE(CreateDirectoryA((app_data_.path() + "\\Dravenel").c_str(), nullptr));
    ASSERT_TRUE(e2e::WriteFileBytes(app_data_.Logs(), kBlocker));
    ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  }

  // Logs is still the same file, and the Dravenel folder holds only made.
  void ExpectOnly(const std::vector<std::string>& made) const {
    EXPECT_EQ(e2e::ReadFileBytes(app_data_.Logs()), std::optional<std::string>(kBlocker));
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((app_data_.path() + "\\Dravenel\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, made);
  }
};

TEST_P(BlockedRecordTest, ARepairBehavesAsWithoutTheRecord) {
  const BlockedCase& c = GetParam();
  std::optional<Scene> scene;
  ASSERT_NO_FATAL_FAILURE(RunAnsweringYes(
      *c.command, [&] { scene.emplace(Text(c.code)); }, c.outcome));
  EXPECT_EQ(CodeNow(), c.code_after);
  ExpectOnly(c.made);
}

INSTANTIATE_TEST_SUITE_P(Commands, BlockedRecordTest, ::testing::ValuesIn(kBlockedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names the file where a stand-in run records its start, for the programs
// this process starts and theirs, until destruction.
class StartLog {
 public:
  StartLog() : path_(dir_.path() + "\\started.log") {
    SetEnvironmentVariableA(e2e::kStandInLogVariable, path_.c_str());
  }
  ~StartLog() { SetEnvironmentVariableA(e2e::kStandInLogVariable, nullptr); }
  StartLog(const StartLog&) = delete;
  StartLog& operator=(const StartLog&) = delete;
  const std::string& path() const { return path_; }

 private:
  e2e::TempDir dir_;
  std::string path_;
};

// The folder item says so in a box that names the folder, opens nothing and
// leaves the failure in the record; the window answers and ends as usual. The
// file in the folder's place is a program that records its start: Wine's
// shell runs a file that holds a program, whatever its name, so opening it
// would show.
TEST_F(RecordTest, TheFolderItemSaysSoWhenTheFolderCannotBeMade) {
  StartLog start_log;
  ASSERT_TRUE(CreateDirectoryA((app_data_.path() + "\\Dravenel").c_str(), nullptr));
  ASSERT_TRUE(e2e::CopyTo(e2e::StandInExe(), app_data_.Logs()));
  const std::optional<std::string> blocker = e2e::ReadFileBytes(app_data_.Logs());
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("1")));
  Scene scene(Text("1"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  {
    NewProcesses started(kShellViewers);
    ASSERT_NO_FATAL_FAILURE(MenuCommand(kFolderCommand));
    const std::string text = std::string(kRecordFolderNotMade) + "\n\n" + app_data_.Logs();
    ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(e2e::Error(text.c_str()), e2e::kOkOnly), IDOK));
    EXPECT_TRUE(e2e::WaitStandInLog(start_log.path(), 1, milliseconds(5000)).empty())
        << "the file in the folder's place was run";
    const std::map<DWORD, std::string> viewers = started.Started();
    EXPECT_TRUE(viewers.empty()) << "something was started: " << viewers.begin()->second;
  }
  ExpectStaysOpen();
  CancelAndExpectEnd();
  EXPECT_EQ(e2e::ReadFileBytes(app_data_.Logs()), blocker);
}

// A switch that cannot be stored (the key grants the user querying its values
// alone): a box says so, the stored switch stays as it was, and the run's
// block says what failed, as trouble, though the switch is off.
TEST_F(RecordTest, ASwitchThatCannotBeStoredGivesABox) {
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("0")));
  std::optional<DaclGuard> query_only(std::in_place, kToolsKey, kQueryOnlyAcl);
  ASSERT_TRUE(query_only->ok());
  Scene scene(Text("1"));
  Span span;
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(MenuCommand(kSwitchCommand));
  ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(e2e::Error(kRecordSwitchFailed), e2e::kOkOnly), IDOK));
  ExpectStaysOpen();
  CancelAndExpectEnd();
  span.End();
  query_only.reset();  // for the test's own look at the switch
  EXPECT_EQ(StoredSwitch(), Sz("0"));
  const std::optional<Block> block = OnlyBlock(span);
  ASSERT_TRUE(block);
  ExpectEventsInOrder(*block, {"message box: record switch not stored",
                               "message box: record switch not stored: answered OK", kRun});
}

// A repair's block is in the file while its closing box is still open: a run
// ended there (killed, or by the user's logoff) has left its evidence. The
// rest of the run goes in a block that continues it, and no event is written
// twice. The switch is off: the box alone keeps the account.
TEST_F(RecordTest, ARepairsBlockIsKeptBeforeItsClosingBoxShows) {
  ASSERT_NO_FATAL_FAILURE(StoreSwitch(Sz("0")));
  {
    Scene scene(kReset.enabling);
    ASSERT_NO_FATAL_FAILURE(Launch());
  }
  Scene scene(Text("3"));
  ASSERT_NO_FATAL_FAILURE(Click(kReset.id));
  ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(e2e::Warning(kReset.confirmation), e2e::kYesNo), IDYES));
  HWND box = ExpectBox(Info(kResetDone), e2e::kOkOnly);
  ASSERT_NE(box, nullptr);
  const std::string while_open = e2e::ReadFileBytes(RecordPath()).value_or("");
  {
    const std::vector<Block> blocks = ParseRecord(while_open);
    ASSERT_EQ(blocks.size(), 1u) << while_open;
    EXPECT_EQ(
        blocks[0].header.rfind(
            "==== DrvnUtility 0.0.3.0, process " + std::to_string(app_.pid()) + ", session ", 0),
        0u);
    ExpectEventsInOrder(blocks[0], {"write \"rockdata\": \"1\"", "board: turn * done"});
    ASSERT_FALSE(blocks[0].events.empty());
    EXPECT_EQ(blocks[0].events.back().text, "message box: control data reset");
  }
  ASSERT_NO_FATAL_FAILURE(Answer(box, IDOK));
  ExpectEndsWithZero();
  const std::string after = e2e::ReadFileBytes(RecordPath()).value_or("");
  ASSERT_EQ(after.compare(0, while_open.size(), while_open), 0) << "the first block changed";
  const std::string rest = after.substr(while_open.size());
  EXPECT_EQ(
      rest.rfind(
          "==== DrvnUtility 0.0.3.0, process " + std::to_string(app_.pid()) + ", continued\r\n", 0),
      0u)
      << rest;
  EXPECT_EQ(rest.find("| message box: control data reset\r\n"), std::string::npos)
      << "written twice:\n"
      << rest;
  const std::vector<Block> blocks = ParseRecord(after);
  ASSERT_EQ(blocks.size(), 1u);
  ExpectEventsInOrder(blocks[0], {"message box: control data reset",
                                  "message box: control data reset: answered OK", kRun});
}

// ---------------------------------------------------------------------------
// The switch item's check mark, on the window built in this process

struct CheckCase {
  const char* name;
  std::optional<reg::RawValue> stored;
  bool checked;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const CheckCase kCheckCases[] = {
    {"On", Sz("1"), true},
    {"Missing", std::nullopt, false},
    {"Zero", Sz("0"), false},
    {"LeadingZero", Sz("01"), false},
};

class RecordMenuTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RemoveSwitch());
    if (GetParam().stored) {
      ASSERT_TRUE(
          reg::SetRaw(kToolsKey, kSwitch, GetParam().stored->type, GetParam().stored->bytes));
    }
    window_ = std::make_unique<drvn::TMainWindow>(platform_, GetModuleHandleW(nullptr));
    ASSERT_NE(window_->Handle(), nullptr);
  }
  void TearDown() override {
    window_.reset();
    // The window posts WM_QUIT when it is destroyed: not for this thread's next loop.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    RemoveSwitch();
  }

  HMENU Menu() const { return GetSystemMenu(window_->Handle(), FALSE); }
  bool Checked() const {
    return (GetMenuState(Menu(), kSwitchCommand, MF_BYCOMMAND) & MF_CHECKED) != 0;
  }

  drvn::Win32Platform platform_;
  std::unique_ptr<drvn::TMainWindow> window_;
};

// The two items come last, after a separator; the switch is checked as stored
// at start, and each click flips what is stored and the check with it.
TEST_P(RecordMenuTest, TheCheckShowsTheStoredSwitchAndFollowsEachClick) {
  HMENU menu = Menu();
  ASSERT_NE(menu, nullptr);
  const int count = GetMenuItemCount(menu);
  ASSERT_GE(count, 3);
  const auto item = [&](int position) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 127;
    EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info)) << position;
    return std::make_pair(info, e2e::Utf8(text));
  };
  EXPECT_TRUE(item(count - 3).first.fType & MFT_SEPARATOR);
  EXPECT_EQ(item(count - 2).first.wID, kSwitchCommand);
  EXPECT_EQ(item(count - 2).second, kMenuRecordSwitch);
  EXPECT_EQ(item(count - 1).first.wID, kFolderCommand);
  EXPECT_EQ(item(count - 1).second, kMenuRecordFolder);
  EXPECT_FALSE(GetMenuState(menu, kFolderCommand, MF_BYCOMMAND) & MF_CHECKED);

  EXPECT_EQ(Checked(), GetParam().checked) << "at start";
  bool on = GetParam().checked;
  for (int click = 0; click < 2; ++click) {
    SendMessageW(window_->Handle(), WM_SYSCOMMAND, kSwitchCommand, 0);
    on = !on;
    EXPECT_EQ(StoredSwitch(), Sz(on ? "1" : "0")) << "after click " << click + 1;
    EXPECT_EQ(Checked(), on) << "after click " << click + 1;
  }
}

// The check is read anew each time the window menu opens: it follows a change
// that another program made while the window was open, and a click then sets
// the opposite of what the check showed, not of what was stored meanwhile.
TEST_P(RecordMenuTest, TheCheckFollowsAChangeMadeElsewhereAtEachOpening) {
  const auto open_menu = [&] {
    SendMessageW(window_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(Menu()),
                 MAKELPARAM(0, TRUE));
  };
  bool on = GetParam().checked;
  for (int change = 0; change < 2; ++change) {
    on = !on;
    ASSERT_TRUE(reg::SetRaw(kToolsKey, kSwitch, REG_SZ, SzBytes(on ? "1" : "0")));
    open_menu();
    EXPECT_EQ(Checked(), on) << "after change " << change + 1;
  }
  // Shown as on; switched off elsewhere before the click.
  ASSERT_TRUE(reg::SetRaw(kToolsKey, kSwitch, REG_SZ, SzBytes(on ? "0" : "1")));
  SendMessageW(window_->Handle(), WM_SYSCOMMAND, kSwitchCommand, 0);
  EXPECT_EQ(StoredSwitch(), Sz(on ? "0" : "1")) << "the opposite of what the check showed";
  EXPECT_EQ(Checked(), !on);
}

INSTANTIATE_TEST_SUITE_P(Stored, RecordMenuTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
