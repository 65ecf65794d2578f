// Whole appends to the diagnostic record's file, with one older file, of
// Win32Platform.
//
// Every appender takes one named mutex of the session around the rename and
// the append, so that only one of them decides on a rename and none renames
// between another's size check and its write. On Windows the append itself
// needs no lock to stay whole: a handle opened for FILE_APPEND_DATA alone
// writes each WriteFile at the end of the file as it is then, in one piece.
// Wine does not: it writes at the end it has just looked up, so that there
// appends made without the lock may overwrite each other.
#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/platform_win.h"
#include "common/session_mutex_win.h"

namespace drvn {
namespace {

constexpr DWORD kAppendLockWaitMs = 1000;

// The file's size by name; 0 when it is missing, a folder or unreadable.
std::uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Owns the append lock from a successful wait until destruction, which
// releases and closes it; owns nothing when it could not be opened or the
// wait failed or timed out.
class AppendLock {
 public:
  explicit AppendLock(HANDLE mutex, DWORD wait_result)
      : mutex_(mutex), owned_(wait_result == WAIT_OBJECT_0 || wait_result == WAIT_ABANDONED) {}
  ~AppendLock() {
    if (owned_) ReleaseMutex(mutex_.get());
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  bool owned() const { return owned_; }

 private:
  UniqueHandle mutex_;
  bool owned_;
};

}  // namespace

// The wait is WaitOnLock's, so that a program with a window keeps it painting
// meanwhile. A mutex whose last holder ended without releasing it
// (WAIT_ABANDONED) is owned all the same. Without the lock nothing is
// renamed: another appender may be renaming or about to. The file is sized
// by name, renamed, then opened: a handle opened first would follow the file
// to its new name.
bool Win32Platform::AppendWhole(const std::string& path, const std::string& older_path,
                                const std::string& bytes, std::uint64_t rotate_at) {
  // One WriteFile takes at most a DWORD's worth.
  if (bytes.size() > std::numeric_limits<DWORD>::max()) return false;
  const std::wstring file_path = Widen(path);
  HANDLE mutex = OpenOrMakeUserMutex(kDiagnosticAppendLockName);
  const AppendLock lock(mutex, mutex ? WaitOnLock(mutex, kAppendLockWaitMs) : WAIT_FAILED);

  if (lock.owned()) {
    const std::uint64_t size = FileSize(file_path);
    // A failed rename leaves the file to grow past rotate_at: the block is kept.
    if (size > 0 && size + bytes.size() > rotate_at)
      MoveFileExW(file_path.c_str(), Widen(older_path).c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  // Appending only, never positioned; sharing deletion lets another appender
  // rename the file while this one writes (the block then lands whole in the
  // renamed file).
  HANDLE raw = CreateFileW(file_path.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return false;
  const UniqueHandle file(raw);
  // One call: a second would let another appender's bytes come between. A
  // short write cannot be taken back from an append-only handle; it fails.
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written == bytes.size();
}

}  // namespace drvn
