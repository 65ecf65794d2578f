#include "common/turn_ends.h"

#include <string>

#include "common/diagnostic_account.h"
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

void WaitWhilePending(Platform& platform, const char* what, std::uint64_t bound_ms,
                      unsigned poll_ms) {
  const std::uint64_t start = platform.Milliseconds();
  const std::string wait = std::string("wait for ") + what + ": ";
  for (;;) {
    const bool pending = CodeIs(platform, kCodePending);
    const std::uint64_t waited = platform.Milliseconds() - start;
    if (!pending) {
      platform.Note(NoteKind::kPlain, wait + "the code left \"1\" after " + Ms(waited));
      return;
    }
    if (waited >= bound_ms) {
      platform.Note(NoteKind::kTrouble, wait + "still \"1\" at the bound of " + Ms(bound_ms));
      return;
    }
    platform.Sleep(poll_ms);
  }
}

void WaitWhileProcessing(Platform& platform, RecordTurn& turn, unsigned poll_ms) {
  if (!CodeIs(platform, kCodeRunning)) return;
  turn.HoldFor(kProcessingHoldMs);
  // The "3" just read counts as the first look.
  const std::uint64_t first_seen = platform.Milliseconds();
  while (platform.Milliseconds() - first_seen < kProcessingHoldMs) {
    platform.Sleep(poll_ms);
    if (!CodeIs(platform, kCodeRunning)) {
      platform.Note(NoteKind::kPlain, "processing: the code left \"3\" after " +
                                          Ms(platform.Milliseconds() - first_seen));
      return;
    }
  }
  platform.Note(NoteKind::kPlain,
                "processing: still \"3\" after " + Ms(kProcessingHoldMs) + ": the turn ends");
}

}  // namespace drvn
