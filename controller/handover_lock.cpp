#include "controller/handover_lock.h"

#include <string>

#include "common/launch_record.h"
#include "controller/dispatch.h"

namespace drvn {

void HandoverLock::Take() {
  Release();
  const LockWait result = platform_.WaitForLock(kHandoverLockName, kLockWaitMs);
  open_ = result != LockWait::kFailed;
  held_ = result == LockWait::kAcquired || result == LockWait::kAbandoned;
}

void HandoverLock::Release() {
  if (open_) platform_.ReleaseLock();
  open_ = false;
  held_ = false;
}

void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon) {
  lock.Release();
  platform.ShowMessage(0, text, kControllerTitle, kMbOk | icon);
}

void WaitUntilTakenUp(Platform& platform) {
  const std::uint64_t start = platform.Milliseconds();
  for (;;) {
    const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
    if (IsNotObtained(code) || !IsCode(platform, code, kCodeEnded)) return;
    if (platform.Milliseconds() - start >= kTakeUpBoundMs) return;
    platform.Sleep(kTakeUpPollMs);
  }
}

}  // namespace drvn
