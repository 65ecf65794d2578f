// The named lock and its board, sleeping and the awake-time clock of
// Win32Platform.
//
// The lock is a mutex. A process that ends while it owns one leaves it
// abandoned: the next waiter gets it with WAIT_ABANDONED and owns it then, so
// an ended holder never blocks the others. Ownership belongs to the thread
// that waited: release it from that thread.
//
// The board is a small named file mapping (paging-file backed) beside the
// mutex, opened or created together with it, and gone with the last handle to
// it. Its two fields are each read and written atomically (the deadline with
// an 8-byte interlocked operation, also on i686); a reader may see the new
// turn with the old deadline for a moment, which the waiting rule tolerates.
//
// Both belong to the user, whoever makes them first: see UserOnlySecurity.
#include <windows.h>

#include "common/platform_win.h"

namespace drvn {
namespace {

struct SharedBoard {
  volatile LONG turn;
  LONG unused;  // keeps the deadline 8-byte aligned
  volatile LONG64 deadline_ms;
};

const char kBoardSuffix[] = ".Board";

// Security for the lock's objects: a DACL that grants full access to the
// user of the process's token, the same SID in an elevated token and in the
// ordinary one, and nothing to anyone else. Default security would not do: an
// elevated utility that made the objects first would give them its token's
// default DACL (Administrators and SYSTEM), and the same user's ordinary
// controllers would be refused and go on without the lock. Where it cannot be
// built, the objects get default security, which serves every process of the
// same elevation as before.
class UserOnlySecurity {
 public:
  UserOnlySecurity() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    UniqueHandle token(raw);
    DWORD size = 0;
    have_user_ = GetTokenInformation(token.get(), TokenUser, user_, sizeof(user_), &size) &&
                 IsValidSid(User());
  }
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

  // Attributes for an object made now that grant the user access, given as
  // the object's own specific rights; null, for default security, where they
  // cannot be built. Valid until the next call.
  SECURITY_ATTRIBUTES* Granting(DWORD access) {
    auto* acl = reinterpret_cast<ACL*>(acl_);
    if (!have_user_ || !InitializeAcl(acl, sizeof(acl_), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, access, User()) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      return nullptr;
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
  DWORD acl_[(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + kMaxSidBytes + 3) / 4] = {};
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

Win32Platform::~Win32Platform() { ReleaseLock(); }

LockWait Win32Platform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  if (lock_owned_) ReleaseLock();
  if (!lock_) {
    // Each opens the object when it exists, and its security is then left as it is.
    UserOnlySecurity security;
    lock_.reset(CreateMutexA(security.Granting(MUTEX_ALL_ACCESS), FALSE, name.c_str()));
    if (!lock_) return LockWait::kFailed;
    board_mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE,
                                            security.Granting(FILE_MAP_ALL_ACCESS), PAGE_READWRITE,
                                            0, sizeof(SharedBoard), (name + kBoardSuffix).c_str()));
    if (board_mapping_) {
      board_ = MapViewOfFile(board_mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                             sizeof(SharedBoard));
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
      return LockWait::kFailed;
  }
}

DWORD Win32Platform::WaitOnLock(HANDLE mutex, DWORD timeout_ms) {
  return WaitForSingleObject(mutex, timeout_ms);
}

void Win32Platform::ReleaseLock() {
  if (lock_owned_) ReleaseMutex(lock_.get());
  lock_owned_ = false;
  if (board_) UnmapViewOfFile(board_);
  board_ = nullptr;
  board_mapping_.reset();
  lock_.reset();
}

bool Win32Platform::ReadLockBoard(LockBoard& board) {
  if (!board_) return false;
  auto* shared = static_cast<SharedBoard*>(board_);
  board.turn = static_cast<std::uint32_t>(InterlockedCompareExchange(&shared->turn, 0, 0));
  board.deadline_ms =
      static_cast<std::uint64_t>(InterlockedCompareExchange64(&shared->deadline_ms, 0, 0));
  return true;
}

void Win32Platform::WriteLockBoard(const LockBoard& board) {
  if (!board_) return;
  auto* shared = static_cast<SharedBoard*>(board_);
  InterlockedExchange64(&shared->deadline_ms, static_cast<LONG64>(board.deadline_ms));
  InterlockedExchange(&shared->turn, static_cast<LONG>(board.turn));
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
