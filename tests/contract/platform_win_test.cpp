// The Win32 platform layer against the real system (under Wine in CI).
#include "common/platform_win.h"

#include <gtest/gtest.h>
// aclapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// Restores LOCALAPPDATA on destruction.
class LocalAppDataGuard {
 public:
  LocalAppDataGuard() {
    wchar_t old[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", old, MAX_PATH);
    if (n > 0 && n < MAX_PATH) old_ = old;
    had_ = n > 0 && n < MAX_PATH;
  }
  ~LocalAppDataGuard() { SetEnvironmentVariableW(L"LOCALAPPDATA", had_ ? old_.c_str() : nullptr); }

 private:
  std::wstring old_;
  bool had_ = false;
};

TEST(Win32Platform, LocalAppDataComesFromTheVariableElseFromTheShell) {
  LocalAppDataGuard guard;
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

// No half-made lock: where the board cannot be opened to be written, the
// mutex is not kept open either (a waiter that could not see the turns would
// take a moving queue for one long turn), and the wait is refused after its
// time, as behind a holder that cannot be seen.
// A run that died in the case below leaves the boards' key refusing every
// lock of the prefix: it is put right before any case runs.
const bool kBoardsKeyPutRight = SetBoardsKeyDacl("D:(A;;KA;;;WD)");

TEST(Win32PlatformLock, BoardThatCannotBeOpenedRefusesTheWholeLock) {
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
  EXPECT_EQ(platform.WaitForLock(name, 300), LockWait::kRefused);
  EXPECT_GE(GetTickCount() - before, 250u) << "the refusal did not last the wait's time";
  HANDLE made = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_EQ(made, nullptr) << "a mutex was made without its board";
  if (made) CloseHandle(made);
  platform.ReleaseLock();
  ASSERT_TRUE(SetBoardsKeyDacl("D:(A;;KA;;;WD)"));
  Win32Platform again;
  EXPECT_EQ(again.WaitForLock(name, 300), LockWait::kAcquired);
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

  // The holder's standard input and output are pipes; it holds the lock until
  // its input ends.
  SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  ASSERT_TRUE(CreatePipe(&in_read, &in_write, &inherited, 0));
  ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherited, 0));
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string holder_exe = self;
  holder_exe.erase(holder_exe.rfind('\\') + 1);
  holder_exe += "drvn_lock_holder.exe";
  std::string command_line = "\"" + holder_exe + "\" " + name;
  PROCESS_INFORMATION holder{};
  const bool started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &holder);
  const DWORD start_error = started ? 0 : GetLastError();
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (started) {
    std::string said;
    char buffer[16];
    DWORD read = 0;
    while (said.find('\n') == std::string::npos &&
           ReadFile(out_read, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      said.append(buffer, read);
    }
    EXPECT_EQ(said, "held\n") << "the holder did not take the lock";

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
  }
  CloseHandle(in_write);
  CloseHandle(out_read);
  ASSERT_TRUE(started) << "the holder did not start, error " << start_error;
  DWORD exit_code = STILL_ACTIVE;
  EXPECT_EQ(WaitForSingleObject(holder.hProcess, 30000), WAIT_OBJECT_0);
  GetExitCodeProcess(holder.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u) << "3: the holder's default DACL could not be set; 4: no lock";
  CloseHandle(holder.hProcess);
  CloseHandle(holder.hThread);
}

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

}  // namespace
}  // namespace drvn
