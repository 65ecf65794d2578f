#include "common/record_turn.h"

#include <algorithm>
#include <string>

#include "common/turn_ends.h"

namespace drvn {

bool RecordTurn::Take() {
  Release();
  const std::uint64_t wait_began = platform_.Milliseconds();
  // The waiter's give-up clock: it restarts whenever the turn changes.
  std::uint64_t turn_seen_at = wait_began;
  bool turn_known = false;
  std::uint32_t turn = 0;
  for (;;) {
    const LockWait result = platform_.WaitForLock(kRecordTurnLockName, kLockSliceMs);
    if (result == LockWait::kFailed) return true;
    open_ = true;
    if (result == LockWait::kAcquired || result == LockWait::kAbandoned) {
      held_ = true;
      LockBoard board;
      platform_.ReadLockBoard(board);  // a fresh board counts from turn 0
      if (result == LockWait::kAbandoned) {
        // The ended holder's board stays up while its time is honoured.
        const std::uint64_t now = platform_.Milliseconds();
        if (board.deadline_ms > now)
          WaitWhilePending(platform_, std::min(board.deadline_ms - now, kLongestHoldMs),
                           kPendingPollMs);
      }
      turn_ = board.turn + 1;
      HoldFor(kShortHoldMs);
      return true;
    }
    const std::uint64_t now = platform_.Milliseconds();
    LockBoard board;
    // Without a board nothing is known of the holder: it may take the longest hold.
    std::uint64_t deadline = turn_seen_at + kLongestHoldMs;
    if (platform_.ReadLockBoard(board)) {
      if (turn_known && board.turn != turn) turn_seen_at = now;
      turn = board.turn;
      turn_known = true;
      // No turn lasts longer than the longest hold, whatever the board says.
      deadline = std::min(board.deadline_ms, turn_seen_at + kLongestHoldMs);
    }
    if (now >= std::max(deadline, turn_seen_at) + kOverrunMarginMs) return true;
    if (now - wait_began >= kLongestWaitMs) {
      Release();
      return false;
    }
  }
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
  if (open_) platform_.ReleaseLock();
  open_ = false;
  held_ = false;
}

}  // namespace drvn
