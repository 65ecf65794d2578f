#include "controller/handover_lock.h"

#include <string>

#include "common/launch_record.h"
#include "controller/dispatch.h"

namespace drvn {

void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon) {
  lock.Release();
  platform.ShowMessage(0, text, kControllerTitle, kMbOk | icon);
}

void WaitWhileEnded(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms) {
  const std::uint64_t start = platform.Milliseconds();
  for (;;) {
    const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
    if (IsNotObtained(code) || !IsCode(platform, code, kCodeEnded)) return;
    if (platform.Milliseconds() - start >= bound_ms) return;
    platform.Sleep(poll_ms);
  }
}

void WaitUntilReady(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms) {
  const std::uint64_t start = platform.Milliseconds();
  bool answered = false;  // "3" has been seen
  for (;;) {
    const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
    if (IsNotObtained(code)) return;
    if (IsCode(platform, code, kCodeRunning)) {
      answered = true;
    } else if (answered || !IsCode(platform, code, kCodeEnded)) {
      return;
    }
    if (platform.Milliseconds() - start >= bound_ms) return;
    platform.Sleep(poll_ms);
  }
}

}  // namespace drvn
