#include "common/record_turn.h"

#include <algorithm>
#include <string>

#include "common/turn_ends.h"

namespace drvn {
namespace {

// The holder ahead as the waiter last saw it, for the diagnostic record.
std::string Behind(bool turn_known, std::uint32_t turn, std::uint64_t deadline, std::uint64_t now) {
  if (!turn_known) return "behind a holder that left no board";
  return "behind turn " + std::to_string(turn) + ", announced to end " +
         (deadline > now ? "in " + std::to_string(deadline - now) + " ms"
                         : std::to_string(now - deadline) + " ms ago");
}

}  // namespace

TurnTaken RecordTurn::Take() {
  Release();
  const std::uint64_t began = platform_.Milliseconds();
  // The give-up clock restarts whenever the turn changes, and after a look
  // that was not watched.
  std::uint64_t last_look = platform_.Milliseconds();
  std::uint64_t turn_seen_at = last_look;
  std::uint64_t watched = 0;
  bool turn_known = false;
  bool looked = false;  // a look without a board came before
  std::uint32_t turn = 0;
  std::uint64_t announced_end = 0;
  for (;;) {
    const LockWait result = platform_.WaitForLock(kRecordTurnLockName, kLockSliceMs);
    if (result == LockWait::kAcquired || result == LockWait::kAbandoned) {
      open_ = true;
      return Begin(result, platform_.Milliseconds() - began);
    }
    if (result == LockWait::kRefused && !looked)
      platform_.Note(NoteKind::kPlain, "turn: the lock cannot be opened; waiting by the board");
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
      announced_end = board.deadline_ms;
      turn_known = true;
      // No turn lasts longer than the longest hold, whatever the board says.
      deadline = std::min(board.deadline_ms, turn_seen_at + kLongestHoldMs);
    }
    looked = true;
    if (now >= std::max(deadline, turn_seen_at) + kOverrunMarginMs) {
      const LockWait last_try = platform_.WaitForLock(kRecordTurnLockName, 0);
      if (last_try == LockWait::kAcquired || last_try == LockWait::kAbandoned) {
        open_ = true;
        return Begin(last_try, now - began);
      }
      Release();
      platform_.Note(NoteKind::kTrouble, "turn: went on without the lock after " +
                                             std::to_string(now - began) + " ms " +
                                             Behind(turn_known, turn, announced_end, now) +
                                             ": the holder overran its time");
      return TurnTaken::kWentOn;
    }
    if (watched >= kLongestWaitMs) {
      Release();
      platform_.Note(NoteKind::kTrouble, "turn: busy: the queue still moved after " +
                                             std::to_string(now - began) + " ms (" +
                                             std::to_string(watched) + " ms watched) " +
                                             Behind(turn_known, turn, announced_end, now));
      return TurnTaken::kBusy;
    }
  }
}

TurnTaken RecordTurn::Begin(LockWait how, std::uint64_t waited_ms) {
  held_ = true;
  LockBoard board;
  const bool announced = platform_.ReadLockBoard(board);  // none yet: from turn 0
  turn_ = board.turn + 1;
  const std::uint64_t now = platform_.Milliseconds();
  platform_.Note(
      NoteKind::kPlain,
      "turn: held after " + std::to_string(waited_ms) + " ms" +
          (how == LockWait::kAbandoned ? ", its last holder ended without releasing it" : ""));
  if (announced && board.deadline_ms > now) {
    // Its holder ended within its turn. The new turn keeps the ended one's
    // end, so that waiters count it anew with a known end; with the
    // processing after it, it lasts no longer than the longest turn.
    const std::uint64_t left =
        std::min(board.deadline_ms - now, kLongestHoldMs - kProcessingHoldMs);
    platform_.Note(NoteKind::kPlain, "turn: the holder of turn " + std::to_string(board.turn) +
                                         " ended within its turn: honouring its " +
                                         std::to_string(left) + " ms left");
    HoldFor(left);
    WaitWhilePending(platform_, "the ended holder's request", left, kPendingPollMs);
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
