/*
 * Keeps a turn with its holder while the state code stays "1" or "3", by polling the code. Both
 * waits read through one helper, then let WatchedTime look, so that a pause is left out of the
 * count and the rest of the bound is announced anew. Neither wait releases the turn; that stays
 * with the caller.
 */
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

// The caller announces bound_ms beforehand: this wait calls HoldFor only after a pause.
void WaitWhilePending(Platform& platform, RecordTurn& turn, const char* what,
                      std::uint64_t bound_ms, unsigned poll_ms) {
  WatchedTime clock(platform);
  const std::string wait = std::string("wait for ") + what + ": ";
  for (;;) {
    const bool pending = CodeIs(platform, kCodePending);
    if (clock.Look()) {
      platform.Note(NoteKind::kPlain, wait + "a pause not counted; " +
                                          Ms(bound_ms - clock.watched()) + " left");
      // With 12000 of 60000 ms watched, 48000 is announced.
      turn.HoldFor(bound_ms - clock.watched());
    }
    // Tested before the bound, so an answer seen on the last look still counts as one.
    if (!pending) {
      platform.Note(NoteKind::kPlain, wait + "the code left \"1\" after " + Ms(clock.watched()));
      return;
    }
    if (clock.watched() >= bound_ms) {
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
  WatchedTime clock(platform);
  while (clock.watched() < kProcessingHoldMs) {
    platform.Sleep(poll_ms);
    const bool running = CodeIs(platform, kCodeRunning);
    if (clock.Look()) {
      platform.Note(NoteKind::kPlain, "processing: a pause not counted; " +
                                          Ms(kProcessingHoldMs - clock.watched()) + " left");
      turn.HoldFor(kProcessingHoldMs - clock.watched());
    }
    // A code that left "3" during the last sleep is noted as left, even if the bound has passed
    // meanwhile.
    if (!running) {
      platform.Note(NoteKind::kPlain,
                    "processing: the code left \"3\" after " + Ms(clock.watched()));
      return;
    }
  }
  platform.Note(NoteKind::kPlain,
                "processing: still \"3\" after " + Ms(kProcessingHoldMs) + ": the turn ends");
}

}  // namespace drvn
