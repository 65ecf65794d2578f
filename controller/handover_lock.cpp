#include "controller/handover_lock.h"

#include <string>

#include "common/launch_record.h"
#include "controller/dispatch.h"

namespace drvn {

void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon) {
  lock.Release();
  platform.ShowMessage(0, text, kControllerTitle, kMbOk | icon);
}

namespace {

// Reads the state code every poll_ms, without creating anything, for as long
// as waiting(code) holds, at most bound_ms.
template <typename Waiting>
void PollStateCode(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms, Waiting waiting) {
  const std::uint64_t start = platform.Milliseconds();
  while (waiting(ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot)) &&
         platform.Milliseconds() - start < bound_ms) {
    platform.Sleep(poll_ms);
  }
}

}  // namespace

void WaitWhileEnded(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms) {
  PollStateCode(platform, bound_ms, poll_ms, [&platform](const std::string& code) {
    return !IsNotObtained(code) && IsCode(platform, code, kCodeEnded);
  });
}

void WaitUntilReady(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms) {
  bool answered = false;  // "3" has been seen
  PollStateCode(platform, bound_ms, poll_ms, [&](const std::string& code) {
    if (IsNotObtained(code)) return false;
    if (IsCode(platform, code, kCodeRunning)) return answered = true;
    return !answered && IsCode(platform, code, kCodeEnded);
  });
}

}  // namespace drvn
