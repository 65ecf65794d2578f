#include "tests/support/fake_platform.h"

#include <stdexcept>

namespace drvn::test {
namespace {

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

}  // namespace

int FakePlatform::ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                              unsigned style) {
  if (throw_on_message) throw std::runtime_error("message box failed");
  AddEvent("box");
  messages.push_back({owner, text, title, style, store.write_log().size(), lock_held});
  if (on_message) on_message();
  int answer = (style & kMbYesNo) ? kIdYes : kIdOk;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  return answer;
}

bool FakePlatform::ShellOpen(const std::string& path, const std::string& parameters) {
  AddEvent("start");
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
