// The rules of the turns, checked on the waiters and on the holders.
//
// A waiter gives up on a holder only when the holder's announced time (as
// the board showed it, no turn longer than 65 s) and 3 s have passed, and
// the turn has not moved for 3 s, both on time the waiter watched: a
// suspension of the waiter of 2 s or more lies between two of its looks and
// starts its count anew. It waits at most two minutes of watched time in
// all. Its own suspension excuses nothing: it must judge only what it
// watched. It is judged, as it goes on, against whoever holds the lock then.
//
// A holder keeps its turn no longer than the README gives what it does,
// counted from what it did, not from what it announced: its read and
// decision 5 s from the lock; the shell's call 60 s from the call; the
// answer 60 s from the shell's return and the take-up 5 s from its "1", each
// until the code leaves "1"; then, while "3", 5 s from the first "3" it
// sees; a deletion 30 s from its first step. A holder that took over from a
// killed one owes it the rest of the killed one's bound while its "1" is
// pending (at most 60 s), then 5 s from the first "3". One turn lasts no
// longer than 65 s. Time the environment took from the holder beyond its
// bound (suspended, or in a shell call past its 60 s) is the hung-holder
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
  me.look_deadline = board.deadline_ms;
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

// Why the waiter may go on, judged as it leaves the queue, against the
// holder of the lock then; reported once it shows that it went on rather
// than gave up.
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
  const int h = lock_.owner;
  if (h < 0 || h == a) {
    me.leave_violation_kind = "unlocked";
    me.leave_violation = "left the queue to go on without the lock though nobody held it";
    return;
  }
  me.leave_cause = HolderGivenUp(h, me.leave_violation_kind, me.leave_violation);
  // One that cannot open the board counts the whole queue as one turn.
  if (me.leave_violation_kind == "unlocked" && !me.board_open) {
    me.leave_violation_kind.clear();
    me.leave_cause = Cause::Of(Exception::kRefusedLock, a);
  }
}

Cause World::HolderGivenUp(int h, std::string& kind, std::string& message) {
  ActorInfo& holder = info_[h];
  kind.clear();
  if (holder.hold != Hold::kHolding) {
    kind = "unlocked";
    message = "went on without the lock though " + holder.name + " had just taken it";
    return Cause{};
  }
  Advance(h);
  const Ms t = live();
  const Ms env = EnvMs(h);
  const Ms tolerance = Tolerance();
  // Its waiters can go only by what it announced: a hang counts past its
  // bound, or past its last announcement where that ends earlier, on the
  // clock they read (a pause of the machine while it hung is its hang too).
  const bool by_announcement = AnnouncedLive(holder.announced_until) < holder.bound;
  const Ms end = by_announcement ? AnnouncedLive(holder.announced_until) : holder.bound;
  const bool over_end = t > end + tolerance;
  const bool over_turn = t > holder.turn_from + kReadmeLongestTurn + tolerance;
  const std::string kept = holder.name + ", which held it, kept its time (" + holder.phase +
                           ", README: until " + Seconds(holder.bound) + ")";
  if (!over_end && !over_turn) {
    kind = "unlocked";
    message = "went on without the lock though " + kept;
    return Cause{};
  }
  const bool end_hung =
      !over_end || (by_announcement ? now() - holder.announced_until - tolerance <=
                                          EnvAwake(h) - holder.announced_env
                                    : t - end - tolerance <= env - holder.bound_env);
  const bool turn_hung =
      !over_turn || t - holder.turn_from - kReadmeLongestTurn - tolerance <= env - holder.turn_env;
  if (end_hung && turn_hung) return Cause::Of(Exception::kHungHolder, h, holder.turn);
  // A pause of the machine in the shell's call took the announcement made
  // before the call away, which it could not make anew since; a write of
  // the board that failed left an earlier one.
  if (holder.paused_in_call) return Cause::Of(Exception::kPauseInShell, h, holder.turn);
  if (holder.board_write_failed) return Cause::Of(Exception::kBoardWriteFails, h, holder.turn);
  if (!over_turn && t <= holder.bound + tolerance) {
    kind = "unlocked";
    message =
        "went on without the lock though " + kept + ", having announced only until " + Seconds(end);
    return Cause{};
  }
  CheckHolder(h);  // reports what the holder broke
  return Cause::AfterViolation();
}

// A waiter that left the queue shows by its next call what it did: it goes
// on to the record, or it gave up busy (a box, its end, another wait).
void World::OnLeft(int a, Access access) {
  ActorInfo& me = info_[a];
  if (me.hold == Hold::kWaiting && me.timed_out) {
    // A refused lock is never opened, so never released: it leaves here.
    if (!me.leave_judged) {
      Decide(a);
      JudgeLeaving(a);
    }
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
    // What it does while it goes on carries the exception, until it waits
    // for the lock again.
    me.unlocked = me.leave_cause.Within(Scope::kUnlocked, a, static_cast<std::uint64_t>(me.cycles));
    Check(a, "unlocked", me.unlocked, "went on without the lock");
  }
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
  if (watched_at_least > kReadmeLongestWait + Tolerance())
    Violation(a, "wait-bound",
              std::string(how) + " after waiting " + Seconds(watched_at_least) +
                  " of watched time: more than two minutes");
}

// --- Holders ---

// How late a holder may notice that its bound has passed: one slice, and
// the registry calls between the event and its first look at the clock, and
// between its last look and its release.
Ms World::Tolerance() const { return kSlice + 16 * scenario_.registry_call_max_ms; }

void World::SetDoing(int a, Doing doing, Ms bound, const char* phase) {
  SetDoing(a, doing, bound, phase, EnvMs(a));
}

void World::SetDoing(int a, Doing doing, Ms bound, const char* phase, Ms env) {
  ActorInfo& me = info_[a];
  if (doing == Doing::kShellCall) me.paused_in_call = false;
  me.exit_from = kNever;
  me.doing = doing;
  me.bound = bound;
  me.bound_env = env;
  me.phase = phase;
  ++me.phases;
}

void World::BeginTurn(int a, Ms from) {
  ActorInfo& me = info_[a];
  me.turn = ++turns_;
  me.turn_from = from;
  me.turn_env = EnvMs(a);
}

// Ended at at, which may lie before now when the holder looks only now:
// what the environment took from it meanwhile counts from the honour's start.
// Its next step follows at once, unless a "3" is on: then its processing.
void World::EndHonour(int a, Ms at) {
  const ActorInfo& me = info_[a];
  SetDoing(a, Doing::kHonourAfter, at, "its next step after the honour",
           at < live() ? me.bound_env : EnvMs(a));
}

void World::OnHolderStep(int a) {
  ActorInfo& me = info_[a];
  Advance(a);
  if (me.doing != Doing::kHonourAfter) return;
  // Its processing counts watched time too.
  const bool processing =
      code_.value == "3" && (!me.honour_three || live() < me.bound + (EnvMs(a) - me.bound_env));
  if (!processing) BeginOwnTurn(a, live());
}

// Its own turn, after the honour and the processing after it: its read and
// decision.
void World::BeginOwnTurn(int a, Ms from) {
  ActorInfo& me = info_[a];
  me.honour_ms += from - me.acquired_at - std::min(from - me.acquired_at, EnvMs(a) - me.honour_env);
  BeginTurn(a, from);
  SetDoing(a, Doing::kDecision, from + kReadmeShortHold, "its read and decision");
}

// The honour's wait counts the time its holder watched: a suspension of the
// holder puts its end off by as long.
void World::Advance(int a) {
  ActorInfo& me = info_[a];
  if (me.hold != Hold::kHolding) return;
  if (me.doing == Doing::kHonour && live() >= me.bound + (EnvMs(a) - me.bound_env))
    EndHonour(a, live());
}

// Whether the code, at value, ends what the holder waits on.
bool World::EndsWait(const ActorInfo& me, const std::optional<std::string>& value) const {
  switch (me.doing) {
    case Doing::kHonour:
    case Doing::kAnswer:
    case Doing::kTakeUp:
      return value != "1";
    case Doing::kProcessing:
      return value != "3";
    case Doing::kHonourAfter:
      return me.honour_three && value != "3";
    default:
      return false;
  }
}

// The state code changed while h holds the lock: the wait it ends is over
// from now, once the holder sees it at its next read (a change that is gone
// again by then, the holder could not see).
void World::OnHolderCodeChange(int h) {
  ActorInfo& me = info_[h];
  Advance(h);
  if (!EndsWait(me, code_.value))
    me.exit_from = kNever;
  else if (me.exit_from == kNever)
    me.exit_from = live();
}

// What the holder reads ends its wait, from when the code changed; the
// first "3" it sees after its wait for a "1" is the processing the README
// gives it 5 s for.
void World::OnHolderRead(int a, const std::string& value) {
  ActorInfo& me = info_[a];
  Advance(a);
  const Ms t = live();
  const bool three = value == "3";
  if (EndsWait(me, value)) {
    const Ms from = std::min(t, me.exit_from);
    switch (me.doing) {
      case Doing::kHonour:
        EndHonour(a, from);
        break;
      case Doing::kHonourAfter:
        me.bound = std::min(me.bound, from);
        break;
      case Doing::kAnswer:
      case Doing::kTakeUp:
        if (!three && me.bound > from) {
          me.bound = from;
          me.phase = "its release once the code left \"1\"";
        }
        break;
      case Doing::kProcessing:
        if (me.bound > from) {
          me.bound = from;
          me.phase = "its release once the code left \"3\"";
        }
        break;
      default:
        break;
    }
  }
  if (!three) return;
  switch (me.doing) {
    case Doing::kHonourAfter:
      if (!me.honour_three) {
        me.honour_three = true;
        me.honour_three_at = t;
        SetDoing(a, Doing::kHonourAfter, t + kReadmeProcessing,
                 "its killed predecessor's processing");
      }
      break;
    case Doing::kAnswer:
    case Doing::kTakeUp:
      SetDoing(a, Doing::kProcessing, t + kReadmeProcessing, "the processing");
      break;
    default:
      break;
  }
}

// A deletion's first step after its decision: its copy, or the deletion.
void World::OnHolderAction(int a) {
  ActorInfo& me = info_[a];
  if (role(a) != Role::kUtility || me.hold != Hold::kHolding) return;
  OnDecision(a);
  if (me.doing == Doing::kDecision)
    SetDoing(a, Doing::kDeletion, live() + kReadmeDeletion, "the deletion");
}

void World::CheckHolder(int a) {
  Advance(a);
  const ActorInfo& me = info_[a];
  const Ms t = live();
  const Ms env = EnvMs(a);
  const Ms tolerance = Tolerance();
  const Cause hung = Cause::Of(Exception::kHungHolder, a, me.turn);
  if (t > me.bound + tolerance) {
    const bool covered = t - me.bound - tolerance <= env - me.bound_env;
    CheckOnce(a, "overrun", covered ? hung : Cause{},
              "kept its turn " + Seconds(t - me.bound) + " past " + me.phase + " (README: until " +
                  Seconds(me.bound) + ")",
              me.phases);
  }
  const bool processing =
      me.doing == Doing::kProcessing || (me.doing == Doing::kHonourAfter && me.honour_three);
  if (processing && me.three_seen && code_.seq == me.three_seq && code_.value == "3" &&
      t > me.three_seen_at + kReadmeProcessing + tolerance) {
    const bool covered = t - me.three_seen_at - kReadmeProcessing - tolerance <= env - me.three_env;
    CheckOnce(a, "processing-bound", covered ? hung : Cause{},
              "kept its turn " + Seconds(t - me.three_seen_at) +
                  " after the first \"3\" it saw, with that \"3\" still on",
              me.three_seq);
  }
  if (t > me.turn_from + kReadmeLongestTurn + tolerance) {
    const bool covered = t - me.turn_from - kReadmeLongestTurn - tolerance <= env - me.turn_env;
    CheckOnce(a, "long-turn", covered ? hung : Cause{},
              "kept one turn for " + Seconds(t - me.turn_from) + ": longer than the longest turn",
              me.turn);
  }
}

// A holder that took over from a killed one goes to its own decision only
// once the killed one's "1" has left or its time has passed.
void World::CheckHonoured(int a) {
  ActorInfo& me = info_[a];
  if (!me.honour_due || me.honour_checked) return;
  me.honour_checked = true;
  if (code_.seq == me.claim_seq && code_.value == "1" && live() + kSlice < me.claim_owed)
    Check(a, "ended-pending",
          me.claim_lost ? Cause::Of(Exception::kBoardKeyDeleted, me.claim_holder) : Cause{},
          "went to its own decision " + Seconds(me.claim_owed - live()) +
              " before the time owed to " + NameOf(me.claim_holder) +
              ", killed in its turn, with its \"1\" still pending");
}

// The first thing a holder does with what it read: a box, a write, a
// deletion, a start. After an honour, its own turn begins with it.
void World::OnDecision(int a) {
  ActorInfo& me = info_[a];
  if (!me.decision_pending) return;
  me.decision_pending = false;
  if (me.hold == Hold::kHolding) {
    Advance(a);
    CheckHonoured(a);
    if (me.doing == Doing::kHonour || me.doing == Doing::kHonourAfter) BeginOwnTurn(a, live());
  }
  for (const Verdict& v : me.verdicts) {
    if (v.cause && Live(v.cause)) {
      if (v.check) Excused(v.cause, v.check);
      if (!me.decision_cause) me.decision_cause = v.cause.Within(Scope::kHold, a, me.holds);
    } else if (v.check) {
      Violation(a, v.check, v.message);
      me.decision_cause = Cause::AfterViolation();
    }
  }
  me.verdicts.clear();
}

}  // namespace drvn::sim
