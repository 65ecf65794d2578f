// The world's set-up from its scenario, the actors' steps and the faults
// that strike at them, and the main application's instances.
#include "tests/sim/world.h"

#include <algorithm>
#include <utility>

#include "common/launch_record.h"
#include "tests/sim/actors.h"
#include "tests/sim/sim_platform.h"
#include "tests/support/registry_values.h"

namespace drvn::sim {
namespace {

// Long enough for every bound the README names, many times over.
constexpr Ms kRunLimit = 2 * 3600 * 1000;

}  // namespace

World::World(const Scenario& scenario, bool tracing)
    : scenario_(scenario),
      tracing_(tracing),
      sched_(scenario.seed ^ 0x6A09E667F3BCC908ull, scenario.switch_chance),
      env_(scenario.seed * 0x9E3779B97F4A7C15ull + 0xB7E151628AED2A6Bull) {
  sched_.on_end = [this](int a) { OnEnd(a); };
  sched_.settled = [this] { return Settled(); };
  dirs_.insert(kLocalAppData);
  scanner_tries_left_ = scenario.scanner_tries;

  // The record as the scenario finds it, with an earlier request in it.
  if (scenario.record != InitialRecord::kNoNode) {
    store_.CreateKey(kKeyPath);
    store_.SetString(kKeyPath, kExecNoValue, "1");
    store_.SetString(kKeyPath, kUrlValue, kOldUrl);
    store_.SetString(kKeyPath, kCacheNameValue, kOldCache);
  }
  switch (scenario.record) {
    case InitialRecord::kNoNode:
    case InitialRecord::kNoCode:
      break;
    case InitialRecord::kEnded:
      store_.SetString(kKeyPath, kStateValue, "1");
      break;
    case InitialRecord::kResident:
      store_.SetString(kKeyPath, kStateValue, "2");
      break;
    case InitialRecord::kRunning:
      store_.SetString(kKeyPath, kStateValue, "3");
      break;
    case InitialRecord::kReleasing:
      store_.SetString(kKeyPath, kStateValue, "4");
      break;
    case InitialRecord::kGarbage:
      store_.SetString(kKeyPath, kStateValue, "x9");
      break;
    case InitialRecord::kNotObtained:
      store_.SetString(kKeyPath, kStateValue, "0");
      break;
    case InitialRecord::kNumber:
      store_.SetRaw(kKeyPath, kStateValue, test::kRegDword, std::string("\x02\0\0\0", 4));
      break;
  }
  code_.value = StoredCode();

  // The board as an earlier program of the session left it, and what is
  // owed to a holder killed just before the run.
  switch (scenario.board) {
    case InitialBoard::kNone:
      break;
    case InitialBoard::kReleased:
      board_.written = true;
      board_.value = LockBoard{scenario.board_turn, 0};
      break;
    case InitialBoard::kLiveClaim:
      board_.written = true;
      board_.value = LockBoard{scenario.board_turn, scenario.board_claim_ms};
      claim_ = Claim{true, -1, scenario.board_claim_ms, scenario.board_claim_ms};
      break;
    case InitialBoard::kDamaged:
      // No holder could have written it: nothing is owed.
      board_.written = true;
      board_.value = LockBoard{scenario.board_turn, 1000000000000ull};
      break;
    case InitialBoard::kOtherBoot:
      // Nor one of another boot, whatever its end says on our clock.
      board_.written = true;
      board_.value = LockBoard{scenario.board_turn, scenario.board_claim_ms};
      board_.other_boot = board_.lasting = true;
      board_.lasting_stays = scenario.lasting_key_stays;
      break;
  }
  if (scenario.key_deletion_ms != kNever)
    sched_.AddTimer(scenario.key_deletion_ms, [this] { DeleteBoardKey(); });
  for (const Pause& pause : scenario.pauses)
    sched_.AddTimer(pause.at_ms, [this, pause] { MachinePause(pause.duration_ms); });

  const int controllers = static_cast<int>(scenario.controllers.size());
  std::vector<int> principals;
  for (int i = 0; i < controllers; ++i) {
    const ControllerPlan& plan = scenario.controllers[i];
    const int id = static_cast<int>(info_.size());
    ActorInfo& in = info_.emplace_back();
    in.role = Role::kController;
    in.name = "c" + std::to_string(i + 1);
    in.started_at = plan.start_ms;
    in.command_line = "\"C:\\Program Files\\Dravenel\\DrvnController.exe\"";
    in.with_request = plan.with_request;
    if (plan.with_request) {
      const std::string k = std::to_string(i + 1);
      in.execno = std::to_string(plan.execno);
      in.url_stored = "h:\\\\dravenel\\r" + k;
      in.cache_name = "c" + k + ".dat";
      in.command_line += " " + in.execno + " h://dravenel/r" + k + " C:\\cache\\c" + k + ".dat";
    }
    sched_.Spawn(in.name, false, plan.start_ms, [this, id] {
      info_[id].started_at = live();
      Guarded(id, [&] { RunControllerActor(*this, id, info_[id].command_line); });
    });
    principals.push_back(id);
  }
  for (size_t i = 0; i < scenario.utilities.size(); ++i) {
    const UtilityPlan& plan = scenario.utilities[i];
    const int id = static_cast<int>(info_.size());
    ActorInfo& in = info_.emplace_back();
    in.role = Role::kUtility;
    in.name = "u" + std::to_string(i + 1);
    in.started_at = plan.start_ms;
    in.utility = &plan;
    in.confirmations.assign(plan.confirmations.begin(), plan.confirmations.end());
    sched_.Spawn(in.name, false, plan.start_ms, [this, id] {
      info_[id].started_at = live();
      Guarded(id, [&] { RunUtilityActor(*this, id, *info_[id].utility); });
    });
    principals.push_back(id);
  }

  for (const FaultPlan& kill : scenario.kills) {
    const int id = principals[kill.target];
    if (kill.at_shell) {
      info_[id].kill_at_shell = true;
    } else if (kill.at_pending) {
      info_[id].kill_at_pending = true;
    } else if (kill.step) {
      info_[id].kill_step = kill.step;
    } else if (kill.announcement) {
      info_[id].kill_announcement = kill.announcement;
    } else {
      sched_.AddTimer(kill.at_ms, [this, id] {
        if (!sched_.done(id)) Kill(id);
      });
    }
  }
  for (const FaultPlan& suspension : scenario.suspensions) {
    if (suspension.in_answer) {
      answer_suspensions_.push_back(suspension);
      continue;
    }
    ActorInfo& in = info_[principals[suspension.target]];
    in.suspend_until_given_up = suspension.until_given_up;
    if (suspension.at_lock) {
      in.suspend_at_lock_ms = suspension.duration_ms;
    } else if (suspension.step) {
      in.suspend_step = suspension.step;
      in.suspend_step_ms = suspension.duration_ms;
    } else if (suspension.announcement) {
      in.suspend_announcement = suspension.announcement;
      in.suspend_announcement_ms = suspension.duration_ms;
    } else {
      in.suspend_from = suspension.at_ms;
      in.suspend_from_ms = suspension.duration_ms;
    }
  }
  if (scenario.lock_refused)
    for (int id : principals) info_[id].refused = true;
  for (const Refusal& refusal : scenario.refusals) {
    ActorInfo& in = info_[principals[refusal.target]];
    in.refused = true;
    in.board_refused = in.board_refused || refusal.board_too;
  }
  for (const ClockJump& jump : scenario.clock_jumps) {
    sched_.AddTimer(jump.at_ms, [this, jump] {
      wall_offset_ms_ += jump.delta_ms;
      Note(-1,
           "the wall clock moves " + std::to_string(jump.delta_ms) + " ms; time awake does not");
    });
  }
  if (scenario.app_resident) SpawnApp(false, "", Cause{}, false);
  if (scenario.external_start_ms != kNever) {
    // The user starts it from its own icon, when it is not running.
    sched_.AddTimer(scenario.external_start_ms, [this] {
      if (AppAlive()) return;
      Note(-1, "the user starts Dravenel.exe by hand");
      SpawnApp(true, "", Cause{}, true);
    });
  }
}

World::~World() = default;

void World::Run() {
  sched_.Run(kRunLimit);
  Finish();
}

std::string World::NameOf(int a) const {
  return a >= 0 ? info_[a].name : std::string("a holder before the run");
}

// --- The main application's instances ---

bool World::AppAlive() const { return !AliveApps().empty(); }

// Once the run is over, an instance stopped with it still counts as running.
bool World::AppRunning(int app) const {
  if (info_[app].role != Role::kApp || info_[app].killed) return false;
  return !sched_.done(app) || (finished_ && sched_.stopped(app));
}

std::vector<int> World::AliveApps() const {
  std::vector<int> alive;
  for (size_t i = 0; i < info_.size(); ++i)
    if (AppRunning(static_cast<int>(i))) alive.push_back(static_cast<int>(i));
  return alive;
}

int World::SpawnApp(bool started, const std::string& tail, Cause origin, bool by_hand) {
  const std::vector<int> others = AliveApps();
  const int id = static_cast<int>(info_.size());
  ActorInfo& in = info_.emplace_back();
  in.role = Role::kApp;
  in.name = "app" + std::to_string(++apps_);
  in.started_at = live();
  in.by_hand = by_hand;
  in.second_copy = !others.empty();
  // An instance started by hand takes no turn: it may answer in the place of
  // one that a controller starts, or take up a request handed over, while
  // that start or handover is on; nothing else is let off by it.
  if (by_hand) {
    const int window = [&] {
      for (size_t w = 0; w < windows_.size(); ++w)
        if (WindowOpen(windows_[w])) return static_cast<int>(w);
      return -1;
    }();
    if (window >= 0 || (code_.pending && live() - code_.pending_since < kReadmeTakeUp))
      origin = Cause::Of(Exception::kStartedByHand, id);
  }
  // One that runs beside it does so because of it, for as long as that lasts.
  for (int other : others)
    if (!origin && info_[other].by_hand && Live(info_[other].origin)) origin = info_[other].origin;
  // It lasts through the instance's own start-up: its answer, and the
  // processing of the request it was started with.
  in.origin = origin ? origin.Within(Scope::kStartUp, id) : Cause{};
  sched_.Spawn(in.name, true, now(), [this, id, started, tail] {
    Guarded(id, [&] { RunApplication(*this, id, started, tail); });
  });
  Note(id, started ? "starts with \"" + tail + "\"" : std::string("is resident"));
  if (env_.Chance(scenario_.crash_chance)) {
    sched_.AddTimer(now() + env_.Range(0, scenario_.crash_within_ms), [this, id] {
      if (!sched_.done(id)) Kill(id);
    });
  }
  return id;
}

World::AppTraits World::DrawAppTraits(bool started) {
  AppTraits traits;
  traits.poll_ms = env_.Range(scenario_.poll_min_ms, scenario_.poll_max_ms);
  traits.answer_ms = env_.Range(scenario_.answer_min_ms, scenario_.answer_max_ms);
  traits.run_ms = env_.Range(0, 60000);
  traits.non_resident = started && env_.Chance(scenario_.non_resident_chance);
  return traits;
}

Ms World::DrawProcessing() {
  return env_.Range(scenario_.processing_min_ms, scenario_.processing_max_ms);
}

// --- Steps, faults ---

void World::Alive(int a) {
  if (sched_.stopped(a)) throw Stopped{};
}

bool World::StepNoThrow(int a) {
  if (sched_.stopped(a)) return false;
  ActorInfo& me = info_[a];
  ++me.steps;
  if (me.kill_step && me.steps == me.kill_step) {
    Kill(a);
    return false;
  }
  if (me.suspend_step && me.steps == me.suspend_step) Suspend(a, me.suspend_step_ms);
  if (me.suspend_from != kNever && now() >= me.suspend_from) {
    me.suspend_from = kNever;
    Suspend(a, me.suspend_from_ms);
  }
  if (!answer_suspensions_.empty() && me.hold == Hold::kHolding && me.doing == Doing::kAnswer &&
      live() >= me.turn_from + answer_suspensions_.front().at_ms) {
    const FaultPlan plan = answer_suspensions_.front();
    answer_suspensions_.pop_front();
    me.suspend_until_given_up = plan.until_given_up;
    Suspend(a, plan.duration_ms);
  }
  if (sched_.stopped(a)) return false;
  sched_.Yield();
  if (sched_.stopped(a)) return false;
  if (principal(a) && me.hold == Hold::kHolding) {
    OnHolderStep(a);
    CheckHolder(a);
  }
  return true;
}

void World::Step(int a) {
  if (!StepNoThrow(a)) throw Stopped{};
}

void World::RecordStep(int a) { RecordStep(a, Access::kRecord); }

void World::RegistryCall(int a) {
  RecordStep(a, Access::kRecord);
  CallTime(a);
  Alive(a);
}

void World::RecordStep(int a, Access access) {
  Alive(a);
  if (principal(a)) OnLeft(a, access);
  Step(a);
}

// Live ms: a pause of the whole machine takes nothing from one actor.
Ms World::EnvMs(int a) const {
  const ActorInfo& me = info_[a];
  return me.env_ms + (me.env_since != kNever && live() > me.env_since ? live() - me.env_since : 0);
}

// A suspension's on the awake clock; a shell call's past its 60 s is live
// (a pause of the machine in the call is no hang of the shell's).
Ms World::EnvAwake(int a) const {
  const ActorInfo& me = info_[a];
  if (me.env_awake_since != kNever)
    return me.env_awake_ms + (now() > me.env_awake_since ? now() - me.env_awake_since : 0);
  return me.env_awake_ms +
         (me.env_since != kNever && live() > me.env_since ? live() - me.env_since : 0);
}

// Raises nothing: a board's write takes it too, also from destructors.
void World::CallTime(int a) {
  if (!scenario_.registry_call_max_ms || sched_.stopped(a)) return;
  sched_.BlockUntil(now() +
                    env_.Range(scenario_.registry_call_min_ms, scenario_.registry_call_max_ms));
}

// Nothing runs, and every awake clock moves on: the programs see it as a
// gap between two looks at their clocks, which they do not count when it is
// longer than 2 s (the scenario draws none close to that).
void World::MachinePause(Ms duration_ms) {
  Note(-1, "the whole machine pauses for " + Seconds(duration_ms));
  const bool unwatched = duration_ms >= kReadmeUnwatchedGap;
  sched_.Pause(duration_ms);
  if (unwatched) unwatched_pauses_ms_ += duration_ms;
  for (size_t i = 0; i < info_.size(); ++i) {
    ActorInfo& me = info_[i];
    if (!principal(static_cast<int>(i)) || sched_.done(static_cast<int>(i))) continue;
    if (me.hold == Hold::kWaiting) {
      if (unwatched) {
        me.unwatched_ms += duration_ms;
        me.gap_unwatched = true;
      }
      if (duration_ms + 2 * kSlice > kReadmeUnwatchedGap) {
        me.unwatched_lenient_ms += duration_ms + 2 * kSlice;
        me.gap_maybe_unwatched = true;
      }
    }
    if (me.hold == Hold::kHolding && me.doing == Doing::kShellCall && unwatched)
      me.paused_in_call = true;
  }
}

void World::Suspend(int a, Ms duration_ms) {
  ActorInfo& me = info_[a];
  Note(a, "is suspended for " + Seconds(duration_ms));
  const bool waiting = me.hold == Hold::kWaiting;
  const Ms from = live();
  me.env_since = from;
  me.env_awake_since = now();
  me.suspended_until_given_up = me.suspend_until_given_up;
  sched_.BlockUntil(now() + duration_ms);
  me.suspended_until_given_up = false;
  const Ms lasted = live() - from;
  me.env_since = kNever;
  me.env_ms += lasted;
  me.env_awake_ms += now() - me.env_awake_since;
  me.env_awake_since = kNever;
  me.suspended_ms += lasted;
  if (!waiting) return;
  me.suspended_in_wait_ms += lasted;
  // A gap this long between two looks is one the waiter cannot have watched;
  // a shorter one (with the slice around it) may count as watched or not.
  // The waiter counts anew from its next look at the clock.
  if (lasted >= kReadmeUnwatchedGap) {
    me.unwatched_ms += lasted;
    me.gap_unwatched = true;
  }
  if (lasted + 2 * kSlice > kReadmeUnwatchedGap) {
    me.unwatched_lenient_ms += lasted + 2 * kSlice;
    me.gap_maybe_unwatched = true;
  }
}

void World::Kill(int a) {
  ActorInfo& me = info_[a];
  if (me.killed || sched_.done(a)) return;
  me.killed = true;
  sched_.Stop(a);
  if (!principal(a)) {
    Note(a, "crashes");
    return;
  }
  Note(a, "is killed");
  if (me.hold == Hold::kHolding) {
    // The rest of what it was doing is owed to the next holder.
    Advance(a);
    // Owed: its bound, as far as it had announced it (an action of it whose
    // announcement follows, such as the shell's return, is not yet seen).
    // It may be honoured as far as it announced.
    const Ms announced = AnnouncedLive(me.announced_until);
    const Ms owed = std::min(me.bound, announced);
    claim_ = Claim{true, a, owed, std::max(owed, announced), me.announcement_lost};
    Note(a, std::string("leaves ") + me.phase + " until " + Seconds(owed) + " to the next holder");
  }
  if (lock_.owner == a) {
    // Its announcement stays on the board for the next holder.
    lock_.owner = -1;
    GrantNext(true);
  }
  std::erase(lock_.waiters, a);
  for (StartWindow& w : windows_) {
    if (w.owner != a || w.closed) continue;
    if (w.created == kNever) {
      w.closed = true;  // killed in the shell's call: nothing was made
    } else if (!me.shell_returned ||
               (me.doing == Doing::kAnswer && AnnouncedLive(me.announced_until) < me.bound)) {
      // Killed in the shell's call, or right after its return before it
      // announced its fresh turn: the call's 60 s cover the start.
      w.closes = std::min(w.closes, w.shell_called + kReadmeStartAnswer);
      w.killed_in_shell = true;
    } else {
      // The README's bound for what it was doing is all that covers the
      // start now.
      w.closes = std::min(w.closes, me.bound);
    }
  }
  if (lock_.open.erase(a) && lock_.open.empty()) {
    if (lock_.abandoned) Note(a, "its lock goes with its last handle; the board stays");
    DestroyLock();
  }
  me.env_since = kNever;
  me.hold = Hold::kNone;
}

template <typename Body>
void World::Guarded(int a, Body body) {
  try {
    body();
  } catch (const Stopped&) {
    throw;
  } catch (const std::exception& e) {
    Raised(a, e.what());
  } catch (...) {
    Raised(a, "an unknown error");
  }
}

void World::Raised(int a, const std::string& what) {
  Violation(a, "raised", "let an error out: " + what);
}

// --- Ends ---

void World::OnEnd(int a) {
  ActorInfo& me = info_[a];
  if (!principal(a) || me.killed || sched_.stopped(a)) return;
  Note(a, "ends");
  OnLeft(a, Access::kUser);
  if (me.hold == Hold::kHolding || me.hold == Hold::kWaiting || lock_.open.count(a)) {
    Violation(a, "ended-holding", "ended with the lock still held or open");
    if (lock_.owner == a) {
      lock_.owner = -1;
      GrantNext(true);
    }
    std::erase(lock_.waiters, a);
    if (lock_.open.erase(a) && lock_.open.empty()) DestroyLock();
  }
  if (me.role == Role::kController) CheckRunBound(a);
}

}  // namespace drvn::sim
