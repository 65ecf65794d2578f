// The named lock and its board as the actors reach them. The lock is a
// mutex: a holder that ends without releasing it leaves it abandoned to the
// next waiter, and it is gone with its last handle, after which the next
// wait makes it anew. The board is one value that outlives the lock and
// every process (a volatile registry value): it stays for the whole run, and
// what a killed holder announced last is still there for the next one.
#include <algorithm>

#include "tests/sim/world.h"

namespace drvn::sim {

void World::CreateLock() {
  lock_.exists = true;
  lock_.owner = -1;
  lock_.abandoned = false;
}

void World::DestroyLock() {
  lock_.exists = false;
  lock_.owner = -1;
  lock_.abandoned = false;
  lock_.waiters.clear();
}

void World::GrantNext(bool abandoned) {
  if (lock_.waiters.empty()) {
    if (abandoned) lock_.abandoned = true;
    return;
  }
  const size_t pick = sched_.rng().Below(lock_.waiters.size());
  const int next = lock_.waiters[pick];
  lock_.waiters.erase(lock_.waiters.begin() + static_cast<std::ptrdiff_t>(pick));
  lock_.owner = next;
  info_[next].granted = abandoned ? LockWait::kAbandoned : LockWait::kAcquired;
  sched_.Wake(next);
}

LockWait World::WaitForLock(int a, unsigned timeout_ms) {
  Alive(a);
  ActorInfo& me = info_[a];
  if (me.hold == Hold::kLeft) OnBusy(a);  // it left the queue, and waits anew
  if (me.hold == Hold::kHolding) {
    Violation(a, "lock", "waited for the lock while holding it");
  } else if (me.hold == Hold::kWaiting) {
    if (me.timed_out && timeout_ms > 0) CheckStillWaiting(a);
  } else {
    me.hold = Hold::kWaiting;
    me.wait_began = now();
    me.watch_from = me.watch_from_lenient = now();
    me.gap_unwatched = me.gap_maybe_unwatched = false;
    me.unwatched_ms = me.unwatched_lenient_ms = 0;
    me.timed_out = false;
    me.looked = me.look_board = false;
    me.looks = 0;
    me.seen_turn_at = now();
    me.behind = -1;
    me.leave_judged = me.look_judged = false;
    me.unlocked = Cause{};
    ++me.cycles;
  }
  Step(a);
  if (me.refused) {
    // Neither opened nor waited on; the time passes as a wait would. Its
    // board opens where only the lock refuses.
    if (!me.board_refused) me.board_open = true;
    if (timeout_ms) sched_.BlockUntil(now() + timeout_ms);
    Alive(a);
    me.timed_out = true;
    me.behind = lock_.owner;
    Note(a, "lock: refused");
    return LockWait::kRefused;
  }
  me.board_open = true;
  const bool made = !lock_.exists;
  if (!lock_.open.count(a)) {
    if (made) CreateLock();
    lock_.open.insert(a);
  }
  LockWait result = LockWait::kAcquired;
  if (lock_.owner < 0) {
    lock_.owner = a;
    result = lock_.abandoned ? LockWait::kAbandoned : LockWait::kAcquired;
    lock_.abandoned = false;
  } else {
    lock_.waiters.push_back(a);
    sched_.BlockUntil(now() + timeout_ms);
    if (sched_.stopped(a)) {
      std::erase(lock_.waiters, a);
      throw Stopped{};
    }
    if (lock_.owner != a) {
      std::erase(lock_.waiters, a);
      me.timed_out = true;
      // The holder it waited behind; a last try finds whoever has just
      // taken the lock.
      if (timeout_ms > 0) me.behind = lock_.owner;
      Note(a, "lock: timed out");
      return LockWait::kTimedOut;
    }
    result = me.granted;
  }
  OnAcquired(a, result, made);
  return result;
}

void World::OnAcquired(int a, LockWait result, bool made) {
  ActorInfo& me = info_[a];
  me.hold = Hold::kHolding;
  EndWait(a, "got the lock");
  const Ms t = now();
  me.timed_out = false;
  me.acquired_at = t;
  me.acquired_env = EnvMs(a);
  me.stage = Stage::kBegin;
  // What the programs find on the board: a holder that ended without
  // releasing, whose time still runs, however its lock was found.
  me.honour_due = board_.written && board_.value.deadline_ms > t;
  me.honour_announced = me.honour_processing = me.honour_checked = false;
  me.claim_holder = board_.holder;
  me.claim_board_end = board_.value.deadline_ms;
  me.claim_seq = code_.seq;
  me.claim_deadline = std::min(board_.readme_end, t + kReadmeLongestHonour);
  me.phase = me.honour_due ? "the time its killed predecessor announced" : "its first announcement";
  me.phase_deadline = me.honour_due ? me.claim_deadline : t;
  me.phase_env = EnvMs(a);
  ++me.phases;
  me.turn_known = false;
  me.three_seen = false;
  me.decision_pending = true;
  me.verdicts.clear();
  me.decision_cause = Cause{};
  me.last_code_read.clear();
  me.fields_written = 0;
  me.pending_written = me.shell_created = me.shell_returned = me.shell_failed = false;
  if (me.reset_after_box) me.reset_turn_taken = true;
  const std::string how = result == LockWait::kAbandoned ? "abandoned"
                          : made                         ? "made and acquired"
                                                         : "acquired";
  Note(a, "lock: " + how + " after " + Seconds(t - me.wait_began) +
              (me.honour_due ? "; " + NameOf(me.claim_holder) + "'s time runs until " +
                                   Seconds(board_.value.deadline_ms) +
                                   " (README: " + Seconds(me.claim_deadline) + ")"
                             : std::string()));
}

void World::ReleaseLock(int a) {
  // Called from destructors too: raises nothing; a killed actor's release
  // never happens.
  ActorInfo& me = info_[a];
  const bool leaving = me.hold == Hold::kWaiting && me.timed_out;
  // Judged as the waiter decided, before anyone else moves.
  if (leaving && !sched_.stopped(a)) JudgeLeaving(a);
  if (!StepNoThrow(a)) return;
  if (lock_.owner == a) {
    lock_.owner = -1;
    GrantNext(false);
    Note(a, "lock: released");
    me.hold = Hold::kNone;
  } else if (leaving) {
    me.hold = Hold::kLeft;
  }
  if (lock_.open.erase(a) && lock_.open.empty()) DestroyLock();
  me.timed_out = false;
  if (me.reset_turn_taken) me.reset_after_box = me.reset_turn_taken = false;
}

bool World::ReadBoard(int a, LockBoard& board) {
  Step(a);
  ActorInfo& me = info_[a];
  const bool readable = me.board_open && board_.written;
  if (readable) board = board_.value;
  if (me.hold == Hold::kWaiting) OnLook(a, readable, board_.value);
  return readable;
}

void World::WriteBoard(int a, const LockBoard& board) {
  // Called on a release's every path, also from destructors: raises nothing.
  if (!StepNoThrow(a)) return;
  ActorInfo& me = info_[a];
  if (lock_.owner != a) {
    Violation(a, "board", "wrote the board without holding the lock");
    return;
  }
  ClassifyAnnouncement(a, board);
  if (me.board_open) {  // nothing is written where the board cannot be opened
    board_.written = true;
    board_.value = board;
    board_.holder = a;
    board_.readme_end = me.phase_deadline;
  }
  // Faults planned right after an announcement strike at the next step.
  ++me.announcements;
  if (me.announcements == me.kill_announcement) me.kill_step = me.steps + 1;
  if (me.announcements == me.suspend_announcement) {
    me.suspend_step = me.steps + 1;
    me.suspend_step_ms = me.suspend_announcement_ms;
  }
  Note(a, "announces turn " + std::to_string(board.turn) + " until " + Seconds(board.deadline_ms) +
              " (" + me.phase + ", README: " + Seconds(me.phase_deadline) + ")");
}

// What the README gives the announcement, by what the holder is doing.
void World::ClassifyAnnouncement(int a, const LockBoard& board) {
  ActorInfo& me = info_[a];
  const Ms t = now();
  if (!me.turn_known || board.turn != me.turn) {
    me.turn_known = true;
    me.turn = board.turn;
    me.turn_from = t;
    me.turn_env = EnvMs(a);
  }
  me.phase_env = EnvMs(a);
  ++me.phases;
  // The "3" it waits on is the one it announced its processing for; once
  // it announces anything else it has left that wait.
  me.processing = false;
  if (board.deadline_ms <= t) {
    me.phase = "its release";
    me.phase_deadline = t;
    me.three_seen = false;
    return;
  }
  Ms length = kReadmeShortHold;
  if (me.stage == Stage::kBegin) {
    // The holder honours what it found on the board if that is still ahead
    // when it looks at its clock; suspended before it looked, it may find it
    // passed, and suspended after, honour it past its end: a hang, counted
    // from the lock's taking.
    if (me.honour_due && !me.honour_announced &&
        (me.claim_board_end > t || board.deadline_ms != t + kReadmeShortHold)) {
      me.honour_announced = true;
      me.phase = "the time its killed predecessor announced";
      me.phase_deadline = me.claim_deadline;
      me.phase_env = me.acquired_env;
      me.three_seen = false;
      return;
    }
    if (me.honour_announced && !me.honour_processing && me.last_code_read == "3") {
      me.honour_processing = true;
      me.processing = true;
      me.phase = "its killed predecessor's processing";
    } else {
      CheckHonoured(a);
      me.honour_ms += t - me.acquired_at - (EnvMs(a) - me.acquired_env);
      me.stage = Stage::kOwn;
      me.phase = "its read and decision";
    }
  } else if (me.role == Role::kUtility) {
    me.phase = "the deletion";
    length = kReadmeDeletion;
  } else if (me.last_code_read == "3") {
    me.phase = "the processing";
    me.processing = true;
    length = kReadmeProcessing;
  } else if (me.pending_written) {
    me.phase = "the take-up";
    length = kReadmeTakeUp;
  } else if (me.shell_returned) {
    me.phase = "the answer";
    length = kReadmeStartAnswer;
  } else {
    me.phase = "the shell's call";
    length = kReadmeStartAnswer;
  }
  me.phase_deadline = t + length;
  if (!me.processing) me.three_seen = false;
}

}  // namespace drvn::sim
