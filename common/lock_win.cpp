// The named lock and its board, sleeping and the awake-time clock of
// Win32Platform.
//
// The lock is a mutex. A process that ends while it owns one leaves it
// abandoned: the next waiter gets it with WAIT_ABANDONED and owns it then, so
// an ended holder never blocks the others. Ownership belongs to the thread
// that waited: release it from that thread. The mutex is gone with its last
// handle.
//
// The board is one REG_BINARY value per lock and session (the lock is per
// session, the user's hive is not) in a volatile key of the programs' own, outside the
// main application's node: it outlives every process, and goes at logoff and
// restart, as the awake time it holds. One value is written and read whole,
// so a reader never sees one field of a turn with the other of the next.
//
// Both are opened with only the rights the turns need. A mutex that we make
// belongs to the user, whoever makes it: see LockSecurity.
#include <windows.h>

#include <cstring>
#include <string>

#include "common/platform_win.h"
#include "common/session_mutex_win.h"

namespace drvn {
namespace {

constexpr DWORD kMutexRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr REGSAM kBoardRights = KEY_QUERY_VALUE | KEY_SET_VALUE;
// The programs' own key, and in it the volatile key of the boards.
const char kOwnKeyPath[] = "Software\\Dravenel\\DrvnTools";
const char kBoardKeyName[] = "Turn";

// Security for a mutex made here: a DACL that grants the user of the
// process's token full access (the same SID in an elevated token and in the
// ordinary one, so an elevated utility that makes it first shuts none of the
// user's ordinary controllers out), and a Medium mandatory label with no
// write up, for the same reason where an elevated creator's objects would get
// its High label. Where the label cannot be set, the DACL alone; where the
// DACL cannot be built either, default security, which serves every process
// of the same elevation.
class LockSecurity {
 public:
  LockSecurity() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    UniqueHandle token(raw);
    DWORD size = 0;
    have_user_ = GetTokenInformation(token.get(), TokenUser, user_, sizeof(user_), &size) &&
                 IsValidSid(User());
  }
  LockSecurity(const LockSecurity&) = delete;
  LockSecurity& operator=(const LockSecurity&) = delete;

  // Attributes granting the user access; with the Medium label when
  // labelled. Null, for default security, where they cannot be built. Valid
  // until the next call.
  SECURITY_ATTRIBUTES* Granting(DWORD access, bool labelled) {
    auto* dacl = reinterpret_cast<ACL*>(dacl_);
    if (!have_user_ || !InitializeAcl(dacl, sizeof(dacl_), ACL_REVISION) ||
        !AddAccessAllowedAce(dacl, ACL_REVISION, access, User()) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl, FALSE)) {
      return nullptr;
    }
    if (labelled) {
      SID_IDENTIFIER_AUTHORITY label_authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
      auto* medium = reinterpret_cast<SID*>(medium_);
      auto* sacl = reinterpret_cast<ACL*>(sacl_);
      if (!InitializeSid(medium, &label_authority, 1)) return nullptr;
      *GetSidSubAuthority(medium, 0) = SECURITY_MANDATORY_MEDIUM_RID;
      if (!InitializeAcl(sacl, sizeof(sacl_), ACL_REVISION) ||
          !AddMandatoryAce(sacl, ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, medium) ||
          !SetSecurityDescriptorSacl(&descriptor_, TRUE, sacl, FALSE)) {
        return nullptr;
      }
    }
    attributes_ = SECURITY_ATTRIBUTES{sizeof(attributes_), &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSID User() { return reinterpret_cast<TOKEN_USER*>(user_)->User.Sid; }

  static constexpr DWORD kMaxSidBytes = 68;  // SECURITY_MAX_SID_SIZE
  bool have_user_ = false;
  // DWORD-aligned, as a SID and an ACL must be.
  DWORD user_[(sizeof(TOKEN_USER) + kMaxSidBytes + 3) / 4] = {};
  DWORD dacl_[(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + kMaxSidBytes + 3) / 4] = {};
  DWORD medium_[(kMaxSidBytes + 3) / 4] = {};
  DWORD sacl_[(sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + kMaxSidBytes + 3) / 4] = {};
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The key of the boards, made where it is missing; null when it cannot be
// opened with kBoardRights.
HKEY OpenOrMakeBoardKey() {
  HKEY key = nullptr;
  const std::string path = std::string(kOwnKeyPath) + "\\" + kBoardKeyName;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, kBoardRights, &key) == ERROR_SUCCESS)
    return key;
  // The programs' own key lasts; only the boards' key is volatile.
  HKEY own = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kOwnKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_CREATE_SUB_KEY, nullptr, &own, nullptr) != ERROR_SUCCESS)
    return nullptr;
  UniqueHKey own_key(own);
  if (RegCreateKeyExA(own_key.get(), kBoardKeyName, 0, nullptr, REG_OPTION_VOLATILE, kBoardRights,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// The name of the board of the lock of that name in this session.
std::string BoardValueName(const std::string& lock_name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return "Session " + std::to_string(session) + " " + lock_name;
}

// The board as stored: the turn, then the deadline, little-endian.
constexpr DWORD kBoardBytes = 12;

}  // namespace

// Made with LockSecurity.
HANDLE OpenOrMakeUserMutex(const std::string& name) {
  LockSecurity security;
  for (bool labelled : {true, false}) {
    HANDLE mutex =
        CreateMutexExA(security.Granting(MUTEX_ALL_ACCESS, labelled), name.c_str(), 0, kMutexRights);
    // An existing mutex that refuses these rights refuses them either way.
    if (mutex || GetLastError() == ERROR_ACCESS_DENIED) return mutex;
  }
  return CreateMutexExA(nullptr, name.c_str(), 0, kMutexRights);
}

Win32Platform::~Win32Platform() { ReleaseLock(); }

LockWait Win32Platform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  if (lock_owned_) ReleaseLock();
  if (!lock_) {
    board_value_ = BoardValueName(name);
    if (!board_key_) board_key_.reset(OpenOrMakeBoardKey());
    if (board_key_) lock_.reset(OpenOrMakeUserMutex(name));
    if (!lock_) {
      // Not a free lock: the time passes as a wait would.
      Sleep(timeout_ms);
      return LockWait::kRefused;
    }
  }
  switch (WaitOnLock(lock_.get(), timeout_ms)) {
    case WAIT_OBJECT_0:
      lock_owned_ = true;
      return LockWait::kAcquired;
    case WAIT_ABANDONED:
      lock_owned_ = true;
      return LockWait::kAbandoned;
    case WAIT_TIMEOUT:
      return LockWait::kTimedOut;
    default:
      ReleaseLock();
      Sleep(timeout_ms);
      return LockWait::kRefused;
  }
}

DWORD Win32Platform::WaitOnLock(HANDLE mutex, DWORD timeout_ms) {
  return WaitForSingleObject(mutex, timeout_ms);
}

void Win32Platform::ReleaseLock() {
  if (lock_owned_) ReleaseMutex(lock_.get());
  lock_owned_ = false;
  lock_.reset();
}

bool Win32Platform::ReadLockBoard(LockBoard& board) {
  if (!board_key_ || board_value_.empty()) return false;
  unsigned char bytes[kBoardBytes + 1];
  DWORD type = 0;
  DWORD size = sizeof(bytes);
  if (RegQueryValueExA(board_key_.get(), board_value_.c_str(), nullptr, &type, bytes, &size) !=
          ERROR_SUCCESS ||
      type != REG_BINARY || size != kBoardBytes)
    return false;
  std::uint32_t turn = 0;
  std::uint64_t deadline = 0;
  std::memcpy(&turn, bytes, sizeof(turn));
  std::memcpy(&deadline, bytes + sizeof(turn), sizeof(deadline));
  board = LockBoard{turn, deadline};
  return true;
}

void Win32Platform::WriteLockBoard(const LockBoard& board) {
  if (!board_key_ || board_value_.empty()) return;
  unsigned char bytes[kBoardBytes];
  std::memcpy(bytes, &board.turn, sizeof(board.turn));
  std::memcpy(bytes + sizeof(board.turn), &board.deadline_ms, sizeof(board.deadline_ms));
  RegSetValueExA(board_key_.get(), board_value_.c_str(), 0, REG_BINARY, bytes, sizeof(bytes));
}

void Win32Platform::Sleep(unsigned milliseconds) { ::Sleep(milliseconds); }

// QueryUnbiasedInterruptTime (Windows 7 and later) leaves out time asleep;
// GetTickCount64 counts it, and serves only where the other is missing. Every
// process of a system makes the same choice, so the board's deadlines agree.
std::uint64_t Win32Platform::Milliseconds() {
  using QueryUnbiased = BOOL(WINAPI*)(PULONGLONG);
  static const auto query_unbiased = reinterpret_cast<QueryUnbiased>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryUnbiasedInterruptTime")));
  ULONGLONG hundred_ns = 0;
  if (query_unbiased && query_unbiased(&hundred_ns)) return hundred_ns / 10000;
  return GetTickCount64();
}

}  // namespace drvn
