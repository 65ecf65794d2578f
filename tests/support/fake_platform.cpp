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
    case LockWait::kFailed:
      return "failed";
  }
  return "?";
}

}  // namespace

int FakePlatform::ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                              unsigned style) {
  if (throw_on_message) throw std::runtime_error("message box failed");
  Note("box");
  messages.push_back({owner, text, title, style, store.write_log().size(), lock_held});
  int answer = (style & kMbYesNo) ? kIdYes : kIdOk;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  return answer;
}

void FakePlatform::ShellOpen(const std::string& path, const std::string& parameters) {
  Note("start");
  starts.push_back({path, parameters, lock_held});
}

// Waiting while the lock is open is a fault of the caller: it fails the test
// loudly rather than being answered.
LockWait FakePlatform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  if (lock_open) throw std::logic_error("waited for the lock while it was open");
  lock_requests.push_back({name, timeout_ms, registry_objects});
  LockWait answer = LockWait::kAcquired;
  if (!lock_answers.empty()) {
    answer = lock_answers.front();
    lock_answers.pop_front();
  }
  lock_held = answer == LockWait::kAcquired || answer == LockWait::kAbandoned;
  lock_open = answer != LockWait::kFailed;
  if (answer == LockWait::kTimedOut) now_ms += timeout_ms;
  Note(std::string("lock ") + Name(answer));
  return answer;
}

void FakePlatform::ReleaseLock() {
  if (lock_held) Note("unlock");
  lock_held = false;
  lock_open = false;
}

void FakePlatform::Sleep(unsigned milliseconds) {
  Note("sleep");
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
  if (fail_file_writes || dirs.count(Parent(path)) == 0) return FileWrite::kFailed;
  disk[path] = bytes;
  Note("file " + path);
  return FileWrite::kWritten;
}

const std::vector<std::string>& FakePlatform::Events() {
  Note("");
  return events_;
}

void FakePlatform::Note(const std::string& event) {
  const std::vector<std::string>& writes = store.write_log();
  for (; writes_noted_ < writes.size(); ++writes_noted_)
    events_.push_back("write " + writes[writes_noted_]);
  if (!event.empty()) events_.push_back(event);
}

}  // namespace drvn::test
