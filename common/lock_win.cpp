// The named lock, sleeping and the millisecond clock of Win32Platform.
//
// The lock is a mutex. A process that ends while it owns one leaves it
// abandoned: the next waiter gets it with WAIT_ABANDONED and owns it then, so
// an ended holder never blocks the others. Ownership belongs to the thread
// that waited: release it from that thread.
#include <windows.h>

#include "common/platform_win.h"

namespace drvn {

Win32Platform::~Win32Platform() { ReleaseLock(); }

LockWait Win32Platform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  ReleaseLock();
  lock_.reset(CreateMutexA(nullptr, FALSE, name.c_str()));  // opens it when it exists
  if (!lock_) return LockWait::kFailed;
  switch (WaitForSingleObject(lock_.get(), timeout_ms)) {
    case WAIT_OBJECT_0:
      lock_owned_ = true;
      return LockWait::kAcquired;
    case WAIT_ABANDONED:
      lock_owned_ = true;
      return LockWait::kAbandoned;
    case WAIT_TIMEOUT:
      return LockWait::kTimedOut;
    default:
      lock_.reset();
      return LockWait::kFailed;
  }
}

void Win32Platform::ReleaseLock() {
  if (lock_owned_) ReleaseMutex(lock_.get());
  lock_owned_ = false;
  lock_.reset();
}

void Win32Platform::Sleep(unsigned milliseconds) { ::Sleep(milliseconds); }

std::uint64_t Win32Platform::Milliseconds() { return GetTickCount64(); }

}  // namespace drvn
