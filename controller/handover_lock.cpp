/*
 * Shows the controller's boxes with the lock released, and keeps the lock with its holder while
 * the code stays "3".
 */
#include "controller/handover_lock.h"

#include <string>

#include "common/launch_record.h"
#include "controller/dispatch.h"

namespace drvn {

void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon) {
  // Must precede the box, which stays open until the user closes it.
  lock.Release();
  platform.ShowMessage(0, text, kControllerTitle, kMbOk | icon);
}

void WaitWhileProcessing(Platform& platform, HandoverLock& lock, unsigned poll_ms) {
  auto processing = [&platform] {
    const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
    return !IsNotObtained(code) && IsCode(platform, code, kCodeRunning);
  };
  if (!processing()) return;
  lock.HoldFor(kProcessingHoldMs);
  const std::uint64_t first_seen = platform.Milliseconds();
  // Checked between sleeps, so the wait can overrun by about one poll_ms.
  while (platform.Milliseconds() - first_seen < kProcessingHoldMs) {
    platform.Sleep(poll_ms);
    if (!processing()) return;
  }
}

}  // namespace drvn
