#include "common/turn_ends.h"

#include <string>

#include "common/launch_record.h"

namespace drvn {

void WaitWhilePending(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms) {
  const std::uint64_t start = platform.Milliseconds();
  for (;;) {
    const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
    if (IsNotObtained(code) || !IsCode(platform, code, kCodePending)) return;
    if (platform.Milliseconds() - start >= bound_ms) return;
    platform.Sleep(poll_ms);
  }
}

void WaitWhileProcessing(Platform& platform, RecordTurn& turn, unsigned poll_ms) {
  auto processing = [&platform] {
    const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
    return !IsNotObtained(code) && IsCode(platform, code, kCodeRunning);
  };
  if (!processing()) return;
  turn.HoldFor(kProcessingHoldMs);
  const std::uint64_t first_seen = platform.Milliseconds();
  while (platform.Milliseconds() - first_seen < kProcessingHoldMs) {
    platform.Sleep(poll_ms);
    if (!processing()) return;
  }
}

}  // namespace drvn
