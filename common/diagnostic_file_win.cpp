// Whole appends to the diagnostic record's file, with one older file, of
// Win32Platform.
//
// Every appender of the user, in any session, holds the lock file beside the
// record (opened without sharing) around the rename and the append, so that
// only one of them decides on a rename and none renames between another's
// size check and its write. A file, not a named object: only the user's own
// programs can take its name, the system lets it go with its holder's end,
// and it is kept rather than deleted on close, so that its name is never
// pending deletion (which refuses an open as access denied, not as sharing).
// On Windows the append itself needs no lock to stay whole: a handle opened
// for FILE_APPEND_DATA alone writes each WriteFile at the end of the file as
// it is then, in one piece. Wine does not: it writes at the end it has just
// looked up, so that there appends made without the lock may overwrite each
// other.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "common/fixed_digits.h"
#include "common/platform_win.h"

namespace drvn {
namespace {

// The lock's wait and the retries of a refused open, together.
constexpr ULONGLONG kAppendBoundMs = 1000;
constexpr unsigned kRetryStepMs = 20;
// Past this many times rotate_at a file that cannot be renamed takes no more.
constexpr std::uint64_t kCapTimesRotateAt = 4;
constexpr int kOverflowFilesKept = 8;

// Counts the overflow files beside the record at path: named as it is with
// more before ".log", other than the older file (and than itself). Removes
// them when asked to.
int OverflowFiles(Platform& platform, const std::string& path, const std::string& older_path,
                  bool remove) {
  const size_t slash = path.rfind('\\') + 1, stem = path.rfind('.') + 1 - slash;  // "launch."
  int count = 0;
  for (const std::string& name : platform.ListFiles(path.substr(0, slash - 1))) {
    const char* text = name.c_str();
    if (name.size() > path.size() - slash && !std::memcmp(text, path.c_str() + slash, stem) &&
        !std::strcmp(text + name.size() - 4, ".log") &&
        std::strcmp(text, older_path.c_str() + slash)) {
      ++count;
      if (remove) platform.RemoveFile(path.substr(0, slash) + name);
    }
  }
  return count;
}

}  // namespace

// The file is sized by name, renamed, then opened: a handle opened first
// would follow the file to its new name. A rename never follows a link at
// either name; a link there is refused all the same. Each open that another
// program's sharing refuses (a reader that shares no writing, the lock's
// holder) is tried again, with sleeps that keep a window painting, until the
// bound has passed since the append began.
bool Win32Platform::AppendWhole(const std::string& path, const std::string& older_path,
                                const std::string& bytes, std::uint64_t rotate_at) {
  // One WriteFile takes at most a DWORD's worth.
  if (bytes.size() > std::numeric_limits<DWORD>::max()) return false;
  const ULONGLONG start = GetTickCount64();
  const std::string stem = path.substr(0, path.rfind('.'));
  const auto open = [&](const std::string& name, DWORD access, DWORD share) {
    const std::wstring wide = Widen(name);
    for (bool cleared = false;;) {
      HANDLE opened = OpenItself(wide, access, share, OPEN_ALWAYS, false);
      if (opened) return UniqueHandle(opened);
      if (GetLastError() != ERROR_SHARING_VIOLATION) {
        // What squats the lock's name (a folder, a link) is cleared once;
        // the record itself is never removed.
        if (share || cleared) return UniqueHandle();
        cleared = true;
        RemoveDirectoryW(wide.c_str());
        DeleteFileW(wide.c_str());
      } else if (GetTickCount64() - start >= kAppendBoundMs) {
        return UniqueHandle();
      } else {
        Sleep(kRetryStepMs);
      }
    }
  };
  const UniqueHandle lock = open(stem + ".lock", GENERIC_READ, 0);

  const std::wstring file_path = Widen(path), older = Widen(older_path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(file_path.c_str(), GetFileExInfoStandard, &data);
  const std::uint64_t size = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                                 ? 0
                                 : (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  bool due = size > 0 && size + bytes.size() > rotate_at;
  if (due && lock) {
    const DWORD older_attributes = GetFileAttributesW(older.c_str());
    if ((data.dwFileAttributes |
         (older_attributes == INVALID_FILE_ATTRIBUTES ? 0 : older_attributes)) &
        FILE_ATTRIBUTE_REPARSE_POINT)
      return false;
    if (MoveFileExW(file_path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      due = false;
      // A file renamed at its usual size was begun after the overflow files
      // there are: they go with the blocks before them. One renamed past
      // that ends the stretch they belong to, and they stay.
      if (size <= 2 * rotate_at) OverflowFiles(*this, path, older_path, true);
    }
  }
  // Not renamed and full: the block goes to a file of its own, while there
  // are few of those.
  if (due && size + bytes.size() > kCapTimesRotateAt * rotate_at) {
    const unsigned pid = GetCurrentProcessId();
    int digits = 1;
    for (unsigned rest = pid; rest >= 10; rest /= 10) ++digits;
    std::string overflow = stem;
    overflow += '.';
    AppendFixedDigits(overflow, pid, digits);
    overflow += ".log";
    return OverflowFiles(*this, path, older_path, false) < kOverflowFilesKept &&
           WriteNewFile(overflow, bytes) == FileWrite::kDone;
  }

  // Appending only, never positioned; sharing deletion lets another appender
  // rename the file while this one writes (the block then lands whole in the
  // renamed file).
  const UniqueHandle file =
      open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  // One call: a second would let another appender's bytes come between. A
  // short write cannot be taken back from an append-only handle; it fails.
  DWORD written = 0;
  return file &&
         WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace drvn
