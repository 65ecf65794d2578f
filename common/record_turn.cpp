#include "common/record_turn.h"

#include <algorithm>
#include <string>

#include "common/diagnostic_account.h"
#include "common/turn_ends.h"

namespace drvn {
namespace {

// The holder ahead as the waiter last saw it, for the diagnostic record.
std::string Behind(bool turn_known, std::uint32_t turn, std::uint64_t deadline, std::uint64_t now) {
  if (!turn_known) return "behind a holder that left no board";
  return "behind turn " + std::to_string(turn) + ", announced to end " +
         (deadline > now ? "in " + Ms(deadline - now) : Ms(now - deadline) + " ago");
}

}  // namespace

TurnTaken RecordTurn::Take() {
  Release();
  WatchedTime clock(platform_);
  const std::uint64_t began = clock.last_look();
  // The give-up clock restarts whenever the turn changes, and after a look
  // that was not watched.
  std::uint64_t turn_seen_at = began;
  bool turn_known = false;
  bool looked = false;  // a look without a board came before
  std::uint32_t turn = 0;
  std::uint64_t announced_end = 0;
  // Looks at the board at now; returns the time from which the holder ahead
  // has overrun.
  auto overrun_from = [&](std::uint64_t now) {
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
    return std::max(deadline, turn_seen_at) + kOverrunMarginMs;
  };
  for (;;) {
    const LockWait result = platform_.WaitForLock(kRecordTurnLockName, kLockSliceMs);
    if (result == LockWait::kAcquired || result == LockWait::kAbandoned) {
      open_ = true;
      return Begin(result, platform_.Milliseconds() - began);
    }
    if (result == LockWait::kRefused && !looked)
      platform_.Note(NoteKind::kPlain, "turn: the lock cannot be opened; waiting by the board");
    open_ = result == LockWait::kTimedOut;
    if (clock.Look()) turn_seen_at = clock.last_look();
    const std::uint64_t now = clock.last_look();
    if (now >= overrun_from(now)) {
      const LockWait last_try = platform_.WaitForLock(kRecordTurnLockName, 0);
      if (last_try == LockWait::kAcquired || last_try == LockWait::kAbandoned) {
        open_ = true;
        return Begin(last_try, now - began);
      }
      open_ = last_try == LockWait::kTimedOut;
      // Still held: by the holder that overran, or by one that has just taken
      // the lock it left and announced a turn of its own, which is waited
      // for as any other.
      if (now < overrun_from(now)) continue;
      Release();
      platform_.Note(NoteKind::kTrouble, "turn: went on without the lock after " + Ms(now - began) +
                                             " " + Behind(turn_known, turn, announced_end, now) +
                                             ": the holder overran its time");
      return TurnTaken::kWentOn;
    }
    if (clock.watched() >= kLongestWaitMs) {
      Release();
      platform_.Note(NoteKind::kTrouble, "turn: busy: the queue still moved after " +
                                             Ms(now - began) + " (" + Ms(clock.watched()) +
                                             " watched) " +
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
  // A lock found abandoned: its last holder was ended inside its turn, which
  // the user may not know of (a controller has no window).
  platform_.Note(
      how == LockWait::kAbandoned ? NoteKind::kTrouble : NoteKind::kPlain,
      "turn: held after " + Ms(waited_ms) +
          (how == LockWait::kAbandoned ? ", its last holder ended without releasing it" : ""));
  if (announced && board.deadline_ms > now + kLongestHoldMs) {
    // No holder announces that much: the board is damaged, or its clock is
    // not ours.
    platform_.Note(NoteKind::kPlain, "turn: the board of turn " + std::to_string(board.turn) +
                                         " announces an end " + Ms(board.deadline_ms - now) +
                                         " ahead, longer than any turn: no claim");
  } else if (announced && board.deadline_ms > now) {
    // Its holder ended within its turn. The new turn keeps the ended one's
    // end, so that waiters count it anew with a known end; with the
    // processing after it, it lasts no longer than the longest turn.
    const std::uint64_t left =
        std::min(board.deadline_ms - now, kLongestHoldMs - kProcessingHoldMs);
    platform_.Note(NoteKind::kTrouble, "turn: the holder of turn " + std::to_string(board.turn) +
                                           " ended within its turn: honouring its " + Ms(left) +
                                           " left");
    HoldFor(left);
    WaitWhilePending(platform_, *this, "the ended holder's request", left, kPendingPollMs);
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
