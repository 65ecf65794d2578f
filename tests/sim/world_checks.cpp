// Violations and the exceptions that let checks off, and the checks made
// when a run ends: lost requests, the burst promise, a controller's run.
#include <algorithm>

#include "controller/messages.h"
#include "tests/sim/world.h"
#include "tests/sim/world_text.h"

namespace drvn::sim {

void World::Violation(int a, const char* kind, const std::string& message) {
  const std::string who = a >= 0 ? info_[a].name : std::string("run");
  if (!violation_keys_.insert(std::string(kind) + "/" + who).second) return;
  violations_.push_back("[" + std::string(kind) + "] at " + Seconds(now()) + ", " + who + " " +
                        message);
  Note(a, "VIOLATION [" + std::string(kind) + "] " + message);
}

bool World::Live(const Cause& cause) const {
  if (cause.follows_violation) return true;
  const int id = cause.scope_id;
  switch (cause.scope) {
    case Scope::kNone:
      return true;
    case Scope::kHold:
      return info_[id].hold == Hold::kHolding && info_[id].holds == cause.scope_seq;
    case Scope::kUnlocked:
      return (info_[id].hold == Hold::kUnlocked || info_[id].hold == Hold::kLeft) &&
             static_cast<std::uint64_t>(info_[id].cycles) == cause.scope_seq;
    case Scope::kWindow:
      return WindowOpen(windows_[id]);
    case Scope::kStartUp:
      return !info_[id].started_up && !info_[id].killed;
    case Scope::kBeside:
      return AppRunning(id) && AliveApps().size() > 1;
    case Scope::kCode:
      return code_.seq == cause.scope_seq;
    case Scope::kPending:
      return code_.pending && code_.pending_seq == cause.scope_seq;
  }
  return false;
}

Cause World::Carry(const Cause& cause, Scope scope, int id, std::uint64_t seq) const {
  if (!cause || !Live(cause)) return Cause{};
  return cause.Within(scope, id, seq);
}

void World::Check(int a, const char* kind, const Cause& cause, const std::string& message) {
  if (cause && Live(cause))
    Excused(cause, kind);
  else
    Violation(a, kind, message);
}

void World::CheckOnce(int a, const char* kind, const Cause& cause, const std::string& message,
                      std::uint64_t instance) {
  if (cause && Live(cause)) {
    if (excused_keys_
            .insert(std::string(kind) + "/" + std::to_string(a) + "/" + std::to_string(instance))
            .second)
      Excused(cause, kind);
  } else {
    Violation(a, kind, message);
  }
}

void World::Excused(const Cause& cause, const char* kind) {
  if (cause.follows_violation) return;
  ++excused_[static_cast<int>(cause.exception)][kind];
  Note(cause.actor, std::string("[") + kind +
                        "] let off: " + kExceptions[static_cast<int>(cause.exception)].name);
}

// The README's own account of a controller's run: its waits (bounded on
// their own), then in each turn its read and decision, and in one of them at
// most a start's turn after the shell's call. A turn longer than the read
// and decision is the exception of a run that lasts its turn.
void World::CheckRunBound(int a) {
  const ActorInfo& me = info_[a];
  const Ms outside = me.box_ms + me.shell_ms + me.honour_ms + me.wait_ms +
                     (me.suspended_ms - me.suspended_in_wait_ms);
  const Ms in_turns = live() - me.started_at - std::min(live() - me.started_at, outside);
  const Ms decisions = static_cast<Ms>(me.cycles) * (kReadmeShortHold + kSlice);
  if (in_turns > decisions + kReadmeStartAnswer + kReadmeProcessing)
    Violation(a, "run-bound",
              "spent " + Seconds(in_turns) + " in its turns, more than the README allows");
  else if (in_turns > decisions)
    Excused(Cause::Of(Exception::kRunLasts, a), "run-bound");
}

// No request lost silently: each controller with a request ends with a box,
// or its request taken up or passed to a start. The run ends only once every
// request handed over is settled (taken up, or its take-up late).
void World::CheckLost() {
  for (size_t i = 0; i < info_.size(); ++i) {
    const int c = static_cast<int>(i);
    const ActorInfo& me = info_[i];
    if (me.role != Role::kController || !me.with_request || !me.boxes.empty()) continue;
    if (me.taken_up || me.shell_created || me.shell_failed) continue;
    Cause cause;
    std::string message;
    if (me.killed && !me.handed_over) {
      cause = Cause::Of(Exception::kKilledBeforeHandover, c);
      message = "was killed before it handed its request over";
    } else if (me.fate_known) {
      cause = me.fate_cause;
      message = me.fate;
    } else if (me.handed_over) {
      const Ms age = live() - me.handed_at;
      cause = RequestLostCause(c, -1, age);
      message =
          "ended with its request still pending, " + Seconds(age) + " after it was handed over";
    } else {
      message = "ended without a box, its request neither taken up nor passed to a start";
    }
    // A hung holder's exception lets off the loss of its own request, and
    // of the requests of the waiters that gave up on it in that turn and
    // went on together.
    if (cause.exception == Exception::kHungHolder && cause.actor != c &&
        !(me.unlocked.exception == Exception::kHungHolder && me.unlocked.actor == cause.actor &&
          me.unlocked.turn == cause.turn)) {
      message += " (let off only for the requests of " + NameOf(cause.actor) +
                 ", which hung, and of its waiters)";
      cause = Cause{};
    }
    Check(c, "lost", cause, message);
  }
}

// A burst with no faults at all: the application started at most once, and
// no box but the parameter box of a plain start and the busy box of a
// waiter still queued at two minutes.
void World::CheckBurst() {
  if (!scenario_.CleanBurst()) return;
  if (shell_calls_ > 1)
    Violation(-1, "burst", "started Dravenel.exe " + std::to_string(shell_calls_) + " times");
  for (size_t i = 0; i < info_.size(); ++i) {
    const ActorInfo& c = info_[i];
    if (c.role != Role::kController) continue;
    for (const std::string& box : c.boxes) {
      if (box == kMsgParametersInvalid && !c.with_request) continue;
      if (box == kMsgAlreadyRunning && c.gave_up) {
        Excused(Cause::Of(Exception::kBusyBurst, static_cast<int>(i)), "burst");
        continue;
      }
      Violation(static_cast<int>(i), "burst",
                std::string("showed the box \"") + BoxLabel(box) + "\"");
    }
  }
}

bool World::Settled() const {
  if (code_.pending && live() - code_.pending_since < kReadmeTakeUp && AppAlive()) return false;
  return true;
}

void World::Finish() {
  if (sched_.cut_at_limit()) Violation(-1, "no-end", "was still going after two hours");
  if (sched_.stuck()) Violation(-1, "stuck", "stopped with actors left that nothing would wake");
  if (sched_.cut_at_limit() || sched_.stuck()) return;
  finished_ = true;
  CheckLost();
  CheckBurst();
}

}  // namespace drvn::sim
