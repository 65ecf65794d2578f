// The rules of the turns, checked on the waiters and on the holders.
//
// A waiter gives up on a holder only when the holder's announced time (the
// README's number for what it does, no turn longer than 65 s) and 3 s have
// passed, and the turn has not moved for 3 s, both on time the waiter
// watched: a suspension of the waiter of 2 s or more lies between two of its
// looks and starts its count anew. It waits at most two minutes of watched
// time in all. Its own suspension excuses nothing: it must judge only what
// it watched.
//
// A holder keeps its turn no longer than it announced, no longer than 5 s
// after the first "3" it saw while that "3" lasts, and no announced turn
// longer than 65 s; a holder that took over from a killed one honours what
// that one announced. Time the environment took from the holder (suspended,
// or in a shell call past what it announced for it) is the hung-holder
// exception, for that holder's turn and the waiters that gave up on it.
#include <algorithm>

#include "tests/sim/world.h"

namespace drvn::sim {

// --- Waiters ---

void World::OnLook(int a, bool read, const LockBoard& board) {
  ActorInfo& me = info_[a];
  // The look was made when the waiter last read the clock. A turn counts
  // from the look that first saw it; the one on the board at the wait's
  // first look, from the wait's start.
  if (read) {
    if (me.looked ? board.turn != me.seen_turn : me.looks > 0) me.seen_turn_at = me.last_clock;
    me.seen_turn = board.turn;
    me.looked = true;
  }
  ++me.looks;
  me.look_board = read;
  me.look_deadline = board_.readme_end;
  // A look that lets it give up judges the holder as it is at that look:
  // the holder may end, or release, as the waiter decides.
  // A lock just handed to a waiter that has not run yet is still the turn
  // of the holder on the board.
  me.look_judged = false;
  int h = lock_.owner;
  if (h >= 0 && info_[h].hold != Hold::kHolding) h = board_.holder;
  if (h < 0 || h == a || me.last_clock + kSlice < EarliestGiveUp(me)) return;
  me.look_judged = true;
  me.look_cause = HolderGivenUp(h, me.look_violation_kind, me.look_violation);
  // A holder hung until its waiters give up is ended right as this one
  // decides to: its lock is free while the waiter goes on.
  if (info_[h].suspended_until_given_up) {
    Note(h, "is ended as " + me.name + " gives up on it");
    Kill(h);
  }
}

Ms World::EarliestGiveUp(const ActorInfo& me) const {
  const Ms clock = std::max(me.seen_turn_at, me.watch_from);
  Ms deadline = clock + kReadmeLongestTurn;
  if (me.look_board) deadline = std::min(deadline, me.look_deadline);
  return std::max(deadline, clock) + kReadmeMargin;
}

Ms World::LatestGiveUp(const ActorInfo& me) const {
  const Ms clock = std::max(me.seen_turn_at, me.watch_from_lenient);
  Ms deadline = clock + kReadmeLongestTurn;
  if (me.look_board) deadline = std::min(deadline, me.look_deadline);
  return std::max(deadline, clock) + kReadmeMargin;
}

// At a waiter's next wait after a look: it should have gone on at that look.
void World::CheckStillWaiting(int a) {
  const ActorInfo& me = info_[a];
  if (!me.refused && lock_.owner < 0) return;  // it takes the free lock now
  const Ms latest = LatestGiveUp(me);
  if (me.last_clock > latest + 2 * kSlice)
    Violation(a, "late-give-up",
              "still waits " + Seconds(me.last_clock - latest) +
                  " after the holder's announced time and the 3 s margin had passed");
}

// Why the waiter may go on, judged when it leaves the queue; reported once
// it shows that it went on rather than gave up.
void World::JudgeLeaving(int a) {
  ActorInfo& me = info_[a];
  me.leave_judged = true;
  me.leave_cause = Cause{};
  me.leave_violation_kind.clear();
  const Ms earliest = EarliestGiveUp(me);
  if (me.last_clock + kSlice < earliest) {
    me.leave_violation_kind = "early-give-up";
    me.leave_violation = "gave up " + Seconds(earliest - me.last_clock) +
                         " before the holder's announced time and the 3 s margin had passed "
                         "on time it watched";
    return;
  }
  if (me.refused) {
    me.leave_cause = Cause::Of(Exception::kRefusedLock, a);
    return;
  }
  if (lock_.owner < 0 || lock_.owner == a) {
    me.leave_violation_kind = "unlocked";
    me.leave_violation = "left the queue to go on without the lock though nobody held it";
    return;
  }
  // Judged on the holder it waited behind as it was at the look that let
  // the waiter give up: it may since have ended, or released as the
  // waiter decided, and left the lock to another waiter.
  if (me.look_judged) {
    me.leave_cause = me.look_cause;
    me.leave_violation_kind = me.look_violation_kind;
    me.leave_violation = me.look_violation;
    return;
  }
  int h = me.behind >= 0 ? me.behind : lock_.owner;
  if (info_[h].hold != Hold::kHolding && !info_[h].killed && board_.holder >= 0) h = board_.holder;
  me.leave_cause = HolderGivenUp(h, me.leave_violation_kind, me.leave_violation);
}

Cause World::HolderGivenUp(int h, std::string& kind, std::string& message) {
  const ActorInfo& holder = info_[h];
  const Ms t = now();
  const Ms env = EnvMs(h);
  const bool over_phase = t > holder.phase_deadline + kSlice;
  const bool over_turn = holder.turn_known && t > holder.turn_from + kReadmeLongestTurn + kSlice;
  kind.clear();
  if (!over_phase && !over_turn) {
    kind = "unlocked";
    message = "went on without the lock though " + holder.name +
              ", which held it, kept its time (" + holder.phase + ", README: until " +
              Seconds(holder.phase_deadline) + ")";
    return Cause{};
  }
  const bool phase_hung =
      !over_phase || t <= holder.phase_deadline + kSlice + (env - holder.phase_env);
  const bool turn_hung =
      !over_turn || t <= holder.turn_from + kReadmeLongestTurn + kSlice + (env - holder.turn_env);
  if (phase_hung && turn_hung) return Cause::Of(Exception::kHungHolder, h, holder.turn);
  if (holder.hold == Hold::kHolding) CheckHolder(h);  // reports what the holder broke
  return Cause::AfterViolation();
}

// A waiter that left the queue shows by its next call what it did: it goes
// on to the record, or it gave up busy (a box, its end, another wait).
void World::OnLeft(int a, Access access) {
  ActorInfo& me = info_[a];
  if (me.hold == Hold::kWaiting && me.timed_out) {
    // A refused lock is never opened, so never released: it leaves here.
    if (!me.leave_judged) JudgeLeaving(a);
    me.hold = Hold::kLeft;
  }
  if (me.hold != Hold::kLeft) return;
  if (access == Access::kRecord)
    OnWentOn(a);
  else
    OnBusy(a);
}

void World::OnWentOn(int a) {
  ActorInfo& me = info_[a];
  me.hold = Hold::kUnlocked;
  EndWait(a, "went on");
  if (!me.leave_violation_kind.empty()) {
    Violation(a, me.leave_violation_kind.c_str(), me.leave_violation);
    me.unlocked = Cause::AfterViolation();
  } else {
    me.unlocked = me.leave_cause;
    Excused(me.unlocked, "unlocked");
  }
  if (!me.went_on) me.went_on = me.unlocked;
  Note(a, "goes on without the lock after " + Seconds(now() - me.wait_began));
}

void World::OnBusy(int a) {
  ActorInfo& me = info_[a];
  me.hold = Hold::kNone;
  me.gave_up = true;
  const Ms waited = now() - me.wait_began;
  Note(a, "gives up after " + Seconds(waited) + ": the queue kept moving");
  const Ms watched_at_most = waited - std::min(waited, me.unwatched_ms);
  if (watched_at_most < kReadmeLongestWait)
    Violation(a, "early-busy",
              "stopped waiting for its turn after " + Seconds(watched_at_most) +
                  " of watched time, before the two minutes, with every holder in its time");
  EndWait(a, "gave up");
}

void World::EndWait(int a, const char* how) {
  ActorInfo& me = info_[a];
  const Ms waited = now() - me.wait_began;
  me.wait_ms += waited;
  const Ms watched_at_least = waited - std::min(waited, me.unwatched_lenient_ms);
  if (watched_at_least > kReadmeLongestWait + kSlice)
    Violation(a, "wait-bound",
              std::string(how) + " after waiting " + Seconds(watched_at_least) +
                  " of watched time: more than two minutes");
}

// --- Holders ---

void World::CheckHolder(int a) {
  const ActorInfo& me = info_[a];
  const Ms t = now();
  const Ms env = EnvMs(a);
  const Cause hung = Cause::Of(Exception::kHungHolder, a, me.turn);
  if (t > me.phase_deadline + kSlice) {
    if (t - me.phase_deadline - kSlice <= env - me.phase_env)
      ExcusedOnce(hung, "overrun", a, me.phases);
    else
      Violation(a, "overrun",
                "kept its turn " + Seconds(t - me.phase_deadline) + " past " + me.phase +
                    " (README: until " + Seconds(me.phase_deadline) + ")");
  }
  if (me.three_seen && code_.seq == me.three_seq && code_.value == "3" &&
      t > me.three_seen_at + kReadmeProcessing + kSlice) {
    if (t - me.three_seen_at - kReadmeProcessing - kSlice <= env - me.three_env)
      ExcusedOnce(hung, "processing-bound", a, me.three_seq);
    else
      Violation(a, "processing-bound",
                "kept its turn " + Seconds(t - me.three_seen_at) +
                    " after the first \"3\" it saw, with that \"3\" still on");
  }
  if (me.turn_known && t > me.turn_from + kReadmeLongestTurn + kSlice) {
    if (t - me.turn_from - kReadmeLongestTurn - kSlice <= env - me.turn_env)
      ExcusedOnce(hung, "long-turn", a, me.turn);
    else
      Violation(a, "long-turn",
                "kept turn " + std::to_string(me.turn) + " for " + Seconds(t - me.turn_from) +
                    ": longer than the longest turn");
  }
}

// A holder that took over from a killed one goes to its own decision only
// once the killed one's "1" has left or its time has passed.
void World::CheckHonoured(int a) {
  ActorInfo& me = info_[a];
  if (!me.honour_due || me.honour_checked) return;
  me.honour_checked = true;
  if (code_.seq == me.claim_seq && code_.value == "1" && now() + kSlice < me.claim_deadline)
    Violation(a, "ended-pending",
              "went to its own decision " + Seconds(me.claim_deadline - now()) +
                  " before the time " + NameOf(me.claim_holder) +
                  " announced, with its \"1\" still pending");
}

// The first thing a holder does with what it read: a box, a write, a
// deletion, a start.
void World::OnDecision(int a) {
  ActorInfo& me = info_[a];
  if (!me.decision_pending) return;
  me.decision_pending = false;
  if (me.stage == Stage::kBegin) CheckHonoured(a);
  for (const Verdict& v : me.verdicts) {
    if (v.cause) {
      if (v.check) Excused(v.cause, v.check);
      if (!me.decision_cause) me.decision_cause = v.cause;
    } else {
      Violation(a, v.check, v.message);
      me.decision_cause = Cause::AfterViolation();
    }
  }
  me.verdicts.clear();
}

}  // namespace drvn::sim
