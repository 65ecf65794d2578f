#include "common/turn_ends.h"

#include <string>

#include "common/launch_record.h"

namespace drvn {
namespace {

// Reads the state code without creating anything; a missing node or value is
// no code.
bool CodeIs(Platform& platform, const char* code) {
  const std::string text = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
  return !IsNotObtained(text) && IsCode(platform, text, code);
}

}  // namespace

void WaitWhilePending(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms) {
  const std::uint64_t start = platform.Milliseconds();
  while (CodeIs(platform, kCodePending) && platform.Milliseconds() - start < bound_ms)
    platform.Sleep(poll_ms);
}

void WaitWhileProcessing(Platform& platform, RecordTurn& turn, unsigned poll_ms) {
  if (!CodeIs(platform, kCodeRunning)) return;
  turn.HoldFor(kProcessingHoldMs);
  // The "3" just read counts as the first look.
  const std::uint64_t first_seen = platform.Milliseconds();
  while (platform.Milliseconds() - first_seen < kProcessingHoldMs) {
    platform.Sleep(poll_ms);
    if (!CodeIs(platform, kCodeRunning)) return;
  }
}

}  // namespace drvn
