// A recording, scriptable platform for native tests: an in-memory registry,
// message boxes answered from a script and recorded, shell starts recorded,
// a settable current directory, file set, clock and command line, a named lock
// whose waits are answered from a script with a board that tests can change
// between waits, and a millisecond clock that only sleeps and timed-out waits
// move. Text comparison is by bytes; lead bytes are
// those of code page 932. Events() gives the order of lock, box, start, sleep
// and write.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "common/platform.h"
#include "tests/support/memory_registry.h"

namespace drvn::test {

struct ShownMessage {
  WindowHandle owner;
  std::string text;
  std::string title;
  unsigned style;
  // The registry's write count when the box was shown: proves a message came
  // before a write.
  size_t writes_before;
  bool lock_held;  // the named lock was held while the box was up
};

struct ShellStart {
  std::string path;
  std::string parameters;
  bool lock_held;
  std::uint64_t announced_ms;  // how long the board's deadline lay ahead at the start
};

struct LockRequest {
  std::string name;
  unsigned timeout_ms;
  size_t registry_objects_before;  // registry objects created before the wait
  int key_opens_before;            // registry keys opened before the wait
};

class FakePlatform : public Platform {
 public:
  MemoryStore store;
  std::vector<ShownMessage> messages;
  std::vector<ShellStart> starts;
  std::deque<int> answers;  // answers to message boxes in order; kIdOk/kIdYes when empty
  std::string current_dir = "C:\\Program Files\\Dravenel";
  std::set<std::string> files;  // existing files, by full path
  ClockTime clock{9, 5, 7};
  std::string time_separator = ":";
  std::string command_line = "\"C:\\Program Files\\Dravenel\\DrvnController.exe\"";
  bool throw_on_message = false;  // ShowMessage raises, as a failing platform call would
  // Runs while each box is open, once it is recorded (e.g. another program
  // changes the record before the user closes the box).
  std::function<void()> on_message;

  // The named lock: waits are answered in order, then default_lock_answer.
  std::deque<LockWait> lock_answers;
  LockWait default_lock_answer = LockWait::kAcquired;
  bool throw_on_lock = false;  // WaitForLock raises
  std::vector<LockRequest> lock_requests;
  bool lock_held = false;
  bool lock_open = false;  // opened by a wait and not yet released
  // Runs after each timed-out wait, once the clock has moved (e.g. to let
  // another holder take its turn on the board).
  std::function<void()> on_lock_timeout;
  // The board: what other processes see; board_available false makes reads fail.
  LockBoard board;
  bool board_available = true;
  std::vector<LockBoard> board_writes;
  int board_reads = 0;
  bool shell_succeeds = true;        // what ShellOpen reports
  std::uint64_t shell_takes_ms = 0;  // how far ShellOpen moves the clock, once it has recorded
  // The millisecond clock; Sleep advances it, then runs on_sleep (e.g. to take
  // a request up after so many polls).
  std::uint64_t now_ms = 1000;
  std::vector<unsigned> sleeps;
  std::function<void()> on_sleep;
  size_t registry_objects = 0;

  // The user's own files: folders and files (path -> bytes) by full path.
  // Nothing exists above local_app_data as far as MakeDir is concerned.
  std::string local_app_data = "C:\\Users\\taro\\AppData\\Local";
  std::set<std::string> dirs{local_app_data};
  std::map<std::string, std::string> disk;
  // A fault of the user's files: WriteNewFile fails half-way through its
  // writes (as on a full disk) or at its flush, or MoveToNewName fails.
  enum class FileFault { kNone, kWrite, kFlush, kMove };
  FileFault file_fault = FileFault::kNone;
  // Nothing can be removed: a failed WriteNewFile leaves what it wrote, and
  // RemoveFile fails.
  bool removal_fails = false;
  // Files that RemoveFile cannot remove, as while another program has them open.
  std::set<std::string> in_use;
  // MoveToNewName reports kInUse for this many tries (counted down) before
  // it renames, as while a virus scanner has the file open.
  int moves_in_use = 0;

  RegistryPtr NewRegistry() override {
    ++registry_objects;
    return store.NewRegistry();
  }
  bool SameText(const std::string& a, const std::string& b) override { return a == b; }
  int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                  unsigned style) override;
  bool ShellOpen(const std::string& path, const std::string& parameters) override;
  void LetAnyProcessComeForward() override { AddEvent("forward"); }
  std::string CurrentDir() override { return current_dir; }
  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
  ClockTime Now() override { return clock; }
  std::string TimeSeparator() override { return time_separator; }
  bool IsLeadByte(unsigned char b) override {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  }
  std::string CommandLine() override { return command_line; }
  LockWait WaitForLock(const std::string& name, unsigned timeout_ms) override;
  void ReleaseLock() override;
  bool ReadLockBoard(LockBoard& out) override;
  void WriteLockBoard(const LockBoard& in) override;
  void Sleep(unsigned milliseconds) override;
  std::uint64_t Milliseconds() override { return now_ms; }
  std::string LocalAppDataDir() override { return local_app_data; }
  bool MakeDir(const std::string& path) override;
  std::vector<std::string> ListFiles(const std::string& folder) override;
  FileWrite WriteNewFile(const std::string& path, const std::string& bytes) override;
  FileWrite MoveToNewName(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;

  // The diagnostic record: notes made, what was appended to which file, and
  // the folders opened. append_fails makes AppendWhole fail (nothing appended).
  std::vector<std::pair<NoteKind, std::string>> notes;
  std::string user_profile = "C:\\Users\\taro";
  bool append_fails = false;
  std::vector<std::string> opened_folders;
  void Note(NoteKind kind, const std::string& text) override { notes.emplace_back(kind, text); }
  // Fixed facts of a process: Windows 10 22H2, a 32-bit process on 64-bit
  // Windows, code page 932, Japanese, medium integrity, started from the
  // user's desktop.
  ProcessFacts process{.process_id = 4242,
                       .session_id = 1,
                       .windows_major = 10,
                       .windows_build = 19045,
                       .wow64 = true,
                       .ansi_code_page = 932,
                       .user_locale = "ja-JP",
                       .integrity_rid = 0x2000,
                       .program_folder = "C:\\Program Files\\Dravenel",
                       .current_dir = "C:\\Users\\taro\\Desktop"};
  ProcessFacts ThisProcess() override { return process; }
  // What LastFailure reports: the code of every failure.
  std::uint32_t failure_code = 0;
  std::uint32_t LastFailure() override { return failure_code; }
  std::string AnsiToUtf8(const std::string& ansi) override { return ansi; }
  std::string UserProfileDir() override { return user_profile; }

  // What the record's redaction asks for. Case folding stands in for
  // CompareStringOrdinal's on ASCII, the Latin-1 letters (U+00C0..U+00DE but
  // U+00D7, the lower case 0x20 above), the Latin Extended-A pairs
  // (U+0100..U+017E but U+0138 and U+0149, upper case first; U+0178 stays
  // alone) and the full-width Latin letters (U+FF21..U+FF3A, the lower case
  // 0x20 above); any other character equals only itself. A path has a short
  // form only when short_paths names one; a text passes the ANSI code page
  // unchanged unless ansi_forms names what comes back.
  std::map<std::string, std::string> short_paths;
  std::map<std::string, std::string> ansi_forms;
  std::string computer_name = "PC-0042";
  bool SameTextIgnoringCase(const std::string& a, const std::string& b) override;
  std::string ShortPath(const std::string& path) override;
  std::string ThroughAnsi(const std::string& utf8) override;
  std::string ComputerName() override { return computer_name; }
  bool AppendWhole(const std::string& path, const std::string& older_path, const std::string& bytes,
                   std::uint64_t rotate_at) override;
  bool OpenFolder(const std::string& path) override;

  // From now on the lock stays taken by a queue that keeps moving: another
  // holder takes a new turn, announced for 5 s, every 4 s, each within its
  // time.
  void KeepQueueMoving();

  // Everything in the order it happened: "lock <answer>", "unlock", "box",
  // "start", "forward", "sleep", "file <path>" for each file written, "move <to>" for
  // each file renamed, "remove <path>" for each removal tried and
  // "write <name>=<value>" for each registry write, "append <path>" for each
  // append and "open <folder>" for each folder opened.
  const std::vector<std::string>& Events();

 private:
  void AddEvent(const std::string& event);

  std::vector<std::string> events_;
  size_t writes_noted_ = 0;
};

}  // namespace drvn::test
