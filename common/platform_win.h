// The Win32 implementation of the platform layer, used by both programs.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform.h"
#include "common/win_handles.h"

namespace drvn {

class Win32Platform : public Platform {
 public:
  Win32Platform() = default;
  ~Win32Platform() override;  // releases the lock
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  RegistryPtr NewRegistry() override;
  bool SameText(const std::string& a, const std::string& b) override;
  int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                  unsigned style) override;
  bool ShellOpen(const std::string& path, const std::string& parameters) override;
  void LetAnyProcessComeForward() override;
  std::string CurrentDir() override;
  bool FileExists(const std::string& path) override;
  ClockTime Now() override;
  std::string TimeSeparator() override;
  bool IsLeadByte(unsigned char byte) override;
  std::string CommandLine() override;

  // lock_win.cpp: a Win32 named mutex in the session namespace, and its
  // board in a volatile key of the user's hive.
  LockWait WaitForLock(const std::string& name, unsigned timeout_ms) override;
  void ReleaseLock() override;
  bool ReadLockBoard(LockBoard& board) override;
  void WriteLockBoard(const LockBoard& board) override;
  void Sleep(unsigned milliseconds) override;
  std::uint64_t Milliseconds() override;

  std::string LocalAppDataDir() override;
  bool MakeDir(const std::string& path) override;
  std::vector<std::string> ListFiles(const std::string& folder) override;
  FileWrite WriteNewFile(const std::string& path, const std::string& bytes) override;
  FileWrite MoveToNewName(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;

  ProcessFacts ThisProcess() override;
  std::string AnsiToUtf8(const std::string& ansi) override;
  std::string UserProfileDir() override;
  bool SameTextIgnoringCase(const std::string& a, const std::string& b) override;
  std::string ShortPath(const std::string& path) override;
  std::string ThroughAnsi(const std::string& utf8) override;
  std::string ComputerName() override;
  // diagnostic_file_win.cpp
  bool AppendWhole(const std::string& path, const std::string& older_path, const std::string& bytes,
                   std::uint64_t rotate_at) override;
  bool OpenFolder(const std::string& path) override;
  std::uint32_t LastFailure() override { return last_failure_; }

 protected:
  // Waits at most timeout_ms for the mutex; a WaitForSingleObject result.
  // A program with a window overrides it to keep the window responding.
  virtual DWORD WaitOnLock(HANDLE mutex, DWORD timeout_ms);

 private:
  UniqueHandle lock_;        // the mutex WaitForLock opened, if any
  bool lock_owned_ = false;  // true while this thread owns it
  UniqueHKey board_key_;     // the boards' key, once a wait has opened it
  std::string board_value_;  // the board of the lock last waited for
  std::uint32_t last_failure_ = 0;
};

// UTF-8 to UTF-16, for the wide user-interface functions.
std::wstring Widen(const std::string& utf8);

// Opens the file or folder at path as itself, never what a reparse point
// there (a junction, a symbolic link) leads to: null, with
// ERROR_CANT_ACCESS_FILE, when it is one, is not of the kind asked for, or is
// a file with another name as well (a hard link); null with CreateFileW's
// error when it cannot be opened. The caller closes it.
HANDLE OpenItself(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                  bool folder);

}  // namespace drvn
