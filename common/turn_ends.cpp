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

// Polls every poll_ms while the state code is code, at most bound_ms.
void PollWhile(Platform& platform, const char* code, std::uint64_t bound_ms, unsigned poll_ms) {
  const std::uint64_t start = platform.Milliseconds();
  while (CodeIs(platform, code) && platform.Milliseconds() - start < bound_ms)
    platform.Sleep(poll_ms);
}

}  // namespace

void WaitWhilePending(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms) {
  PollWhile(platform, kCodePending, bound_ms, poll_ms);
}

void WaitWhileProcessing(Platform& platform, RecordTurn& turn, unsigned poll_ms) {
  if (!CodeIs(platform, kCodeRunning)) return;
  turn.HoldFor(kProcessingHoldMs);
  PollWhile(platform, kCodeRunning, kProcessingHoldMs, poll_ms);
}

}  // namespace drvn
