// The Win32 platform layer against the real system (under Wine in CI).
#include "common/platform_win.h"

#include <gtest/gtest.h>
// aclapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <winioctl.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostic_account.h"
#include "common/diagnostics.h"
#include "common/session_mutex_win.h"
#include "tests/contract/record_blocks.h"
#include "tests/support/case_folding_cases.h"
#include "tests/support/small_disk.h"

namespace drvn {
namespace {

TEST(Win32Platform, SameTextIsCaseSensitiveWithoutTrimming) {
  Win32Platform platform;
  EXPECT_TRUE(platform.SameText("1", "1"));
  EXPECT_TRUE(platform.SameText("", ""));
  EXPECT_FALSE(platform.SameText("", "1"));
  EXPECT_FALSE(platform.SameText(" 1", "1"));
  EXPECT_FALSE(platform.SameText("01", "1"));
  EXPECT_FALSE(platform.SameText("1 ", "1"));
  EXPECT_FALSE(platform.SameText("a", "A"));
  // Explicit lengths: bytes after an embedded NUL count.
  EXPECT_FALSE(platform.SameText(std::string{'1', '\0', '2'}, "1"));
}

TEST(Win32Platform, WidenConvertsUtf8) {
  EXPECT_EQ(Widen(""), L"");
  EXPECT_EQ(Widen("[ Dravenel ] \xE3\x81\x82\n\xEF\xBC\x81"), L"[ Dravenel ] \x3042\n\xFF01");
}

class Win32PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    dir_ = std::string(temp) + "drvn_platform_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    file_ = dir_ + "\\Dravenel.chm";
    HANDLE file = CreateFileA(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    char old[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, old);
    old_dir_ = old;
  }
  void TearDown() override {
    SetCurrentDirectoryA(old_dir_.c_str());
    DeleteFileA(file_.c_str());
    RemoveDirectoryA(dir_.c_str());
  }

  Win32Platform platform_;
  std::string dir_, file_, old_dir_;
};

TEST_F(Win32PlatformFiles, FileExistsOnlyForFiles) {
  EXPECT_TRUE(platform_.FileExists(file_));
  EXPECT_FALSE(platform_.FileExists(dir_));
  EXPECT_FALSE(platform_.FileExists(dir_ + "\\Dravenel.exe"));
}

TEST_F(Win32PlatformFiles, CurrentDirHasNoTrailingBackslash) {
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  EXPECT_EQ(platform_.CurrentDir(), dir_);
  EXPECT_TRUE(platform_.FileExists(platform_.CurrentDir() + "\\Dravenel.chm"));
}

// The user's files: UTF-8 paths, here with a character outside code page 932.
class Win32PlatformUserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    dir_ = std::wstring(temp) + L"drvn_files_" + std::to_wstring(GetCurrentProcessId()) +
           L"_\x65E5\x00E9";
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
    utf8_ = Utf8(dir_);
  }
  void TearDown() override {
    for (const wchar_t* name : {L"\\a.reg", L"\\b.reg", L"\\a.reg.tmp", L"\\sub\\c.reg"})
      DeleteFileW((dir_ + name).c_str());
    RemoveDirectoryW((dir_ + L"\\sub").c_str());
    RemoveDirectoryW(dir_.c_str());
  }

  static std::string Utf8(const std::wstring& wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(size - 1);
    return out;
  }

  std::string Read(const std::wstring& name) {
    HANDLE file =
        CreateFileW((dir_ + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<none>";
    std::string bytes(1 << 22, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes.substr(0, read);
  }

  Win32Platform platform_;
  std::wstring dir_;
  std::string utf8_;
};

TEST_F(Win32PlatformUserFiles, WritesNewFilesOnlyAndListsAndRemovesThem) {
  std::string big(3 << 20, '\0');  // more than one write
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);

  EXPECT_EQ(platform_.WriteNewFile(utf8_ + "\\a.reg", big), FileWrite::kDone);
  EXPECT_EQ(Read(L"\\a.reg") == big, true);
  EXPECT_EQ(platform_.WriteNewFile(utf8_ + "\\a.reg", "other"), FileWrite::kExists);
  EXPECT_EQ(Read(L"\\a.reg") == big, true) << "an existing file is never replaced";
  EXPECT_EQ(platform_.WriteNewFile(utf8_ + "\\b.reg", ""), FileWrite::kDone);
  EXPECT_EQ(Read(L"\\b.reg"), "");
  EXPECT_EQ(platform_.WriteNewFile(utf8_ + "\\missing\\c.reg", "x"), FileWrite::kFailed);

  EXPECT_TRUE(platform_.MakeDir(utf8_ + "\\sub"));
  EXPECT_TRUE(platform_.MakeDir(utf8_ + "\\sub")) << "an existing folder";
  EXPECT_FALSE(platform_.MakeDir(utf8_ + "\\a.reg")) << "a file of that name";
  EXPECT_FALSE(platform_.MakeDir(utf8_ + "\\missing\\deeper"));
  EXPECT_EQ(platform_.WriteNewFile(utf8_ + "\\sub", "x"), FileWrite::kExists);

  std::vector<std::string> names = platform_.ListFiles(utf8_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.reg", "b.reg"})) << "files only";
  EXPECT_TRUE(platform_.ListFiles(utf8_ + "\\missing").empty());

  EXPECT_TRUE(platform_.RemoveFile(utf8_ + "\\a.reg"));
  EXPECT_FALSE(platform_.RemoveFile(utf8_ + "\\a.reg"));
  EXPECT_EQ(Read(L"\\a.reg"), "<none>");
}

TEST_F(Win32PlatformUserFiles, RenamesWithoutReplacingAnything) {
  ASSERT_EQ(platform_.WriteNewFile(utf8_ + "\\a.reg.tmp", "first"), FileWrite::kDone);
  ASSERT_EQ(platform_.WriteNewFile(utf8_ + "\\b.reg", "second"), FileWrite::kDone);
  ASSERT_TRUE(platform_.MakeDir(utf8_ + "\\sub"));

  EXPECT_EQ(platform_.MoveToNewName(utf8_ + "\\a.reg.tmp", utf8_ + "\\b.reg"), FileWrite::kExists);
  EXPECT_EQ(Read(L"\\b.reg"), "second") << "an existing file is never replaced";
  EXPECT_EQ(platform_.MoveToNewName(utf8_ + "\\a.reg.tmp", utf8_ + "\\sub"), FileWrite::kExists);
  EXPECT_EQ(platform_.MoveToNewName(utf8_ + "\\a.reg.tmp", utf8_ + "\\missing\\a.reg"),
            FileWrite::kFailed);
  EXPECT_EQ(Read(L"\\a.reg.tmp"), "first") << "after kExists and kFailed the file stays";

  EXPECT_EQ(platform_.MoveToNewName(utf8_ + "\\a.reg.tmp", utf8_ + "\\a.reg"), FileWrite::kDone);
  EXPECT_EQ(Read(L"\\a.reg"), "first");
  EXPECT_EQ(Read(L"\\a.reg.tmp"), "<none>");
  EXPECT_EQ(platform_.MoveToNewName(utf8_ + "\\a.reg.tmp", utf8_ + "\\c.reg"), FileWrite::kFailed)
      << "no file to rename";
}

// A rename while another program has the file open: refused for now
// (kInUse) unless that program lets others delete it (FILE_SHARE_DELETE),
// as a virus scanner looking at a fresh file may not.
struct HeldOpenCase {
  const char* name;
  DWORD share;  // how the other program shares the file it holds
  FileWrite renamed;
};

void PrintTo(const HeldOpenCase& c, std::ostream* os) { *os << c.name; }

class Win32PlatformHeldOpen : public Win32PlatformUserFiles,
                              public ::testing::WithParamInterface<HeldOpenCase> {};

TEST_P(Win32PlatformHeldOpen, RenameIsRefusedForNowUnlessDeletionIsShared) {
  const HeldOpenCase& c = GetParam();
  ASSERT_EQ(platform_.WriteNewFile(utf8_ + "\\a.reg.tmp", "copy"), FileWrite::kDone);
  HANDLE held = CreateFileW((dir_ + L"\\a.reg.tmp").c_str(), GENERIC_READ, c.share, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  EXPECT_EQ(platform_.MoveToNewName(utf8_ + "\\a.reg.tmp", utf8_ + "\\a.reg"), c.renamed);
  if (c.renamed != FileWrite::kDone) {
    // Still held: looked at by name, not opened.
    EXPECT_NE(GetFileAttributesW((dir_ + L"\\a.reg.tmp").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the file stays where it was";
    EXPECT_EQ(GetFileAttributesW((dir_ + L"\\a.reg").c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(held);
    held = nullptr;
    EXPECT_EQ(platform_.MoveToNewName(utf8_ + "\\a.reg.tmp", utf8_ + "\\a.reg"),
              FileWrite::kDone)
        << "once the file is free";
  }
  if (held) CloseHandle(held);
  EXPECT_EQ(Read(L"\\a.reg"), "copy");
}

const HeldOpenCase kHeldOpenCases[] = {
    {"SharedForReading", FILE_SHARE_READ, FileWrite::kInUse},
    {"SharedForReadingAndWriting", FILE_SHARE_READ | FILE_SHARE_WRITE, FileWrite::kInUse},
    {"SharedForDeletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
     FileWrite::kDone},
};

INSTANTIATE_TEST_SUITE_P(Sharing, Win32PlatformHeldOpen, ::testing::ValuesIn(kHeldOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that does not fit on the disk fails part-way, and nothing of the
// file is left. Without a small file system (small_disk.h) it checks nothing.
TEST(Win32PlatformSmallDisk, AWriteThatDoesNotFitLeavesNoFile) {
  const std::optional<std::string> small = test::SmallDisk();
  if (!small) return;
  const std::string folder = *small + "\\drvn_platform_" + std::to_string(GetCurrentProcessId());
  const std::string filler = folder + "\\filler";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const bool freed = test::FillDiskBut4K(filler);

  Win32Platform platform;
  if (freed) {
    EXPECT_EQ(platform.WriteNewFile(folder + "\\copy.reg.tmp", std::string(64 << 10, 'x')),
              FileWrite::kFailed);
    EXPECT_EQ(platform.ListFiles(folder), std::vector<std::string>{"filler"});
  }
  DeleteFileA((folder + "\\copy.reg.tmp").c_str());
  DeleteFileA(filler.c_str());
  RemoveDirectoryA(folder.c_str());
  EXPECT_TRUE(freed) << "the disk could not be filled";
}

// Restores the environment variable on destruction.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const wchar_t* name) : name_(name) {
    wchar_t old[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(name, old, MAX_PATH);
    if (n > 0 && n < MAX_PATH) old_ = old;
    had_ = n > 0 && n < MAX_PATH;
  }
  ~EnvironmentGuard() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(Win32Platform, LocalAppDataComesFromTheVariableElseFromTheShell) {
  EnvironmentGuard guard(L"LOCALAPPDATA");
  Win32Platform platform;
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\Users\\\x65E5\\Local\\");
  EXPECT_EQ(platform.LocalAppDataDir(), "D:\\Users\\\xE6\x97\xA5\\Local");

  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  const std::string shell = platform.LocalAppDataDir();
  ASSERT_GE(shell.size(), 3u);
  EXPECT_EQ(shell.substr(1, 2), ":\\") << shell;
  EXPECT_NE(shell.back(), '\\');

  SetEnvironmentVariableW(L"LOCALAPPDATA", L"relative\\path");
  EXPECT_EQ(platform.LocalAppDataDir(), shell);
}

TEST(Win32Platform, NowGivesTheLocalDateAndTime) {
  Win32Platform platform;
  SYSTEMTIME before;
  GetLocalTime(&before);
  const ClockTime now = platform.Now();
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_EQ(now.month, before.wMonth);
  EXPECT_EQ(now.day, before.wDay);
  EXPECT_LT(now.hour, 24);
}

TEST(Win32Platform, LocaleDependentParts) {
  if (GetACP() != 932) GTEST_SKIP() << "needs the Japanese locale (code page 932)";
  Win32Platform platform;
  EXPECT_EQ(platform.TimeSeparator(), ":");
  EXPECT_TRUE(platform.IsLeadByte(0x83));
  EXPECT_TRUE(platform.IsLeadByte(0xE0));
  EXPECT_FALSE(platform.IsLeadByte(0x5C));
  EXPECT_FALSE(platform.IsLeadByte(0xA0));
  // Half-width katakana is a character of its own here, not ignorable.
  EXPECT_FALSE(platform.SameText("1\xAD", "1"));
}

TEST(Win32Platform, CommandLineNamesThisProgram) {
  Win32Platform platform;
  EXPECT_NE(platform.CommandLine().find("contract_tests_win32"), std::string::npos)
      << platform.CommandLine();
}

// The named lock: one holder at a time across platform objects (as across
// processes), bounded waits, and an abandoned lock passed on to the next
// waiter. Each test uses a name of its own.
std::string LockName(const char* test) {
  return std::string("Local\\drvn_lock_test_") + test + "_" + std::to_string(GetCurrentProcessId());
}

// A thread's entry must be WINAPI (stdcall on i686), which no lambda converts to.
template <typename Work>
DWORD WINAPI RunWork(void* work) {
  (*static_cast<Work*>(work))();
  return 0;
}

// Runs work on a thread of its own and waits for it to end. A Win32 thread:
// the Windows build's thread model has no std::thread.
template <typename Work>
void OnAnotherThread(Work work) {
  HANDLE thread = CreateThread(nullptr, 0, RunWork<Work>, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// The answer another thread gets when it waits for name, with its own platform.
LockWait WaitFromAnotherThread(const std::string& name, unsigned timeout_ms) {
  LockWait answer = LockWait::kRefused;
  OnAnotherThread([&] {
    Win32Platform other;
    answer = other.WaitForLock(name, timeout_ms);
    other.ReleaseLock();
  });
  return answer;
}

TEST(Win32PlatformLock, OneHolderAtATimeUntilReleased) {
  const std::string name = LockName("holder");
  Win32Platform platform;
  ASSERT_EQ(platform.WaitForLock(name, 1000), LockWait::kAcquired);
  const DWORD before = GetTickCount();
  EXPECT_EQ(WaitFromAnotherThread(name, 300), LockWait::kTimedOut);
  EXPECT_GE(GetTickCount() - before, 250u) << "the wait did not last its bound";
  platform.ReleaseLock();
  EXPECT_EQ(WaitFromAnotherThread(name, 300), LockWait::kAcquired);
  platform.ReleaseLock();  // nothing open: nothing to do
}

TEST(Win32PlatformLock, DestroyingThePlatformReleasesTheLock) {
  const std::string name = LockName("destroyed");
  {
    Win32Platform platform;
    ASSERT_EQ(platform.WaitForLock(name, 1000), LockWait::kAcquired);
  }
  EXPECT_EQ(WaitFromAnotherThread(name, 300), LockWait::kAcquired);
}

TEST(Win32PlatformLock, AbandonedLockPassesToTheNextWaiter) {
  const std::string name = LockName("abandoned");
  // A holder that ends without releasing: its thread exits owning the mutex.
  Win32Platform* holder = new Win32Platform;
  OnAnotherThread([&] { EXPECT_EQ(holder->WaitForLock(name, 1000), LockWait::kAcquired); });

  Win32Platform platform;
  EXPECT_EQ(platform.WaitForLock(name, 1000), LockWait::kAbandoned);
  EXPECT_EQ(WaitFromAnotherThread(name, 200), LockWait::kTimedOut) << "the new owner holds it";
  platform.ReleaseLock();
  EXPECT_EQ(WaitFromAnotherThread(name, 200), LockWait::kAcquired);
  delete holder;  // its mutex is no longer owned by it: the release fails harmlessly
}

// A waiter that timed out keeps the lock open and may wait again; it then
// gets the lock once the holder has released it.
TEST(Win32PlatformLock, TimedOutWaiterWaitsAgainOnTheSameLock) {
  const std::string name = LockName("again");
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(taken, nullptr);
  struct Holder {
    std::string name;
    HANDLE taken;
    void operator()() const {
      Win32Platform holder;
      EXPECT_EQ(holder.WaitForLock(name, 1000), LockWait::kAcquired);
      SetEvent(taken);
      holder.Sleep(400);
      holder.ReleaseLock();
    }
  } work{name, taken};
  HANDLE thread = CreateThread(nullptr, 0, RunWork<Holder>, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(taken, 5000), WAIT_OBJECT_0);

  Win32Platform waiter;
  EXPECT_EQ(waiter.WaitForLock(name, 50), LockWait::kTimedOut);
  EXPECT_EQ(waiter.WaitForLock(name, 5000), LockWait::kAcquired);
  waiter.ReleaseLock();
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  CloseHandle(taken);
}

// The board is shared by every holder and waiter of the lock, in this and
// other processes, and reads back what the holder wrote, 64-bit deadline
// whole. It outlives the lock and every process that had it open: a holder
// killed in its turn leaves its announcement for the next one, also where
// its mutex went with it.
TEST(Win32PlatformLock, BoardIsSharedWithTheWaitersAndOutlivesTheLock) {
  const std::string name = LockName("board");
  LockBoard board{1, 1};
  const LockBoard written{0xFFFFFFFEu, 0x123456789ABCull};
  {
    Win32Platform holder;
    EXPECT_FALSE(holder.ReadLockBoard(board)) << "no lock waited for, no board";
    ASSERT_EQ(holder.WaitForLock(name, 1000), LockWait::kAcquired);
    EXPECT_FALSE(holder.ReadLockBoard(board)) << "never written";
    holder.WriteLockBoard(written);

    LockBoard seen;
    OnAnotherThread([&] {
      Win32Platform waiter;
      EXPECT_EQ(waiter.WaitForLock(name, 50), LockWait::kTimedOut);
      EXPECT_TRUE(waiter.ReadLockBoard(seen));
      waiter.ReleaseLock();
    });
    EXPECT_EQ(seen.turn, written.turn);
    EXPECT_EQ(seen.deadline_ms, written.deadline_ms);
  }  // the mutex goes with its last handle
  Win32Platform next;
  ASSERT_EQ(next.WaitForLock(name, 1000), LockWait::kAcquired);
  ASSERT_TRUE(next.ReadLockBoard(board));
  EXPECT_EQ(board.turn, written.turn);
  EXPECT_EQ(board.deadline_ms, written.deadline_ms);
  next.ReleaseLock();
  EXPECT_TRUE(next.ReadLockBoard(board)) << "released, the board stays";
}

// The boards' key is volatile: gone at logoff and restart, as the awake time
// its deadlines are counted in. Windows refuses a lasting key below a
// volatile one.
TEST(Win32PlatformLock, BoardsKeyIsVolatile) {
  Win32Platform platform;
  ASSERT_EQ(platform.WaitForLock(LockName("volatile"), 1000), LockWait::kAcquired);
  HKEY probe = nullptr;
  const LONG made = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Dravenel\\DrvnTools\\Turn\\probe",
                                    0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &probe,
                                    nullptr);
  if (made == ERROR_SUCCESS) {
    RegCloseKey(probe);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Dravenel\\DrvnTools\\Turn\\probe");
  }
  EXPECT_EQ(made, ERROR_CHILD_MUST_BE_VOLATILE);
}

// The flags the system keeps for an open key (NtQueryKey, class
// KeyFlagsInformation: the wow64 flags, the key's flags, its control flags);
// nothing where it does not tell them.
std::optional<ULONG> KeyFlags(HKEY key) {
  using QueryKey = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<QueryKey>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  constexpr int kKeyFlagsInformation = 5;
  ULONG flags[3] = {};
  ULONG size = 0;
  if (!query || query(key, kKeyFlagsInformation, flags, sizeof(flags), &size) != 0 ||
      size < 2 * sizeof(ULONG))
    return std::nullopt;
  return flags[1];
}

// The boards' key as Windows keeps it: created with REG_OPTION_VOLATILE, which
// the key's flags tell (REG_FLAG_VOLATILE), and the programs' own key above it
// without. A volatile key's end at logoff cannot be staged on a test host (no
// new logon of the same user); its flag is what decides it.
TEST(Win32PlatformLock, BoardsKeyCarriesTheVolatileFlag) {
  Win32Platform platform;
  ASSERT_EQ(platform.WaitForLock(LockName("volatile-flag"), 1000), LockWait::kAcquired);
  HKEY own = nullptr, board = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Dravenel\\DrvnTools", 0, KEY_READ, &own),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(own, "Turn", 0, KEY_READ, &board), ERROR_SUCCESS);
  const std::optional<ULONG> own_flags = KeyFlags(own);
  const std::optional<ULONG> board_flags = KeyFlags(board);
  RegCloseKey(board);
  RegCloseKey(own);
  if (!own_flags || !board_flags) {
    GTEST_SKIP() << "this system does not tell a key's flags (NtQueryKey with "
                    "KeyFlagsInformation fails: Wine answers STATUS_INVALID_PARAMETER); the "
                    "volatile key is checked by its subkeys only (BoardsKeyIsVolatile)";
  }
  constexpr ULONG kVolatile = 0x1;  // REG_FLAG_VOLATILE, as REG_OPTION_VOLATILE
  EXPECT_EQ(*board_flags & kVolatile, kVolatile) << "flags " << *board_flags;
  EXPECT_EQ(*own_flags & kVolatile, 0u) << "flags " << *own_flags;
}

// The user SID of this process's token, as a TOKEN_USER buffer.
std::vector<DWORD> TokenUserOfThisProcess() {
  std::vector<DWORD> user(64);
  HANDLE token = nullptr;
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
      !GetTokenInformation(token, TokenUser, user.data(), user.size() * sizeof(DWORD), &size)) {
    user.clear();
  }
  if (token) CloseHandle(token);
  return user;
}

// Sets the DACL of the boards' key to the SDDL given; false when it cannot.
bool SetBoardsKeyDacl(const char* sddl) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Dravenel\\DrvnTools\\Turn", 0, WRITE_DAC,
                    &key) != ERROR_SUCCESS)
    return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool set =
      ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                           nullptr) &&
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
  LocalFree(descriptor);
  RegCloseKey(key);
  return set;
}

// A board that cannot be opened does not switch a working lock off: the
// lock is used without a board (none to read, nothing written), and holders
// still take turns at it.
// A run that died in the case below leaves the boards' key refusing every
// board of the prefix: it is put right before any case runs.
const bool kBoardsKeyPutRight = SetBoardsKeyDacl("D:(A;;KA;;;WD)");

TEST(Win32PlatformLock, BoardThatCannotBeOpenedLeavesAWorkingLockInUse) {
  const std::string name = LockName("boardless");
  (void)kBoardsKeyPutRight;
  struct Restore {
    ~Restore() { SetBoardsKeyDacl("D:(A;;KA;;;WD)"); }
  } restore;
  {
    Win32Platform maker;  // makes the boards' key, if it is not there yet
    ASSERT_EQ(maker.WaitForLock(name, 1000), LockWait::kAcquired);
  }
  ASSERT_TRUE(SetBoardsKeyDacl("D:(A;;KR;;;WD)")) << "everyone may read it, nobody write";
  Win32Platform platform;
  const DWORD before = GetTickCount();
  ASSERT_EQ(platform.WaitForLock(name, 3000), LockWait::kAcquired);
  EXPECT_LT(GetTickCount() - before, 2000u) << "a free lock was waited for";
  platform.WriteLockBoard(LockBoard{3, 4});
  LockBoard board;
  EXPECT_FALSE(platform.ReadLockBoard(board));
  EXPECT_EQ(WaitFromAnotherThread(name, 50), LockWait::kTimedOut) << "the lock is held";
  platform.ReleaseLock();
  EXPECT_EQ(WaitFromAnotherThread(name, 300), LockWait::kAcquired) << "and passed on";
}

// The boards' key as the programs' own key holds it: the full path below
// HKEY_CURRENT_USER, and the board value of a lock of this session.
constexpr char kBoardsKeyPath[] = "Software\\Dravenel\\DrvnTools\\Turn";

std::string BoardValueName(const std::string& lock_name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return "Session " + std::to_string(session) + " " + lock_name;
}

std::string ReadBoardBytes(const std::string& lock_name) {
  char bytes[64] = {};
  DWORD size = sizeof(bytes);
  if (RegGetValueA(HKEY_CURRENT_USER, kBoardsKeyPath, BoardValueName(lock_name).c_str(),
                   RRF_RT_REG_BINARY, nullptr, bytes, &size) != ERROR_SUCCESS)
    return std::string();
  return std::string(bytes, size);
}

bool WriteBoardBytes(const std::string& lock_name, const std::string& bytes) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kBoardsKeyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return false;
  const LONG set = RegSetValueExA(key, BoardValueName(lock_name).c_str(), 0, REG_BINARY,
                                  reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

// True when the boards' key is volatile: Windows refuses a lasting key below it.
bool BoardsKeyIsVolatileNow() {
  HKEY probe = nullptr;
  const std::string path = std::string(kBoardsKeyPath) + "\\probe";
  const LONG made = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &probe, nullptr);
  if (made == ERROR_SUCCESS) {
    RegCloseKey(probe);
    RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
  }
  return made == ERROR_CHILD_MUST_BE_VOLATILE;
}

// A board written by this process's platform, as stored.
std::string BoardAsStored(const std::string& name, const LockBoard& board) {
  Win32Platform writer;
  if (writer.WaitForLock(name, 1000) != LockWait::kAcquired) return std::string();
  writer.WriteLockBoard(board);
  writer.ReleaseLock();
  return ReadBoardBytes(name);
}

// A board holds its writer's boot and logon after the turn and the deadline;
// one of another boot or logon (a copy of the key imported after a restart,
// a hive kept loaded across a logoff) is no board: its deadline counts in
// another clock. The boot's moment may move a little with the system clock.
struct OriginCase {
  const char* name;
  size_t offset;         // of the byte changed: 12.. the boot moment, 20.. the logon
  std::int64_t change;   // added to the 64-bit field there
  bool read;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class BoardOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(BoardOriginTest, BoardOfAnotherBootOrLogonIsNone) {
  const OriginCase& c = GetParam();
  const std::string name = LockName(c.name);
  std::string bytes = BoardAsStored(name, LockBoard{9, 0x123456789ull});
  ASSERT_EQ(bytes.size(), 28u);
  std::int64_t field = 0;
  std::memcpy(&field, bytes.data() + c.offset, sizeof(field));
  field += c.change;
  std::memcpy(bytes.data() + c.offset, &field, sizeof(field));
  ASSERT_TRUE(WriteBoardBytes(name, bytes));
  Win32Platform reader;
  ASSERT_EQ(reader.WaitForLock(name, 1000), LockWait::kAcquired);
  LockBoard board;
  EXPECT_EQ(reader.ReadLockBoard(board), c.read);
  if (c.read) {
    EXPECT_EQ(board.deadline_ms, 0x123456789ull);
  }
  reader.ReleaseLock();
}

INSTANTIATE_TEST_SUITE_P(
    Origins, BoardOriginTest,
    ::testing::Values(OriginCase{"SameBootAndLogon", 12, 0, true},
                      OriginCase{"ClockSetTenSecondsBack", 12, 10, true},
                      OriginCase{"BootAnHourEarlier", 12, -3600, false},
                      OriginCase{"BootAMinuteLater", 12, 60, false},
                      OriginCase{"AnotherLogon", 20, 1, false}),
    [](const ::testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

// A board in the form of an older build (the turn and the deadline alone)
// says nothing of its origin: no board.
TEST(Win32PlatformLock, BoardWithoutItsOriginIsNone) {
  const std::string name = LockName("originless");
  const std::string bytes = BoardAsStored(name, LockBoard{9, 0x123456789ull});
  ASSERT_EQ(bytes.size(), 28u);
  ASSERT_TRUE(WriteBoardBytes(name, bytes.substr(0, 12)));
  Win32Platform reader;
  ASSERT_EQ(reader.WaitForLock(name, 1000), LockWait::kAcquired);
  LockBoard board;
  EXPECT_FALSE(reader.ReadLockBoard(board));
  reader.ReleaseLock();
}

// A boards' key that lasts (the programs' key exported and imported again,
// with regedit or a migration tool) would keep its boards across restarts:
// it is made anew, volatile, and what it held is gone.
TEST(Win32PlatformLock, LastingBoardsKeyIsMadeAnewVolatile) {
  const std::string name = LockName("lasting");
  const std::string bytes = BoardAsStored(name, LockBoard{9, 0x123456789ull});
  ASSERT_EQ(bytes.size(), 28u);
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, kBoardsKeyPath), ERROR_SUCCESS);
  HKEY lasting = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kBoardsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &lasting, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(lasting);
  ASSERT_TRUE(WriteBoardBytes(name, bytes));
  ASSERT_FALSE(BoardsKeyIsVolatileNow());

  Win32Platform platform;
  ASSERT_EQ(platform.WaitForLock(name, 1000), LockWait::kAcquired);
  LockBoard board;
  EXPECT_FALSE(platform.ReadLockBoard(board)) << "the lasting key's board was read";
  platform.WriteLockBoard(LockBoard{10, 20});
  platform.ReleaseLock();
  EXPECT_TRUE(BoardsKeyIsVolatileNow());
  EXPECT_EQ(ReadBoardBytes(name).size(), 28u) << "announced into the new key";
}

// The boards' key deleted while a holder has it open (a cleaning tool, the
// user in regedit): the holder's next announcement makes it again, and its
// waiters read it.
TEST(Win32PlatformLock, BoardsKeyDeletedInUseIsMadeAgain) {
  const std::string name = LockName("deleted");
  Win32Platform holder;
  ASSERT_EQ(holder.WaitForLock(name, 1000), LockWait::kAcquired);
  auto waiter_reads = [&](LockBoard& seen) {
    bool read = false;
    OnAnotherThread([&] {
      Win32Platform waiter;
      EXPECT_EQ(waiter.WaitForLock(name, 50), LockWait::kTimedOut);
      read = waiter.ReadLockBoard(seen);
      waiter.ReleaseLock();
    });
    return read;
  };
  LockBoard seen;
  // Deleted between two announcements.
  holder.WriteLockBoard(LockBoard{1, 2});
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, kBoardsKeyPath), ERROR_SUCCESS);
  holder.WriteLockBoard(LockBoard{5, 0x123456789ull});
  ASSERT_TRUE(waiter_reads(seen));
  EXPECT_EQ(seen.turn, 5u);
  EXPECT_EQ(seen.deadline_ms, 0x123456789ull);
  // Deleted under a waiter that keeps waiting: it reads what the holder
  // announces into the key made again.
  Win32Platform waiter;
  OnAnotherThread([&] { EXPECT_EQ(waiter.WaitForLock(name, 50), LockWait::kTimedOut); });
  ASSERT_TRUE(waiter.ReadLockBoard(seen));
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, kBoardsKeyPath), ERROR_SUCCESS);
  LockBoard board;
  EXPECT_FALSE(holder.ReadLockBoard(board)) << "deleted with its key";
  holder.WriteLockBoard(LockBoard{6, 0x987654321ull});
  waiter.ReadLockBoard(seen);  // the first look after the deletion may find nothing
  ASSERT_TRUE(waiter.ReadLockBoard(seen));
  EXPECT_EQ(seen.turn, 6u);
  waiter.ReleaseLock();
  holder.ReleaseLock();
  EXPECT_TRUE(BoardsKeyIsVolatileNow());
}

// A mutex that grants the user only access, made by another program: one
// that our descriptor did not make (an older build's, run elevated); null
// when it cannot be made.
HANDLE MakeMutexGranting(const std::string& name, DWORD access) {
  const std::vector<DWORD> user = TokenUserOfThisProcess();
  if (user.empty()) return nullptr;
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  SECURITY_DESCRIPTOR descriptor;
  DWORD acl_buffer[64] = {};
  auto* acl = reinterpret_cast<ACL*>(acl_buffer);
  // Owned by SYSTEM, as one made by a service would be: the user gets no
  // owner's rights beyond what the DACL grants.
  DWORD system_sid[4] = {};
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!InitializeSid(system_sid, &nt, 1)) return nullptr;
  *GetSidSubAuthority(system_sid, 0) = SECURITY_LOCAL_SYSTEM_RID;
  if (!InitializeAcl(acl, sizeof(acl_buffer), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, access, sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorOwner(&descriptor, system_sid, FALSE))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
  return CreateMutexA(&attributes, FALSE, name.c_str());
}

// A lock made by another program. The turns need only to wait on it and to
// release it, and ask for no more; one that refuses even that is no free
// lock and no failure of the caller's: the wait is refused, and lasts its
// time all the same, so that the waiter can watch the board meanwhile.
struct ForeignLockCase {
  const char* name;
  HANDLE (*make)(const std::string& name);
  LockWait answer;
};

void PrintTo(const ForeignLockCase& c, std::ostream* os) { *os << c.name; }

class ForeignLockTest : public ::testing::TestWithParam<ForeignLockCase> {};

TEST_P(ForeignLockTest, IsUsedWithTheRightsTheTurnsNeedOrRefusedAfterItsTime) {
  const ForeignLockCase& c = GetParam();
  const std::string name = LockName(c.name);
  HANDLE foreign = c.make(name);
  ASSERT_NE(foreign, nullptr) << GetLastError();
  Win32Platform platform;
  const DWORD before = GetTickCount();
  EXPECT_EQ(platform.WaitForLock(name, 300), c.answer);
  if (c.answer == LockWait::kRefused) {
    EXPECT_GE(GetTickCount() - before, 250u) << "the refusal did not last the wait's time";
  }
  platform.ReleaseLock();
  CloseHandle(foreign);
  EXPECT_EQ(platform.WaitForLock(name, 300), LockWait::kAcquired) << "gone, it is made anew";
  platform.ReleaseLock();
}

INSTANTIATE_TEST_SUITE_P(
    Makers, ForeignLockTest,
    ::testing::Values(
        ForeignLockCase{"WaitAndRelease",
                        [](const std::string& name) {
                          return MakeMutexGranting(name, SYNCHRONIZE | MUTEX_MODIFY_STATE);
                        },
                        LockWait::kAcquired},
        ForeignLockCase{"WaitOnly",
                        [](const std::string& name) { return MakeMutexGranting(name, SYNCHRONIZE); },
                        LockWait::kRefused},
        // Another kind of object under the lock's name.
        ForeignLockCase{"Event",
                        [](const std::string& name) {
                          return CreateEventA(nullptr, TRUE, FALSE, name.c_str());
                        },
                        LockWait::kRefused}),
    [](const ::testing::TestParamInfo<ForeignLockCase>& info) { return info.param.name; });

// True when the object's DACL holds an ACE that allows the SID all of
// all_access (or GENERIC_ALL).
bool DaclGrantsAll(HANDLE object, PSID sid, DWORD all_access) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "the DACL cannot be read";
    return false;
  }
  bool granted = false;
  for (DWORD i = 0; dacl && i < dacl->AceCount && !granted; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    granted = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
              EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid) &&
              ((allowed->Mask & all_access) == all_access || (allowed->Mask & GENERIC_ALL));
  }
  LocalFree(descriptor);
  return granted;
}

// True when the object carries a Medium mandatory label with no write up,
// or, where the system keeps no labels (Wine), none at all.
bool LabelledMediumOrUnlabelled(HANDLE object) {
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, &sacl, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "the label cannot be read";
    return false;
  }
  bool medium = !sacl || sacl->AceCount == 0;
  for (DWORD i = 0; sacl && i < sacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(sacl, i, &ace)) continue;
    const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    if (label->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
    auto* sid = const_cast<DWORD*>(&label->SidStart);
    medium = *GetSidSubAuthorityCount(sid) == 1 &&
             *GetSidSubAuthority(sid, 0) == SECURITY_MANDATORY_MEDIUM_RID &&
             (label->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP);
  }
  LocalFree(descriptor);
  return medium;
}

// drvn_lock_holder (lock_holder.cpp), from this program's folder: makes the
// lock first, with an elevated token's default DACL, and holds it until its
// standard input ends (at destruction).
class LockHolder {
 public:
  explicit LockHolder(const std::string& name) {
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &in_write_, &inherited, 0) ||
        !CreatePipe(&out_read_, &out_write, &inherited, 0)) {
      start_error_ = GetLastError();
      return;
    }
    SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string holder_exe = self;
    holder_exe.erase(holder_exe.rfind('\\') + 1);
    holder_exe += "drvn_lock_holder.exe";
    std::string command_line = "\"" + holder_exe + "\" " + name;
    started_ = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &startup, &process_);
    start_error_ = started_ ? 0 : GetLastError();
    CloseHandle(in_read);
    CloseHandle(out_write);
  }
  ~LockHolder() {
    if (in_write_) CloseHandle(in_write_);
    if (out_read_) CloseHandle(out_read_);
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0)
      TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool started() const { return started_; }
  DWORD start_error() const { return start_error_; }

  // What the holder said, up to its first line end: "held\n" once it holds
  // the lock.
  std::string FirstLine() {
    std::string said;
    char buffer[16];
    DWORD read = 0;
    while (said.find('\n') == std::string::npos &&
           ReadFile(out_read_, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      said.append(buffer, read);
    }
    return said;
  }

  // Lets it release and end; its exit code (STILL_ACTIVE when it hangs).
  DWORD Finish() {
    CloseHandle(in_write_);
    in_write_ = nullptr;
    DWORD exit_code = STILL_ACTIVE;
    if (WaitForSingleObject(process_.hProcess, 30000) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_.hProcess, &exit_code);
    return exit_code;
  }

 private:
  HANDLE in_write_ = nullptr, out_read_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  DWORD start_error_ = 0;
};

// The lock belongs to the user, whoever makes it first. Another process
// makes it with a default DACL that grants the user nothing (an elevated
// token's: Administrators and SYSTEM) and holds it; this one, the same user,
// finds in its DACL an ACE that allows it full access and a Medium label
// that an elevated creator's High one would not be, and opens it with the
// rights the turns use. Wine gives objects made with default security no
// DACL at all, whatever the token's default, and lets anyone open them:
// there only the ACE shows the difference; it keeps no labels.
TEST(Win32PlatformLock, LockMadeByAnotherProcessServesTheUser) {
  const std::string name = LockName("security");
  const std::vector<DWORD> user = TokenUserOfThisProcess();
  ASSERT_FALSE(user.empty());
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;

  LockHolder holder(name);
  ASSERT_TRUE(holder.started()) << "the holder did not start, error " << holder.start_error();
  EXPECT_EQ(holder.FirstLine(), "held\n") << "the holder did not take the lock";
  HANDLE readable = OpenMutexA(READ_CONTROL, FALSE, name.c_str());
  EXPECT_NE(readable, nullptr) << "cannot be opened to read its DACL, error " << GetLastError();
  if (readable) {
    EXPECT_TRUE(DaclGrantsAll(readable, sid, MUTEX_ALL_ACCESS));
    EXPECT_TRUE(LabelledMediumOrUnlabelled(readable));
    CloseHandle(readable);
  }
  HANDLE used = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
  EXPECT_NE(used, nullptr) << "cannot be opened to wait and release, error " << GetLastError();
  if (used) CloseHandle(used);
  EXPECT_EQ(holder.Finish(), 0u) << "3: the holder's default DACL could not be set; 4: no lock";
}

// The mandatory labels an object carries, as "<level>[, no write up]...";
// "none" when it carries none; nothing when they cannot be read.
std::optional<std::string> LabelsOf(HANDLE object) {
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, &sacl, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string labels;
  for (DWORD i = 0; sacl && i < sacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(sacl, i, &ace)) continue;
    const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    if (label->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
    auto* level_sid = const_cast<DWORD*>(&label->SidStart);
    const DWORD level =
        *GetSidSubAuthorityCount(level_sid) == 1 ? *GetSidSubAuthority(level_sid, 0) : 0xFFFFFFFFu;
    if (!labels.empty()) labels += "; ";
    labels += level == SECURITY_MANDATORY_LOW_RID      ? "Low"
              : level == SECURITY_MANDATORY_MEDIUM_RID ? "Medium"
              : level == SECURITY_MANDATORY_HIGH_RID   ? "High"
                                                       : "level " + std::to_string(level);
    if (label->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) labels += ", no write up";
    if (label->Mask & SYSTEM_MANDATORY_LABEL_NO_READ_UP) labels += ", no read up";
    if (label->Mask & SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP) labels += ", no execute up";
  }
  LocalFree(descriptor);
  return labels.empty() ? "none" : labels;
}

// Whether this system keeps integrity labels on objects at all: a fresh event
// made with a Low label in its security descriptor carries it.
bool SystemKeepsLabels() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("S:(ML;;NW;;;LW)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE event = CreateEventW(&attributes, TRUE, FALSE, nullptr);
  LocalFree(descriptor);
  if (!event) return false;
  const std::optional<std::string> labels = LabelsOf(event);
  CloseHandle(event);
  return labels && *labels != "none";
}

// The lock that another process made first, with an elevated token's default
// security, carries exactly one label: Medium, with no write up. An ordinary
// program of the user (Medium) may then wait on it and release it; without it
// the object would carry its elevated creator's High level, or nothing.
TEST(Win32PlatformLock, LockMadeByAnotherProcessCarriesTheMediumLabel) {
  if (!SystemKeepsLabels()) {
    GTEST_SKIP() << "this system keeps no integrity labels: a label given to a fresh object "
                    "at its creation reads back as none";
  }
  const std::string name = LockName("label");
  LockHolder holder(name);
  ASSERT_TRUE(holder.started()) << "the holder did not start, error " << holder.start_error();
  ASSERT_EQ(holder.FirstLine(), "held\n") << "the holder did not take the lock";
  HANDLE readable = OpenMutexA(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(readable, nullptr) << "cannot be opened to read its label, error " << GetLastError();
  EXPECT_EQ(LabelsOf(readable), std::optional<std::string>("Medium, no write up"));
  CloseHandle(readable);
  EXPECT_EQ(holder.Finish(), 0u);
}

// The security a mutex made here gets falls back one step at a time: where
// the labelled attributes cannot be built, the DACL alone, not default
// security (which an elevated maker's token fills with Administrators and
// SYSTEM). Wine gives an object made with default security no DACL at all,
// so the user's ACE shows which step was taken.
class StagedSecurity : public MutexSecurity {
 public:
  StagedSecurity(bool label_builds, bool dacl_builds)
      : label_builds_(label_builds), dacl_builds_(dacl_builds), user_(TokenUserOfThisProcess()) {}
  SECURITY_ATTRIBUTES* Granting(bool labelled) override {
    if (labelled ? !label_builds_ : !dacl_builds_) return nullptr;
    if (user_.empty()) return nullptr;
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(acl_);
    if (!InitializeAcl(acl, sizeof(acl_), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE))
      return nullptr;
    attributes_ = SECURITY_ATTRIBUTES{sizeof(attributes_), &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  bool label_builds_;
  bool dacl_builds_;
  std::vector<DWORD> user_;
  DWORD acl_[64] = {};
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

struct FallbackCase {
  const char* name;
  bool label_builds;
  bool dacl_builds;
  bool users_dacl;  // the mutex's DACL is the one built: the user's full access alone
};

// True when the object's DACL is one ACE that allows the SID all of
// all_access: not default security, which grants more (Windows) or has no
// DACL (Wine).
bool DaclIsTheUsersAlone(HANDLE object, PSID sid, DWORD all_access) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "the DACL cannot be read";
    return false;
  }
  const bool one = dacl && dacl->AceCount == 1;
  LocalFree(descriptor);
  return one && DaclGrantsAll(object, sid, all_access);
}

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class MutexSecurityTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(MutexSecurityTest, FallsBackOneStepAtATime) {
  const FallbackCase& c = GetParam();
  const std::string name = LockName(c.name);
  const std::vector<DWORD> user = TokenUserOfThisProcess();
  ASSERT_FALSE(user.empty());
  StagedSecurity security(c.label_builds, c.dacl_builds);
  HANDLE mutex = OpenOrMakeUserMutex(name, security);
  ASSERT_NE(mutex, nullptr) << "no mutex made, error " << GetLastError();
  HANDLE readable = OpenMutexA(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(readable, nullptr) << GetLastError();
  EXPECT_EQ(DaclIsTheUsersAlone(readable,
                                reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                                MUTEX_ALL_ACCESS),
            c.users_dacl);
  CloseHandle(readable);
  CloseHandle(mutex);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MutexSecurityTest,
    ::testing::Values(FallbackCase{"LabelAndDacl", true, true, true},
                      FallbackCase{"LabelCannotBeBuiltDaclAlone", false, true, true},
                      FallbackCase{"NothingBuildsDefaultSecurity", false, false, false}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// The turns' clock leaves out time asleep: it is the unbiased interrupt time,
// which every Windows from 7 on has.
TEST(Win32PlatformLock, ClockIsTheTimeAwake) {
  using QueryUnbiased = BOOL(WINAPI*)(PULONGLONG);
  const auto query_unbiased = reinterpret_cast<QueryUnbiased>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryUnbiasedInterruptTime")));
  ASSERT_NE(query_unbiased, nullptr);
  Win32Platform platform;
  ULONGLONG before = 0, after = 0;
  ASSERT_TRUE(query_unbiased(&before));
  const std::uint64_t now = platform.Milliseconds();
  ASSERT_TRUE(query_unbiased(&after));
  EXPECT_GE(now, before / 10000);
  EXPECT_LE(now, after / 10000);
}

// The sleep's timer and the awake-time clock tick apart: a sleep may end up
// to a scheduler tick or two (15.6 ms on Windows) early by that clock, as a
// loaded Wine shows (88 ms for 100).
TEST(Win32PlatformLock, SleepAndClockAgree) {
  Win32Platform platform;
  const std::uint64_t before = platform.Milliseconds();
  platform.Sleep(100);
  const std::uint64_t slept = platform.Milliseconds() - before;
  EXPECT_GE(slept, 100u - 2 * 16);
  EXPECT_LT(slept, 100u * 100);
}

// What the diagnostic record tells of the run: this process, ANSI text, the
// user's profile and the clock.

TEST(Win32PlatformFacts, ThisProcessIsTheCallingOne) {
  Win32Platform platform;
  const ProcessFacts facts = platform.ThisProcess();
  EXPECT_EQ(facts.process_id, GetCurrentProcessId());
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(facts.session_id, session);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool told =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  CloseHandle(token);
  EXPECT_EQ(facts.elevated, told && elevation.TokenIsElevated != 0);
}

// Code page 932's double-byte characters, also one whose second byte is a
// backslash, and half-width katakana. Elsewhere only ASCII is checked:
// returning, not GTEST_SKIP, as the small-disk cases do.
TEST(Win32PlatformFacts, AnsiTextBecomesUtf8) {
  Win32Platform platform;
  EXPECT_EQ(platform.AnsiToUtf8(""), "");
  EXPECT_EQ(platform.AnsiToUtf8("C:\\Dravenel\\Dravenel.exe -x"), "C:\\Dravenel\\Dravenel.exe -x");
  if (GetACP() != 932) {
    std::printf("not run: the code page 932 cases need the Japanese locale\n");
    return;
  }
  const struct {
    const char* ansi;
    const char* utf8;
  } cases[] = {
      {"\x83\x65\x83\x58\x83\x67", "テスト"},
      {"\x95\x5C", "表"},
      {"\xB1\xB2", "ｱｲ"},
      {"C:\\\x83\x66\x81\x5B\x83\x5E\\a", "C:\\データ\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform.AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
}

// UTF-16 to UTF-8, for what the tests read with the wide functions.
std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

TEST(Win32PlatformFacts, UserProfileComesFromTheVariableElseFromTheShell) {
  EnvironmentGuard guard(L"USERPROFILE");
  Win32Platform platform;
  const struct {
    const wchar_t* variable;
    const char* dir;
  } cases[] = {
      {L"D:\\Users\\\x65E5\\", "D:\\Users\\日"},
      {L"D:\\Users\\\x65E5", "D:\\Users\\日"},
      {L"\\\\server\\home\\u\\\\", "\\\\server\\home\\u"},
      {L"E:\\", "E:\\"},  // a root keeps its "\"
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"USERPROFILE", c.variable);
    EXPECT_EQ(platform.UserProfileDir(), c.dir);
  }

  wchar_t shell[MAX_PATH] = {};
  SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, shell), S_OK);
  std::wstring expected = shell;
  while (expected.size() > 3 && expected.back() == L'\\') expected.pop_back();
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(platform.UserProfileDir(), Utf8Of(expected)) << "unset";
  SetEnvironmentVariableW(L"USERPROFILE", L"relative\\path");
  EXPECT_EQ(platform.UserProfileDir(), Utf8Of(expected)) << "not absolute";
}

// What the record compares the user's texts with, to keep the user's name
// out of them.

TEST(Win32PlatformFacts, NamesCompareAsTheFileSystemComparesThem) {
  Win32Platform platform;
  for (const test::CaseFoldingCase& c : test::kCaseFoldingCases) {
    EXPECT_EQ(platform.SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(platform.SameTextIgnoringCase(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// The short form names the same folder as the long one; a path that does not
// exist has none.
TEST_F(Win32PlatformUserFiles, ShortPathNamesTheSameFolder) {
  const std::wstring long_dir = dir_ + L"\\A Folder Name Longer Than Eight";
  ASSERT_TRUE(CreateDirectoryW(long_dir.c_str(), nullptr));
  const std::string short_path = platform_.ShortPath(Utf8(long_dir));
  wchar_t back[MAX_PATH] = {};
  const DWORD n = GetLongPathNameW(Widen(short_path).c_str(), back, MAX_PATH);
  RemoveDirectoryW(long_dir.c_str());
  ASSERT_FALSE(short_path.empty());
  EXPECT_TRUE(n > 0 && n < MAX_PATH && Utf8(back) == Utf8(long_dir))
      << short_path << " is not " << Utf8(long_dir);
  EXPECT_EQ(platform_.ShortPath(utf8_ + "\\missing"), "");
}

// What an A function hands over of a text: a registry value stored through
// the wide function, read through the ANSI one, as the programs read theirs.
TEST(Win32PlatformFacts, ThroughAnsiIsWhatTheAnsiFunctionsSee) {
  constexpr char kKey[] = "Software\\DrvnContractThroughAnsi";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  Win32Platform platform;
  for (const char* text :
       {"C:\\Users\\taro", "C:\\Users\\\xE5\xA4\xAA\xE9\x83\x8E", "C:\\Users\\\xC5\x81ukasz",
        "C:\\Users\\\xC3\x89mile", "\xEF\xBD\x94\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8F"}) {
    const std::wstring wide = Widen(text);
    ASSERT_EQ(RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    char ansi[MAX_PATH] = {};
    DWORD size = sizeof(ansi) - 1;
    ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(ansi), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(platform.ThroughAnsi(text), platform.AnsiToUtf8(ansi)) << text;
  }
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
  EXPECT_EQ(platform.ThroughAnsi("C:\\Users\\\xE5\xA4\xAA\xE9\x83\x8E"),
            "C:\\Users\\\xE5\xA4\xAA\xE9\x83\x8E")
      << "code page 932 carries it";
  EXPECT_NE(platform.ThroughAnsi("C:\\Users\\\xC5\x81ukasz"), "C:\\Users\\\xC5\x81ukasz")
      << "code page 932 lacks it";
  EXPECT_EQ(platform.ThroughAnsi(""), "");
}

TEST(Win32PlatformFacts, ComputerNameIsTheOneTheSystemGives) {
  Win32Platform platform;
  wchar_t variable[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"COMPUTERNAME", variable, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH) << "no %COMPUTERNAME%";
  EXPECT_TRUE(platform.SameTextIgnoringCase(platform.ComputerName(), Utf8Of(variable)))
      << platform.ComputerName() << " / " << Utf8Of(variable);
}

std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// The offset is the system's for the moment shown, and the local time less
// it is UTC read then, to the millisecond. Under CTest the zone has a
// half-hour offset and daylight saving (tests/contract/CMakeLists.txt), so
// that an offset that is ignored, negated or cut to hours shows.
TEST(Win32PlatformFacts, NowCarriesMillisecondsAndTheZonesOffset) {
  Win32Platform platform;
  FILETIME before, after;
  GetSystemTimeAsFileTime(&before);
  const ClockTime now = platform.Now();
  GetSystemTimeAsFileTime(&after);
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  const LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                                 : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                                 : 0);
  EXPECT_EQ(now.utc_offset_minutes, -bias) << "zone kind " << kind;
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);

  SYSTEMTIME shown{};
  shown.wYear = static_cast<WORD>(now.year);
  shown.wMonth = static_cast<WORD>(now.month);
  shown.wDay = static_cast<WORD>(now.day);
  shown.wHour = static_cast<WORD>(now.hour);
  shown.wMinute = static_cast<WORD>(now.minute);
  shown.wSecond = static_cast<WORD>(now.second);
  shown.wMilliseconds = static_cast<WORD>(now.millisecond);
  FILETIME shown_time;
  ASSERT_TRUE(SystemTimeToFileTime(&shown, &shown_time));
  constexpr std::int64_t kTicksPerMs = 10000;
  const std::int64_t utc = TicksOf(shown_time) - now.utc_offset_minutes * 60000 * kTicksPerMs;
  EXPECT_GE(utc, TicksOf(before) / kTicksPerMs * kTicksPerMs);
  EXPECT_LE(utc, TicksOf(after));
}

// The diagnostic record's files, in a folder whose name holds characters
// outside code page 932.
class Win32PlatformRecordFiles : public Win32PlatformUserFiles {
 protected:
  void SetUp() override {
    Win32PlatformUserFiles::SetUp();
    path_ = utf8_ + "\\launch.log";
    older_ = utf8_ + "\\launch-older.log";
  }
  void TearDown() override {
    RemoveContents(dir_);
    Win32PlatformUserFiles::TearDown();
  }

  // Removes the files and folders in the folder, not the folder.
  static void RemoveContents(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a folder goes, not what it leads to.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveContents(path);
        RemoveDirectoryW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  // The names in the folder (or in the folder sub in it), files and folders,
  // sorted.
  std::vector<std::wstring> Names(const std::wstring& sub = L"") {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ + sub + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

  void Put(const std::wstring& name, const std::string& bytes) {
    HANDLE file = CreateFileW((dir_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }

  std::string path_, older_;
};

TEST_F(Win32PlatformRecordFiles, OpenFolderShowsItInTheFileBrowser) {
  EXPECT_FALSE(platform_.OpenFolder(utf8_ + "\\missing"));
  ASSERT_TRUE(platform_.OpenFolder(utf8_));
  // The file browser's window has the folder's name for its title.
  const std::wstring title = dir_.substr(dir_.rfind(L'\\') + 1);
  HWND shown = nullptr;
  for (int i = 0; i < 200 && !shown; ++i) {
    shown = FindWindowW(nullptr, title.c_str());
    if (!shown) Sleep(50);
  }
  EXPECT_NE(shown, nullptr) << "no window shows the folder";
  if (shown) PostMessageW(shown, WM_CLOSE, 0, 0);
}

// One append each, from the files as they were before to the files after.
struct AppendCase {
  const char* name;
  const char* current;  // the file's bytes before; null: no file
  const char* older;    // the older file's bytes before; null: none
  bool older_is_folder;  // a folder of the older file's name: the rename fails
  const char* block;
  std::uint64_t rotate_at;
  const char* current_after;
  const char* older_after;  // null: none
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class Win32PlatformAppend : public Win32PlatformRecordFiles,
                            public ::testing::WithParamInterface<AppendCase> {};

TEST_P(Win32PlatformAppend, AppendsWholeAndRotatesBeforePassingTheLimit) {
  const AppendCase& c = GetParam();
  if (c.current) Put(L"\\launch.log", c.current);
  if (c.older) Put(L"\\launch-older.log", c.older);
  if (c.older_is_folder) {
    ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\launch-older.log").c_str(), nullptr));
  }

  EXPECT_TRUE(platform_.AppendWhole(path_, older_, c.block, c.rotate_at));
  EXPECT_EQ(Read(L"\\launch.log"), c.current_after);
  EXPECT_EQ(Read(L"\\launch-older.log"), c.older_after ? c.older_after : "<none>");
}

const char kBigBlock[] = "a block larger than the limit by itself\n";  // 40 bytes

const AppendCase kAppendCases[] = {
    {"CreatesTheFile", nullptr, nullptr, false, "一行目\n", 1000, "一行目\n", nullptr},
    {"AddsAtTheEnd", "前の記録\n", nullptr, false, "次の記録\n", 1000, "前の記録\n次の記録\n",
     nullptr},
    {"FillsUpToTheLimit", "0123456789", nullptr, false, "abcdef", 16, "0123456789abcdef", nullptr},
    {"RotatesPastTheLimit", "0123456789", nullptr, false, "abcdefg", 16, "abcdefg", "0123456789"},
    {"ReplacesTheOlderFile", "0123456789", "古い記録\n", false, "abcdefg", 16, "abcdefg",
     "0123456789"},
    {"RotatesBeforeABigBlock", "x", nullptr, false, kBigBlock, 16, kBigBlock, "x"},
    {"NeverRotatesAnEmptyFile", "", "kept", false, kBigBlock, 16, kBigBlock, "kept"},
    {"WritesABigBlockAsANewFile", nullptr, nullptr, false, kBigBlock, 16, kBigBlock, nullptr},
    {"KeepsTheBlockWhenTheRenameFails", "0123456789", nullptr, true, "abcdefg", 16,
     "0123456789abcdefg", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Files, Win32PlatformAppend, ::testing::ValuesIn(kAppendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be made fails at once and leaves everything as it was.
TEST_F(Win32PlatformRecordFiles, AppendWhereNoFileCanBeMadeFailsPromptly) {
  Put(L"\\plain", "plain bytes");
  ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\sub.log").c_str(), nullptr));
  const struct {
    const char* name;
    const char* path;
    std::vector<std::wstring> names_after;  // the lock file beside a folder that is there
  } cases[] = {
      {"FolderIsAFile", "\\plain\\launch.log", {L"plain", L"sub.log"}},
      {"FolderIsMissing", "\\missing\\launch.log", {L"plain", L"sub.log"}},
      {"PathIsAFolder", "\\sub.log", {L"plain", L"sub.lock", L"sub.log"}},
  };
  for (const auto& c : cases) {
    const DWORD before = GetTickCount();
    // Rotation is due at any size: a rename would show.
    EXPECT_FALSE(platform_.AppendWhole(utf8_ + c.path, utf8_ + c.path + ".older", "bytes", 0))
        << c.name;
    EXPECT_LT(GetTickCount() - before, 900u) << c.name;
    EXPECT_EQ(Names(), c.names_after) << c.name;
  }
  EXPECT_EQ(Read(L"\\plain"), "plain bytes");
  EXPECT_EQ(GetFileAttributesW((dir_ + L"\\sub.log").c_str()), DWORD{FILE_ATTRIBUTE_DIRECTORY});
}

// Another program has the file open, sharing it all: a reader, another
// appender, or one about to rename it (DELETE access). The append goes on
// beside it: it asks for nothing that these refuse, and shares what they use.
TEST_F(Win32PlatformRecordFiles, AppendSharesTheFileWithOthersThatHaveItOpen) {
  const struct {
    const char* name;
    DWORD access;
  } cases[] = {
      {"Reader", GENERIC_READ},
      {"Appender", FILE_APPEND_DATA},
      {"Renamer", DELETE},
  };
  for (const auto& c : cases) {
    Put(L"\\launch.log", "first\n");
    HANDLE other = CreateFileW((dir_ + L"\\launch.log").c_str(), c.access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_TRUE(platform_.AppendWhole(path_, older_, "second\n", 1000)) << c.name;
    CloseHandle(other);
    EXPECT_EQ(Read(L"\\launch.log"), "first\nsecond\n") << c.name;
  }
}

// A started drvn_record_appender, its standard output on a pipe.
class Appender {
 public:
  // arguments: what follows the program's name.
  explicit Appender(const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe = self;
    exe.erase(exe.rfind(L'\\') + 1);
    exe += L"drvn_record_appender.exe";
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&output_, &write, &inherited, 0)) return;
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Process creation fails now and then under a loaded Wine.
    for (int attempt = 0; attempt < 3 && !process_.hProcess; ++attempt) {
      std::wstring command_line = L"\"" + exe + L"\" " + arguments;
      if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &process_)) {
        process_ = PROCESS_INFORMATION{};
        Sleep(100);
      }
    }
    CloseHandle(write);
  }
  ~Appender() {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    if (output_) CloseHandle(output_);
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  bool started() const { return process_.hProcess != nullptr; }
  HANDLE process() const { return process_.hProcess; }

  // Its next line of output, with the "\n"; what there is when it ends first.
  std::string ReadLine() {
    std::string line;
    char byte;
    DWORD read = 0;
    while (ReadFile(output_, &byte, 1, &read, nullptr) && read == 1) {
      line += byte;
      if (byte == '\n') break;
    }
    return line;
  }

  // Its exit code once it has ended, within the bound; STILL_ACTIVE if not.
  DWORD ExitCode(DWORD timeout_ms) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_.hProcess, timeout_ms) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
  HANDLE output_ = nullptr;
};

// An event of this test's own, named for the helpers.
std::wstring EventName(const wchar_t* what) {
  return std::wstring(L"Local\\drvn_record_test_") + what + L"_" +
         std::to_wstring(GetCurrentProcessId());
}

// Another process holds the appenders' lock file past the bound: the append
// waits a second, then goes on without renaming, although the file is past
// its limit. Once that holder has ended (without closing it: the system
// does), the lock is the next appender's, and the rename is done.
TEST_F(Win32PlatformRecordFiles, AppendGoesOnWithoutTheLockButRenamesOnlyUnderIt) {
  const std::wstring done_name = EventName(L"done");
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, done_name.c_str());
  ASSERT_NE(done, nullptr);
  Put(L"\\launch.log", "0123456789");
  {
    Appender holder(L"hold " + done_name + L" \"" + dir_ + L"\\launch.lock\"");
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.ReadLine(), "held\n");
    const DWORD before = GetTickCount();
    EXPECT_TRUE(platform_.AppendWhole(path_, older_, "abcdefg", 16));
    const DWORD waited = GetTickCount() - before;
    EXPECT_GE(waited, 900u) << "the lock was not waited for";
    EXPECT_LT(waited, 3000u) << "the lock was waited for past its bound";
    EXPECT_EQ(Read(L"\\launch.log"), "0123456789abcdefg");
    EXPECT_EQ(Read(L"\\launch-older.log"), "<none>") << "renamed without the lock";
    SetEvent(done);
    EXPECT_EQ(holder.ExitCode(30000), 0u);
  }
  CloseHandle(done);

  const DWORD before = GetTickCount();
  EXPECT_TRUE(platform_.AppendWhole(path_, older_, "hijk", 16));
  EXPECT_LT(GetTickCount() - before, 900u);
  EXPECT_EQ(Read(L"\\launch.log"), "hijk");
  EXPECT_EQ(Read(L"\\launch-older.log"), "0123456789abcdefg") << "not renamed once let go";
}

// A reader that lets nobody write has the file open: the append is tried
// again until it lets go, within the append's second; one that keeps it
// longer costs the block, and no more than the second.
TEST_F(Win32PlatformRecordFiles, AppendWaitsWithinItsSecondForAReaderThatSharesNoWriting) {
  const struct {
    const char* name;
    int held_ms;
    bool lands;
  } cases[] = {{"For300Ms", 300, true}, {"For3000Ms", 3000, false}};
  for (const auto& c : cases) {
    Put(L"\\launch.log", "first\n");
    Appender reader(L"read \"" + dir_ + L"\\launch.log\" " + std::to_wstring(c.held_ms));
    ASSERT_TRUE(reader.started()) << c.name;
    ASSERT_EQ(reader.ReadLine(), "held\n") << c.name;
    const DWORD before = GetTickCount();
    EXPECT_EQ(platform_.AppendWhole(path_, older_, "second\n", 1000), c.lands) << c.name;
    const DWORD waited = GetTickCount() - before;
    EXPECT_LT(waited, 1500u) << c.name << ": past the append's bound";
    if (!c.lands) {
      EXPECT_GE(waited, 900u) << c.name << ": gave up early";
    }
    EXPECT_EQ(reader.ExitCode(30000), 0u) << c.name;
    EXPECT_EQ(Read(L"\\launch.log"), c.lands ? "first\nsecond\n" : "first\n") << c.name;
  }
}

// The older file is held open (a viewer that shares no deletion), so that
// the file never turns older: it grows to four times its limit, then each
// block goes to a file of its own process, at most eight of those, and
// later ones are refused (the caller notes the loss). Once the file can turn
// older, the overflow files stay until the file begun after them turns
// older in its turn.
TEST_F(Win32PlatformRecordFiles, AFileThatCannotTurnOlderStopsGrowingAtFourTimesItsLimit) {
  const std::wstring own = L"launch." + std::to_wstring(GetCurrentProcessId()) + L".log";
  Put(L"\\launch.log", std::string(60, 'x'));
  Put(L"\\launch-older.log", "older");
  HANDLE viewer = CreateFileW((dir_ + L"\\launch-older.log").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform_.AppendWhole(path_, older_, "abcd", 16)) << "up to the cap";
  EXPECT_TRUE(platform_.AppendWhole(path_, older_, "efg", 16)) << "past it, to its own file";
  EXPECT_EQ(Read(L"\\launch.log"), std::string(60, 'x') + "abcd");
  EXPECT_EQ(Read(L"\\" + own), "efg");
  EXPECT_FALSE(platform_.AppendWhole(path_, older_, "hij", 16)) << "its own file is taken";
  EXPECT_EQ(Read(L"\\" + own), "efg");

  ASSERT_TRUE(DeleteFileW((dir_ + L"\\" + own).c_str()));
  std::vector<std::wstring> names{L"launch-older.log", L"launch.lock", L"launch.log"};
  for (int i = 1; i <= 8; ++i) {
    const std::wstring name = L"launch." + std::to_wstring(100 + i) + L".log";
    Put(L"\\" + name, "other");
    names.push_back(name);
  }
  EXPECT_FALSE(platform_.AppendWhole(path_, older_, "klm", 16)) << "eight are there";
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(Read(L"\\launch.log"), std::string(60, 'x') + "abcd") << "the file grew";

  CloseHandle(viewer);
  EXPECT_TRUE(platform_.AppendWhole(path_, older_, "nop", 16));
  EXPECT_EQ(Read(L"\\launch-older.log"), std::string(60, 'x') + "abcd");
  EXPECT_EQ(Read(L"\\launch.log"), "nop");
  EXPECT_EQ(Names(), names) << "the overflow files came after the file now older";
  EXPECT_TRUE(platform_.AppendWhole(path_, older_, std::string(16, 'q'), 16));
  EXPECT_EQ(Read(L"\\launch-older.log"), "nop");
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"launch-older.log", L"launch.lock", L"launch.log"}))
      << "the overflow files outlived the blocks before them";
}

// The Unix path of a Windows one under Wine (the file need not exist).
std::string UnixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix_path = to_unix ? to_unix(path.c_str()) : nullptr;
  const std::string result = unix_path ? unix_path : "";
  if (unix_path) HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

// Starts the host's program (Wine runs it) and waits until done() holds
// (at most 6 s): Wine's handle of a Unix process tells nothing of its end.
template <typename Done>
bool RunOnHost(const std::string& command, Done done) {
  std::wstring wide(command.size() + 1, L'\0');
  wide.resize(MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, wide.data(),
                                  static_cast<int>(wide.size())) -
              1);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return false;
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link at link to the folder target: under Wine a symbolic link of the
// Unix file system (Wine 8 makes none itself, but shows one to a folder as a
// reparse point by its name), made by the host's ln; on Windows a junction.
bool LinkFolder(const std::wstring& target, const std::wstring& link) {
  const std::string unix_target = UnixPath(target), unix_link = UnixPath(link);
  if (!unix_target.empty() && !unix_link.empty()) {
    return RunOnHost("Z:\\bin\\ln -s \"" + unix_target + "\" \"" + unix_link + "\"",
                     [&] { return IsReparsePoint(link); });
  }
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  struct {
    DWORD tag;
    WORD data_length, reserved;
    WORD substitute_offset, substitute_length, print_offset, print_length;
    wchar_t paths[MAX_PATH * 2];
  } buffer{};
  const WORD length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substitute_length = length;
  buffer.print_offset = static_cast<WORD>(length + sizeof(wchar_t));
  substitute.copy(buffer.paths, substitute.size());
  buffer.data_length = static_cast<WORD>(8 + length + 2 * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &buffer,
                                    8 + buffer.data_length, nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  return made != FALSE;
}

// Removes the link, not what it leads to. Wine removes neither a Unix link to
// a folder (as a folder it is not empty) nor, as a file, one at all: the
// host's rm does.
bool Unlink(const std::wstring& link) {
  const std::string unix_link = UnixPath(link);
  if (!unix_link.empty()) {
    return RunOnHost("Z:\\bin\\rm -f \"" + unix_link + "\"",
                     [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
  }
  return RemoveDirectoryW(link.c_str()) != FALSE;
}

// A link at the record's folder, at the folder above it or at the older
// file is refused: nothing is made or written where it leads, and the
// caller is told. The backup copies' folder goes through MakeDir too.
TEST_F(Win32PlatformRecordFiles, ReparsePointsAreRefusedAndNothingIsWrittenThroughThem) {
  ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\target").c_str(), nullptr));
  ASSERT_TRUE(LinkFolder(dir_ + L"\\target", dir_ + L"\\Logs"));
  EXPECT_FALSE(platform_.MakeDir(utf8_ + "\\Logs")) << "a link at the folder";
  EXPECT_TRUE(platform_.MakeDir(utf8_ + "\\target")) << "the folder itself";
  ASSERT_TRUE(LinkFolder(dir_ + L"\\target", dir_ + L"\\launch-older.log"));
  Put(L"\\launch.log", "0123456789");
  EXPECT_FALSE(platform_.AppendWhole(path_, older_, "abcdefg", 16)) << "a link at the older file";
  EXPECT_EQ(Read(L"\\launch.log"), "0123456789");
  EXPECT_TRUE(Unlink(dir_ + L"\\Logs"));
  EXPECT_TRUE(Unlink(dir_ + L"\\launch-older.log"));

  // What the programs do at their end: the folders are made, then the block
  // appended; a link at either folder leaves the block unwritten.
  SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.c_str());
  for (const wchar_t* linked : {L"\\Dravenel", L"\\Dravenel\\Logs"}) {
    RemoveDirectoryW((dir_ + L"\\Dravenel").c_str());
    if (std::wstring(linked) != L"\\Dravenel") {
      ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\Dravenel").c_str(), nullptr));
    }
    ASSERT_TRUE(LinkFolder(dir_ + L"\\target", dir_ + linked));
    DiagnosticAccount account(platform_, "DrvnController 0.0.4.0");
    account.Add(NoteKind::kTrouble, "trouble");
    KeepAccount(platform_, account);
    EXPECT_TRUE(Unlink(dir_ + linked));
    EXPECT_EQ(Names(L"\\target"), std::vector<std::wstring>{})
        << "written through " << Utf8(linked);
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  HKEY tools = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Dravenel\\DrvnTools", 0, KEY_SET_VALUE,
                    &tools) == ERROR_SUCCESS) {
    RegDeleteValueA(tools, kLostBlocksValue);
    RegCloseKey(tools);
  }
}

// A second name of the file (a hard link: what it leads to may be anyone's)
// is refused.
TEST_F(Win32PlatformRecordFiles, AHardLinkedRecordIsRefused) {
  Put(L"\\elsewhere", "not ours");
  ASSERT_TRUE(CreateHardLinkW((dir_ + L"\\launch.log").c_str(), (dir_ + L"\\elsewhere").c_str(),
                              nullptr));
  EXPECT_FALSE(platform_.AppendWhole(path_, older_, "bytes", 1000));
  EXPECT_EQ(Read(L"\\elsewhere"), "not ours");
}

// Wine appends a write where it finds the end of the file, with a write at
// that offset, not at the end as it is when the bytes land: appends of
// processes that do not hold the lock may overwrite each other there. Windows
// puts each write of an append-only handle whole at the end. A race cannot be
// probed for: Wine is known by its own export.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Something else at the lock file's name: an empty folder (or a file that
// cannot be opened) is cleared away and the lock taken, so that no squatter
// switches the rename off for good; one that stays (a folder with contents)
// leaves the lock refused, and the append goes on at once without renaming.
TEST_F(Win32PlatformRecordFiles, SomethingAtTheLockFilesNameIsClearedOrAppendedPast) {
  for (const bool stays : {false, true}) {
    SCOPED_TRACE(stays ? "a folder with contents" : "an empty folder");
    RemoveContents(dir_);
    ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\launch.lock").c_str(), nullptr));
    if (stays) Put(L"\\launch.lock\\inside", "kept");
    Put(L"\\launch.log", "0123456789");
    const DWORD before = GetTickCount();
    EXPECT_TRUE(platform_.AppendWhole(path_, older_, "abcdefg", 16));
    EXPECT_LT(GetTickCount() - before, 900u);
    EXPECT_EQ(Read(L"\\launch.log"), stays ? "0123456789abcdefg" : "abcdefg");
    EXPECT_EQ(Read(L"\\launch-older.log"), stays ? "<none>" : "0123456789");
  }
}

// Where the blocks of the appending processes were found.
struct Found {
  std::map<std::pair<int, int>, int> times;  // (writer, index): how often
  std::map<int, std::vector<int>> order;     // writer: its indexes, oldest first
  int switches = 0;                          // blocks that follow another writer's
  int last_writer = -1;
  std::string torn;                          // where a file stopped reading as whole blocks
};

// Reads the file as whole blocks (record_blocks.h), one after the other.
void ReadBlocks(const std::string& bytes, const char* file, Found& found) {
  size_t at = 0;
  while (at < bytes.size() && found.torn.empty()) {
    int writer = -1, index = -1;
    const bool headed = std::sscanf(bytes.c_str() + at, "begin %d %d\n", &writer, &index) == 2;
    const std::string block = headed ? test::RecordBlock(writer, index) : std::string();
    if (!headed || bytes.compare(at, block.size(), block) != 0) {
      found.torn = std::string(file) + " at " + std::to_string(at) + ": " +
                   bytes.substr(at, std::min<size_t>(120, bytes.size() - at));
      break;
    }
    ++found.times[{writer, index}];
    found.order[writer].push_back(index);
    if (found.last_writer >= 0 && writer != found.last_writer) ++found.switches;
    found.last_writer = writer;
    at += block.size();
  }
}

// Processes appending at once, while the file is renamed now and then. Each
// append is whole and once; blocks lost are only those in a file renamed
// away twice, which holds only blocks older than every block kept. Where
// the lock is refused to all (another kind of object has its name), each of
// eight appends at once without it, and nothing is renamed: there only the
// single write, put whole at the end by Windows, keeps the blocks apart.
struct ConcurrentCase {
  const char* name;
  int writers;
  int blocks;  // per writer
  std::uint64_t rotate_at;
  bool one_rotation;  // all blocks fit the two files: every one is kept
  bool lock_refused;
};

void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

class Win32PlatformConcurrentAppend : public Win32PlatformRecordFiles,
                                      public ::testing::WithParamInterface<ConcurrentCase> {};

TEST_P(Win32PlatformConcurrentAppend, EveryBlockIsWholeAndOnce) {
  const ConcurrentCase& c = GetParam();
  if (c.lock_refused && UnderWine()) {
    GTEST_SKIP() << "appends of several processes are not atomic under Wine (it writes each "
                    "at the end it looked up, and unlocked appenders tear each other's "
                    "blocks): whole blocks without the lock are Windows' own";
  }
  std::uint64_t total = 0;
  size_t largest = 0;
  for (int writer = 0; writer < c.writers; ++writer) {
    for (int index = 0; index < c.blocks; ++index) {
      total += test::RecordBlock(writer, index).size();
      largest = std::max(largest, test::RecordBlock(writer, index).size());
    }
  }
  if (c.lock_refused) {
    ASSERT_GT(total, 2 * c.rotate_at) << "no rotation due";
  } else if (c.one_rotation) {
    ASSERT_GT(total, c.rotate_at) << "no rotation";
    ASSERT_LT(total + largest, 2 * c.rotate_at) << "more than one rotation";
  } else {
    ASSERT_GT(total, 3 * c.rotate_at) << "too few rotations";
  }

  const std::wstring go_name = EventName(L"go");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, go_name.c_str());
  ASSERT_NE(go, nullptr);
  if (c.lock_refused) {
    // A folder with contents at the lock file's name: it stays.
    ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\launch.lock").c_str(), nullptr));
    Put(L"\\launch.lock\\inside", "kept");
  }
  {
    std::vector<std::unique_ptr<Appender>> appenders;
    for (int writer = 0; writer < c.writers; ++writer) {
      appenders.push_back(std::make_unique<Appender>(
          L"append " + go_name + L" \"" + dir_ + L"\\launch.log\" \"" + dir_ +
          L"\\launch-older.log\" " + std::to_wstring(c.rotate_at) + L" " +
          std::to_wstring(writer) + L" " + std::to_wstring(c.blocks)));
      ASSERT_TRUE(appenders.back()->started()) << writer;
    }
    for (auto& appender : appenders) ASSERT_EQ(appender->ReadLine(), "ready\n");
    SetEvent(go);
    for (auto& appender : appenders) EXPECT_EQ(appender->ExitCode(120000), 0u);
  }
  CloseHandle(go);

  const std::string older = Read(L"\\launch-older.log");
  const std::string current = Read(L"\\launch.log");
  ASSERT_NE(current, "<none>");
  if (c.lock_refused) {
    EXPECT_EQ(older, "<none>") << "renamed without the lock";
  } else {
    ASSERT_NE(older, "<none>") << "never rotated";
    EXPECT_LE(older.size(), c.rotate_at);
    EXPECT_LE(current.size(), c.rotate_at);
  }
  Found found;
  if (older != "<none>") ReadBlocks(older, "older file", found);
  ReadBlocks(current, "file", found);
  EXPECT_EQ(found.torn, "") << "a block is torn or interleaved";
  EXPECT_GT(found.switches, c.writers) << "the writers did not append at the same time";
  for (const auto& [block, times] : found.times)
    EXPECT_EQ(times, 1) << "block " << block.first << " " << block.second;
  size_t kept = 0;
  for (int writer = 0; writer < c.writers; ++writer) {
    // Each writer's blocks that are kept are its last ones, in order.
    const std::vector<int>& indexes = found.order[writer];
    kept += indexes.size();
    for (size_t i = 0; i < indexes.size(); ++i) {
      EXPECT_EQ(indexes[i], c.blocks - static_cast<int>(indexes.size()) + static_cast<int>(i))
          << "writer " << writer;
    }
  }
  if (c.one_rotation || c.lock_refused) {
    EXPECT_EQ(kept, static_cast<size_t>(c.writers * c.blocks)) << "blocks were lost";
  } else {
    EXPECT_LT(kept, static_cast<size_t>(c.writers * c.blocks)) << "fewer rotations than staged";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, Win32PlatformConcurrentAppend,
    ::testing::Values(ConcurrentCase{"OneRotation", 4, 40, 10000, true, false},
                      ConcurrentCase{"ManyRotations", 4, 60, 4096, false, false},
                      ConcurrentCase{"EightWithTheLockRefused", 8, 40, 4096, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drvn
