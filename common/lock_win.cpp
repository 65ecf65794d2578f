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
// so a reader never sees one field of a turn with the other of the next. It
// carries the boot and the logon that wrote it, and a board of another is no
// board: a copy of the key imported with regedit lasts across restarts, and
// a hive that stays loaded keeps its volatile keys across a logoff, while
// the awake time begins anew. A key found lasting is made anew, volatile.
//
// Both are opened with only the rights the turns need, at each opening of
// the lock, and the key again when it was deleted in use. A mutex that we
// make belongs to the user, whoever makes it: see LockSecurity. A board that
// cannot be opened does not stop a mutex that can: the turns then go without
// a board, as behind a holder that left none.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
// its High label.
class LockSecurity : public MutexSecurity {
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

  SECURITY_ATTRIBUTES* Granting(bool labelled) override {
    const DWORD access = MUTEX_ALL_ACCESS;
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

// A name no board has: the probe of whether a key lasts.
const char kProbeKeyName[] = "lasting?";

// True when the key of that name below parent exists and lasts (is not
// volatile). Windows refuses a lasting key below a volatile one; a probe
// that cannot be made at all says nothing, and counts as volatile.
bool IsLastingKey(HKEY parent, const char* name) {
  HKEY raw = nullptr;
  if (RegOpenKeyExA(parent, name, 0, KEY_CREATE_SUB_KEY, &raw) != ERROR_SUCCESS) return false;
  UniqueHKey key(raw);
  HKEY probe = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(key.get(), kProbeKeyName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE, nullptr, &probe, &disposition) != ERROR_SUCCESS)
    return false;
  RegCloseKey(probe);
  if (disposition == REG_CREATED_NEW_KEY) RegDeleteKeyA(key.get(), kProbeKeyName);
  return true;
}

// The key of the boards, made volatile where it is missing or lasts; null
// when it cannot be opened with kBoardRights.
HKEY OpenOrMakeBoardKey() {
  HKEY key = nullptr;
  HKEY own = nullptr;
  // The programs' own key lasts; only the boards' key is volatile.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kOwnKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_CREATE_SUB_KEY, nullptr, &own, nullptr) != ERROR_SUCCESS) {
    // A key that we may not add to (deployed read-only): the boards' key as
    // it is, if there is one that we may use.
    const std::string path = std::string(kOwnKeyPath) + "\\" + kBoardKeyName;
    return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, kBoardRights, &key) == ERROR_SUCCESS
               ? key
               : nullptr;
  }
  UniqueHKey own_key(own);
  // What a lasting key holds is no claim of this boot's; where it cannot be
  // deleted, the boards' origins tell.
  if (IsLastingKey(own_key.get(), kBoardKeyName)) RegDeleteKeyA(own_key.get(), kBoardKeyName);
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

// The boot and the logon that wrote a board.
struct BoardOrigin {
  std::uint64_t boot_s = 0;  // when the machine started, in seconds of the system clock
  std::uint64_t logon = 0;   // the logon SID's number (S-1-5-5-X-Y: X, Y); 0 if none
};

// The boot's moment moves with the system clock: set by the user or by the
// time service, it moves a little, while another boot lies at least the
// whole of a boot (the desktop, a launch) and a restart away.
constexpr std::uint64_t kBootMomentSlackS = 30;

// The tick count counts time asleep, as the system clock does: their
// difference stays the moment of the boot.
std::uint64_t BootMomentSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t now_ms =
      ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
  return (now_ms - GetTickCount64()) / 1000;
}

// The logon SID, which the elevated and the ordinary token of one logon share.
std::uint64_t LogonNumber() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return 0;
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
  if (size == 0) return 0;
  std::vector<DWORD> buffer((size + 3) / 4);  // DWORD-aligned, as SIDs must be
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
  if (!GetTokenInformation(token.get(), TokenGroups, groups, size, &size)) return 0;
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const PSID sid = groups->Groups[i].Sid;
    if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) && IsValidSid(sid) &&
        *GetSidSubAuthorityCount(sid) == SECURITY_LOGON_IDS_RID_COUNT)
      return (static_cast<std::uint64_t>(*GetSidSubAuthority(sid, 1)) << 32) |
             *GetSidSubAuthority(sid, 2);
  }
  return 0;
}

BoardOrigin ThisOrigin() {
  static const std::uint64_t logon = LogonNumber();
  return BoardOrigin{BootMomentSeconds(), logon};
}

bool SameOrigin(const BoardOrigin& a, const BoardOrigin& b) {
  const std::uint64_t apart = a.boot_s > b.boot_s ? a.boot_s - b.boot_s : b.boot_s - a.boot_s;
  return a.logon == b.logon && apart <= kBootMomentSlackS;
}

// The board as stored, little-endian: the turn, the deadline, then the boot
// moment and the logon of its writer.
constexpr DWORD kBoardBytes = 28;

}  // namespace

HANDLE OpenOrMakeUserMutex(const std::string& name, MutexSecurity& security) {
  for (bool labelled : {true, false}) {
    SECURITY_ATTRIBUTES* attributes = security.Granting(labelled);
    if (!attributes) continue;  // cannot be built: the next, plainer security
    HANDLE mutex = CreateMutexExA(attributes, name.c_str(), 0, kMutexRights);
    // An existing mutex that refuses these rights refuses them either way.
    if (mutex || GetLastError() == ERROR_ACCESS_DENIED) return mutex;
  }
  return CreateMutexExA(nullptr, name.c_str(), 0, kMutexRights);
}

HANDLE OpenOrMakeUserMutex(const std::string& name) {
  LockSecurity security;
  return OpenOrMakeUserMutex(name, security);
}

Win32Platform::~Win32Platform() { ReleaseLock(); }

LockWait Win32Platform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  if (lock_owned_) ReleaseLock();
  if (!lock_) {
    board_value_ = BoardValueName(name);
    board_key_.reset(OpenOrMakeBoardKey());
    lock_.reset(OpenOrMakeUserMutex(name));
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
  const LONG read =
      RegQueryValueExA(board_key_.get(), board_value_.c_str(), nullptr, &type, bytes, &size);
  // Deleted in use: what it held is gone, and the next write needs a key.
  if (read == ERROR_KEY_DELETED) board_key_.reset(OpenOrMakeBoardKey());
  if (read != ERROR_SUCCESS || type != REG_BINARY || size != kBoardBytes) return false;
  std::uint32_t turn = 0;
  std::uint64_t deadline = 0;
  BoardOrigin origin;
  std::memcpy(&turn, bytes, sizeof(turn));
  std::memcpy(&deadline, bytes + 4, sizeof(deadline));
  std::memcpy(&origin.boot_s, bytes + 12, sizeof(origin.boot_s));
  std::memcpy(&origin.logon, bytes + 20, sizeof(origin.logon));
  if (!SameOrigin(origin, ThisOrigin())) return false;
  board = LockBoard{turn, deadline};
  return true;
}

void Win32Platform::WriteLockBoard(const LockBoard& board) {
  if (board_value_.empty()) return;
  const BoardOrigin origin = ThisOrigin();
  unsigned char bytes[kBoardBytes];
  std::memcpy(bytes, &board.turn, sizeof(board.turn));
  std::memcpy(bytes + 4, &board.deadline_ms, sizeof(board.deadline_ms));
  std::memcpy(bytes + 12, &origin.boot_s, sizeof(origin.boot_s));
  std::memcpy(bytes + 20, &origin.logon, sizeof(origin.logon));
  auto write = [&] {
    return board_key_ ? RegSetValueExA(board_key_.get(), board_value_.c_str(), 0, REG_BINARY,
                                       bytes, sizeof(bytes))
                      : ERROR_INVALID_HANDLE;
  };
  // Deleted in use: made anew, so that the announcement is not lost.
  if (write() == ERROR_KEY_DELETED) {
    board_key_.reset(OpenOrMakeBoardKey());
    write();
  }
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
