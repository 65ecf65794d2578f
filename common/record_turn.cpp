#include "common/record_turn.h"

#include <algorithm>
#include <string>

#include "common/turn_ends.h"

namespace drvn {

TurnTaken RecordTurn::Take() {
  Release();
  // The give-up clock restarts whenever the turn changes, and after a look
  // that was not watched.
  std::uint64_t last_look = platform_.Milliseconds();
  std::uint64_t turn_seen_at = last_look;
  std::uint64_t watched = 0;
  bool turn_known = false;
  bool looked = false;  // a look without a board came before
  std::uint32_t turn = 0;
  for (;;) {
    const LockWait result = platform_.WaitForLock(kRecordTurnLockName, kLockSliceMs);
    if (result == LockWait::kAcquired || result == LockWait::kAbandoned) {
      open_ = true;
      return Begin();
    }
    open_ = result == LockWait::kTimedOut;
    const std::uint64_t now = platform_.Milliseconds();
    if (now - last_look > kUnwatchedGapMs) {
      turn_seen_at = now;
    } else {
      watched += now - last_look;
    }
    last_look = now;
    LockBoard board;
    // Without a board nothing is known of the holder: it may take the longest hold.
    std::uint64_t deadline = turn_seen_at + kLongestHoldMs;
    if (platform_.ReadLockBoard(board)) {
      // A board that appears only now shows a turn that may have begun now.
      if (turn_known ? board.turn != turn : looked) turn_seen_at = now;
      turn = board.turn;
      turn_known = true;
      // No turn lasts longer than the longest hold, whatever the board says.
      deadline = std::min(board.deadline_ms, turn_seen_at + kLongestHoldMs);
    }
    looked = true;
    if (now >= std::max(deadline, turn_seen_at) + kOverrunMarginMs) {
      const LockWait last_try = platform_.WaitForLock(kRecordTurnLockName, 0);
      if (last_try == LockWait::kAcquired || last_try == LockWait::kAbandoned) {
        open_ = true;
        return Begin();
      }
      Release();
      return TurnTaken::kWentOn;
    }
    if (watched >= kLongestWaitMs) {
      Release();
      return TurnTaken::kBusy;
    }
  }
}

TurnTaken RecordTurn::Begin() {
  held_ = true;
  LockBoard board;
  const bool announced = platform_.ReadLockBoard(board);  // none yet: from turn 0
  turn_ = board.turn + 1;
  const std::uint64_t now = platform_.Milliseconds();
  if (announced && board.deadline_ms > now) {
    // Its holder ended within its turn. The new turn keeps the ended one's
    // end, so that waiters count it anew with a known end; with the
    // processing after it, it lasts no longer than the longest turn.
    const std::uint64_t left =
        std::min(board.deadline_ms - now, kLongestHoldMs - kProcessingHoldMs);
    HoldFor(left);
    WaitWhilePending(platform_, left, kPendingPollMs);
    WaitWhileProcessing(platform_, *this, kPendingPollMs);
    // This holder's own turn is another, which waiters count anew.
    ++turn_;
  }
  HoldFor(kShortHoldMs);
  return TurnTaken::kHeld;
}

void RecordTurn::HoldFor(std::uint64_t hold_ms) {
  if (!held_) return;
  const std::uint64_t bound = std::min(hold_ms, kLongestHoldMs);
  platform_.WriteLockBoard(LockBoard{turn_, platform_.Milliseconds() + bound});
}

void RecordTurn::BeginNewTurn(std::uint64_t hold_ms) {
  if (!held_) return;
  ++turn_;
  HoldFor(hold_ms);
}

int ShowOutsideTurn(Platform& platform, RecordTurn& turn, WindowHandle owner,
                    const std::string& text, const std::string& title, unsigned style) {
  turn.Release();
  return platform.ShowMessage(owner, text, title, style);
}

void RecordTurn::Release() {
  // Done now: the next holder finds nothing of this turn to honour.
  HoldFor(0);
  if (open_) platform_.ReleaseLock();
  open_ = false;
  held_ = false;
}

}  // namespace drvn
