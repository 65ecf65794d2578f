// The named lock and its board as the actors reach them. The lock is a
// mutex: a holder that ends without releasing it leaves it abandoned to the
// next waiter, and it is gone with its last handle, after which the next
// wait makes it anew. The board is one value that outlives the lock and
// every process (a volatile registry value): it stays for the whole run, and
// what a killed holder announced last is still there for the next one.
#include <algorithm>

#include "tests/sim/world.h"

namespace drvn::sim {

// The boards' key as a wait opens it, anew at each wait for the lock: a key
// that lasts (imported) is made anew, volatile, with nothing in it, unless
// it cannot be deleted; a key that refuses every program is not opened.
void World::OpenBoardKey(int a) {
  ActorInfo& me = info_[a];
  if (scenario_.board_refused || me.board_refused) {
    me.board_open = false;
    return;
  }
  if (board_.lasting && !board_.lasting_stays) {
    Note(a, "makes the lasting boards' key anew, volatile");
    board_.lasting = board_.written = board_.other_boot = false;
    ++board_.key;
  }
  me.board_open = true;
  me.board_key = board_.key;
}

// A cleaning tool deletes the boards' key: the board goes with it, and the
// handles that the programs have open on it fail from then on.
void World::DeleteBoardKey() {
  Note(-1, "the boards' key is deleted");
  board_.written = board_.lasting = board_.other_boot = false;
  ++board_.key;
  if (claim_.on) claim_.lost = true;
  for (ActorInfo& me : info_)
    if (me.hold == Hold::kHolding || me.killed) me.announcement_lost = true;
}

Ms World::AnnouncedLive(Ms awake_end) const {
  const Ms offset = now() - live();
  return awake_end > offset ? awake_end - offset : 0;
}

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
    if (me.timed_out && timeout_ms == 0) {
      Decide(a);  // its last try: the moment it decides to go on
    } else if (me.timed_out) {
      CheckStillWaiting(a);
      me.decided = false;
    }
  } else {
    me.hold = Hold::kWaiting;
    me.wait_began = now();
    me.watch_from = me.watch_from_lenient = now();
    me.gap_unwatched = me.gap_maybe_unwatched = false;
    me.unwatched_ms = me.unwatched_lenient_ms = 0;
    me.timed_out = false;
    me.decided = false;
    me.looked = me.look_board = false;
    me.looks = 0;
    me.seen_turn_at = now();
    me.leave_judged = false;
    me.unlocked = Cause{};
    ++me.cycles;
  }
  Step(a);
  // The boards' key is opened at each wait that does not have the lock open.
  if (!lock_.open.count(a)) OpenBoardKey(a);
  if (me.refused) {
    // Neither opened nor waited on; the time passes as a wait would. Its
    // board opens where only the lock refuses.
    if (timeout_ms) sched_.BlockUntil(now() + timeout_ms);
    Alive(a);
    me.timed_out = true;
    Note(a, "lock: refused");
    return LockWait::kRefused;
  }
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
      Note(a, timeout_ms ? "lock: timed out" : "lock: its last try fails");
      return LockWait::kTimedOut;
    }
    result = me.granted;
  }
  OnAcquired(a, result, made);
  return result;
}

// A holder suspended until its waiters give up on it is ended right as one
// decides to: its lock is free, or passes to another waiter, as the deciding
// one tries it a last time.
void World::Decide(int a) {
  ActorInfo& me = info_[a];
  if (me.decided) return;
  me.decided = true;
  const int h = lock_.owner;
  if (h >= 0 && h != a && info_[h].suspended_until_given_up) {
    Note(h, "is ended as " + me.name + " gives up on it");
    Kill(h);
  }
}

void World::OnAcquired(int a, LockWait result, bool made) {
  ActorInfo& me = info_[a];
  me.hold = Hold::kHolding;
  EndWait(a, "got the lock");
  const Ms t = live();
  me.timed_out = false;
  me.decided = false;
  ++me.holds;
  me.acquired_at = t;
  // What is owed to a holder killed in its turn, by what it was doing: the
  // rest of its bound, however its lock was found and whatever the board says.
  me.honour_due = claim_.on && claim_.holder != a && claim_.announced > t;
  me.honour_checked = me.honour_three = false;
  me.claim_holder = claim_.holder;
  me.claim_owed = std::min(claim_.until, t + kReadmeLongestHonour);
  me.claim_until = std::min(claim_.announced, t + kReadmeLongestHonour);
  me.claim_seq = code_.seq;
  me.claim_lost = claim_.lost;
  claim_.on = claim_.lost = false;
  me.announced_until = now();
  me.announced_env = EnvAwake(a);
  me.announcement_lost = false;
  BeginTurn(a, t);
  me.three_seen = false;
  me.decision_pending = true;
  me.verdicts.clear();
  me.decision_cause = Cause{};
  me.last_code_read.clear();
  me.fields_written = 0;
  me.pending_written = me.shell_created = me.shell_returned = me.shell_failed = false;
  if (me.reset_after_box) me.reset_turn_taken = true;
  // Planned right after taking the lock: strikes at its next step.
  if (me.suspend_at_lock_ms) {
    me.suspend_step = me.steps + 1;
    me.suspend_step_ms = me.suspend_at_lock_ms;
    me.suspend_at_lock_ms = 0;
  }
  if (!me.honour_due) {
    SetDoing(a, Doing::kDecision, t + kReadmeShortHold, "its read and decision");
  } else {
    me.honour_env = EnvMs(a);
    if (code_.value == "1")
      SetDoing(a, Doing::kHonour, me.claim_until, "the time its killed predecessor left");
    else
      EndHonour(a, t);
  }
  const std::string how = result == LockWait::kAbandoned ? "abandoned"
                          : made                         ? "made and acquired"
                                                         : "acquired";
  Note(a, "lock: " + how + " after " + Seconds(now() - me.wait_began) +
              (me.honour_due ? "; " + NameOf(me.claim_holder) + " was killed in its turn: " +
                                   Seconds(me.claim_until) + " is owed to it"
                             : std::string()));
}

void World::ReleaseLock(int a) {
  // Called from destructors too: raises nothing; a killed actor's release
  // never happens.
  ActorInfo& me = info_[a];
  const bool leaving = me.hold == Hold::kWaiting && me.timed_out;
  // Judged as the waiter decided, before anyone else moves.
  if (leaving && !sched_.stopped(a)) {
    Decide(a);
    JudgeLeaving(a);
  }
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

// A board of another boot is no board; a handle on a deleted key reads
// nothing, and is opened anew.
bool World::ReadBoard(int a, LockBoard& board) {
  Step(a);
  ActorInfo& me = info_[a];
  if (me.board_open) CallTime(a);
  Alive(a);
  bool readable = me.board_open && board_.written && !board_.other_boot;
  if (me.board_open && me.board_key != board_.key) {
    me.board_key = board_.key;
    readable = false;
  }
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
  if (me.board_open) {  // nothing is written where the board cannot be opened
    CallTime(a);
    if (sched_.stopped(a)) return;
    // A handle on a deleted key makes it anew and writes again.
    me.board_key = board_.key;
    me.board_write_failed = env_.Chance(scenario_.board_write_fail_chance);
    if (me.board_write_failed) {
      Note(a, "fails to write the board");
    } else {
      board_.written = true;
      board_.value = board;
      board_.holder = a;
      board_.other_boot = false;
      me.announced_until = std::max<Ms>(board.deadline_ms, now());
      me.announced_env = EnvAwake(a);
      me.announcement_lost = false;
      if (me.doing != Doing::kShellCall) me.paused_in_call = false;
    }
  }
  // A turn marked done is over: the holder has nothing left but its release.
  if (board.deadline_ms <= now() && me.bound > live())
    SetDoing(a, Doing::kDone, live(), "its release");
  // Faults planned right after an announcement strike at the next step.
  ++me.announcements;
  if (me.announcements == me.kill_announcement) me.kill_step = me.steps + 1;
  if (me.announcements == me.suspend_announcement) {
    me.suspend_step = me.steps + 1;
    me.suspend_step_ms = me.suspend_announcement_ms;
  }
  Advance(a);
  Note(a, "announces turn " + std::to_string(board.turn) + " until " + Seconds(board.deadline_ms) +
              " (" + me.phase + ", README: until " + Seconds(me.bound) + ")");
}

}  // namespace drvn::sim
