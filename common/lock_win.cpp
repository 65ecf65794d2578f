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

}  // namespace

Win32Platform::~Win32Platform() { ReleaseLock(); }

LockWait Win32Platform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  if (lock_owned_) ReleaseLock();
  if (!lock_) {
    lock_.reset(CreateMutexA(nullptr, FALSE, name.c_str()));  // opens it when it exists
    if (!lock_) return LockWait::kFailed;
    board_mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(SharedBoard), (name + kBoardSuffix).c_str()));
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
