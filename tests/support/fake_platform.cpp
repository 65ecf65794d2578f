/*
 * Answers platform calls from members that a test sets and inspects, with no real lock, message
 * box, disk or clock behind them. AddEvent keeps one ordered list of what happened: before it adds
 * an event it copies in the registry writes logged since its last run. Time is now_ms, moved here
 * by sleeps, shell starts and waits that time out or are refused. Test callbacks run once the call
 * is recorded and the clock has moved, so they can change the board or the scripted answers for
 * what follows. Files live in disk and folders in dirs, both keyed by full path.
 */
#include "tests/support/fake_platform.h"

#include <stdexcept>

namespace drvn::test {
namespace {

// A path without a backslash has the empty string as parent, which is not in dirs unless a test
// puts it there, so creating or writing such a path fails.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const char* Name(LockWait answer) {
  switch (answer) {
    case LockWait::kAcquired:
      return "acquired";
    case LockWait::kAbandoned:
      return "abandoned";
    case LockWait::kTimedOut:
      return "timed out";
    case LockWait::kRefused:
      return "refused";
  }
  return "?";
}

// The UTF-8 text's characters, each folded to lower case by the stand-in's
// rule (fake_platform.h); empty with ok false when the text is no UTF-8.
std::u32string Folded(const std::string& text, bool& ok) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (i + length > text.size()) {
      ok = false;
      return out;
    }
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C3 89, 0xC3 gives 3, and 3 << 6 | 9 is U+00C9.
    char32_t c = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Capitals at a fixed distance move by 0x20, so U+00C9 becomes U+00E9. Extended-A pairs are
    // neighbours whose capital is even in some ranges and odd in others: U+0141 is odd and becomes
    // U+0142.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0xFF21 && c <= 0xFF3A))
      c += 0x20;
    else if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && c % 2 == 0)
      c += 1;
    else if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && c % 2 == 1)
      c += 1;
    out += c;
    i += length;
  }
  return out;
}

}  // namespace

bool FakePlatform::SameTextIgnoringCase(const std::string& a, const std::string& b) {
  bool ok = true;
  const std::u32string folded_a = Folded(a, ok), folded_b = Folded(b, ok);
  // Both calls share ok and can only clear it, so one undecodable text is enough to compare the
  // two by bytes.
  return ok ? folded_a == folded_b : a == b;
}

std::string FakePlatform::ShortPath(const std::string& path) {
  const auto found = short_paths.find(path);
  return found == short_paths.end() ? std::string() : found->second;
}

std::string FakePlatform::ThroughAnsi(const std::string& utf8) {
  const auto found = ansi_forms.find(utf8);
  return found == ansi_forms.end() ? utf8 : found->second;
}

int FakePlatform::ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                              unsigned style) {
  if (throw_on_message) throw std::runtime_error("message box failed");
  AddEvent("box");
  // Recorded before on_message runs, so registry writes made by the callback do not count in
  // writes_before.
  messages.push_back({owner, text, title, style, store.write_log().size(), lock_held});
  if (on_message) on_message();
  // A scripted answer replaces this default whatever buttons the style asks for.
  int answer = (style & kMbYesNo) ? kIdYes : kIdOk;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  return answer;
}

bool FakePlatform::ShellOpen(const std::string& path, const std::string& parameters) {
  AddEvent("start");
  // The deadline is unsigned, so one already past is recorded as 0 instead of wrapping; the clock
  // moves afterwards and does not shorten announced_ms.
  starts.push_back(
      {path, parameters, lock_held, board.deadline_ms > now_ms ? board.deadline_ms - now_ms : 0});
  now_ms += shell_takes_ms;
  return shell_succeeds;
}

// Waiting while the lock is held is a fault of the caller: it fails the test
// loudly rather than being answered.
LockWait FakePlatform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  if (lock_held) throw std::logic_error("waited for the lock while holding it");
  if (throw_on_lock) throw std::runtime_error("lock wait failed");
  lock_requests.push_back({name, timeout_ms, registry_objects, store.key_opens()});
  LockWait answer = default_lock_answer;
  if (!lock_answers.empty()) {
    answer = lock_answers.front();
    lock_answers.pop_front();
  }
  // An abandoned lock is owned by the waiter just like an acquired one. A timed-out wait leaves
  // the lock open but not held, so ReleaseLock then closes it without an "unlock" event.
  lock_held = answer == LockWait::kAcquired || answer == LockWait::kAbandoned;
  lock_open = answer != LockWait::kRefused;
  AddEvent(std::string("lock ") + Name(answer));
  if (answer == LockWait::kTimedOut || answer == LockWait::kRefused) {
    now_ms += timeout_ms;
    if (on_lock_timeout) on_lock_timeout();
  }
  return answer;
}

bool FakePlatform::ReadLockBoard(LockBoard& out) {
  ++board_reads;
  if (!board_available) return false;
  out = board;
  return true;
}

void FakePlatform::WriteLockBoard(const LockBoard& in) {
  if (!lock_held) throw std::logic_error("wrote the board without holding the lock");
  // The attempt is recorded even when the board is unavailable and stays unchanged.
  board_writes.push_back(in);
  if (board_available) board = in;
}

void FakePlatform::ReleaseLock() {
  if (lock_held) AddEvent("unlock");
  lock_held = false;
  lock_open = false;
}

void FakePlatform::Sleep(unsigned milliseconds) {
  AddEvent("sleep");
  sleeps.push_back(milliseconds);
  now_ms += milliseconds;
  if (on_sleep) on_sleep();
}

bool FakePlatform::MakeDir(const std::string& path) {
  if (dirs.count(path) > 0) return true;
  // Parents are not created on the way: each level needs its own call, outermost first.
  if (disk.count(path) > 0 || dirs.count(Parent(path)) == 0) return false;
  dirs.insert(path);
  return true;
}

std::vector<std::string> FakePlatform::ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [path, bytes] : disk)
    if (Parent(path) == folder) names.push_back(path.substr(folder.size() + 1));
  return names;
}

FileWrite FakePlatform::WriteNewFile(const std::string& path, const std::string& bytes) {
  if (disk.count(path) > 0 || dirs.count(path) > 0) return FileWrite::kExists;
  if (dirs.count(Parent(path)) == 0) return FileWrite::kFailed;
  if (file_fault == FileFault::kWrite || file_fault == FileFault::kFlush) {
    // Leftovers appear only when removal fails too: of 10 bytes, a write fault leaves 5 and a
    // flush fault all 10.
    if (removal_fails)
      disk[path] = file_fault == FileFault::kWrite ? bytes.substr(0, bytes.size() / 2) : bytes;
    return FileWrite::kFailed;
  }
  disk[path] = bytes;
  AddEvent("file " + path);
  return FileWrite::kDone;
}

FileWrite FakePlatform::MoveToNewName(const std::string& from, const std::string& to) {
  if (disk.count(from) == 0 || Parent(from) != Parent(to)) return FileWrite::kFailed;
  // Each busy try uses up one count, even if the new name is taken.
  if (moves_in_use > 0) {
    --moves_in_use;
    return FileWrite::kInUse;
  }
  if (disk.count(to) > 0 || dirs.count(to) > 0) return FileWrite::kExists;
  if (file_fault == FileFault::kMove) return FileWrite::kFailed;
  disk[to] = disk[from];
  disk.erase(from);
  AddEvent("move " + to);
  return FileWrite::kDone;
}

void FakePlatform::KeepQueueMoving() {
  default_lock_answer = LockWait::kTimedOut;
  // With the clock at 1000 the deadline is 6000, and the first timed-out wait that ends at 5000 or
  // later starts the next turn. Scripted lock_answers still go first.
  board = LockBoard{board.turn + 1, now_ms + 5000};
  on_lock_timeout = [this] {
    if (now_ms >= board.deadline_ms - 1000) board = LockBoard{board.turn + 1, now_ms + 5000};
  };
}

bool FakePlatform::RemoveFile(const std::string& path) {
  AddEvent("remove " + path);
  return !removal_fails && in_use.count(path) == 0 && disk.erase(path) > 0;
}

bool FakePlatform::AppendWhole(const std::string& path, const std::string& older_path,
                               const std::string& bytes, std::uint64_t rotate_at) {
  if (append_fails || dirs.count(Parent(path)) == 0 || dirs.count(path) > 0) return false;
  auto file = disk.find(path);
  // With a limit of 100, 90 bytes in the file and 20 to add, the 90 replace the older file and the
  // 20 start afresh. An empty file is not rotated, so a record above the limit is still written.
  if (file != disk.end() && !file->second.empty() &&
      file->second.size() + bytes.size() > rotate_at) {
    disk[older_path] = file->second;
    file->second.clear();
  }
  disk[path] += bytes;
  AddEvent("append " + path);
  return true;
}

bool FakePlatform::OpenFolder(const std::string& path) {
  opened_folders.push_back(path);
  AddEvent("open " + path);
  return dirs.count(path) > 0;
}

const std::vector<std::string>& FakePlatform::Events() {
  // Picks up registry writes made since the last event.
  AddEvent("");
  return events_;
}

void FakePlatform::AddEvent(const std::string& event) {
  const std::vector<std::string>& writes = store.write_log();
  for (; writes_noted_ < writes.size(); ++writes_noted_)
    events_.push_back("write " + writes[writes_noted_]);
  if (!event.empty()) events_.push_back(event);
}

}  // namespace drvn::test
