#include "tests/sim/world.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "common/launch_record.h"
#include "controller/messages.h"
#include "tests/sim/actors.h"
#include "tests/sim/sim_platform.h"
#include "tests/support/registry_values.h"
#include "utility/messages.h"

namespace drvn::sim {
namespace {

// Long enough for every bound the README names, many times over.
constexpr Ms kRunLimit = 2 * 3600 * 1000;
// How far past its bound a wait for the take-up or the answer may notice
// that the bound has passed: one look of its poll.
constexpr Ms kPendingPoll = 20;

constexpr char kOldUrl[] = "h:\\\\old\\request";
constexpr char kOldCache[] = "old.dat";

std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool SameName(const std::string& a, const std::string& b) { return Folded(a) == Folded(b); }

bool IsStateText(const std::optional<std::string>& text) {
  return text && (*text == "1" || *text == "2" || *text == "3" || *text == "4");
}

std::string Seconds(Ms ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

std::string Quoted(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("nothing");
}

const char* BoxLabel(const std::string& text) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {kMsgProgramMissing, "program missing"},
      {kMsgAlreadyRunning, "already running"},
      {kMsgReleasing, "releasing"},
      {kMsgControlDataInvalid, "invalid control data"},
      {kMsgControlException, "exception"},
      {kMsgHandoverFailed, "handover failed"},
      {kMsgParametersInvalid, "parameters invalid"},
      {kMsgReleaseConfirm, "confirm release"},
      {kMsgReleased, "released"},
      {kMsgReleaseFailed, "release failed"},
      {kMsgAlreadyReleased, "already released"},
      {kMsgRunningNoRelease, "running, not released"},
      {kMsgAlreadyReleasing, "already releasing"},
      {kMsgControlDataResetting, "invalid data, resetting"},
      {kMsgReleaseError, "release error"},
      {kMsgResetConfirm, "confirm reset"},
      {kMsgResetDone, "reset done"},
      {kMsgResetFailed, "reset failed"},
      {kMsgResetError, "reset error"},
      {kMsgDeleteConfirm, "confirm deletion"},
      {kMsgForceDeleteConfirm, "confirm forced deletion"},
      {kMsgDeleted, "deleted"},
      {kMsgDeleteFailed, "deletion failed"},
      {kMsgNotEnded, "not ended"},
      {kMsgInvalidControlData, "invalid control data"},
      {kMsgDeleteError, "deletion error"},
      {kMsgControlDataNotObtained, "control data not obtained"},
      {kMsgNoControlData, "no control data"},
      {kMsgKeyOpenFailed, "key open failed"},
      {kMsgNoKey, "no key"},
  };
  for (const auto& [message, label] : kLabels)
    if (text == message) return label;
  return "an unknown box";
}

// Days since 1970-01-01 of a date, and the date of a day (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

ClockTime CivilFromMs(std::int64_t ms) {
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  ClockTime t;
  t.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  return t;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

World::World(const Scenario& scenario, bool tracing)
    : scenario_(scenario),
      tracing_(tracing),
      sched_(scenario.seed ^ 0x6A09E667F3BCC908ull, scenario.switch_chance),
      env_(scenario.seed * 0x9E3779B97F4A7C15ull + 0xB7E151628AED2A6Bull) {
  sched_.on_end = [this](int a) { OnEnd(a); };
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
      Guarded(id, [&] { RunUtilityActor(*this, id, *info_[id].utility); });
    });
    principals.push_back(id);
  }

  for (const FaultPlan& kill : scenario.kills) {
    const int id = principals[kill.target];
    if (kill.step) {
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
    ActorInfo& in = info_[principals[suspension.target]];
    if (suspension.step) {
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
  for (const ClockJump& jump : scenario.clock_jumps) {
    sched_.AddTimer(jump.at_ms, [this, jump] {
      wall_offset_ms_ += jump.delta_ms;
      Note(-1,
           "the wall clock moves " + std::to_string(jump.delta_ms) + " ms; time awake does not");
    });
  }
  if (scenario.app_resident) SpawnApp(false, "");
  if (scenario.external_start_ms != kNever) {
    // The user starts it from its own icon, when it is not running.
    sched_.AddTimer(scenario.external_start_ms, [this] {
      if (AppAlive()) return;
      Note(-1, "the user starts Dravenel.exe by hand");
      SpawnApp(true, "");
    });
  }
}

World::~World() = default;

void World::Run() {
  sched_.Run(kRunLimit);
  Finish();
}

bool World::AppAlive() const {
  for (size_t i = 0; i < info_.size(); ++i)
    if (info_[i].role == Role::kApp && !info_[i].killed && !sched_.done(static_cast<int>(i)))
      return true;
  return false;
}

int World::SpawnApp(bool started, const std::string& tail) {
  if (AppAlive()) two_apps_ = true;
  const int id = static_cast<int>(info_.size());
  ActorInfo& in = info_.emplace_back();
  in.role = Role::kApp;
  in.name = "app" + std::to_string(++apps_);
  in.started_at = now();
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

World::AppTraits World::DrawAppTraits(int a, bool started) {
  AppTraits traits;
  traits.poll_ms = env_.Range(scenario_.poll_min_ms, scenario_.poll_max_ms);
  traits.answer_ms = env_.Range(scenario_.answer_min_ms, scenario_.answer_max_ms);
  traits.run_ms = env_.Range(0, 60000);
  traits.non_resident = started && env_.Chance(scenario_.non_resident_chance);
  info_[a].non_resident = traits.non_resident;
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
  if (sched_.stopped(a)) return false;
  sched_.Yield();
  return !sched_.stopped(a);
}

void World::Step(int a) {
  if (!StepNoThrow(a)) throw Stopped{};
}

void World::RecordStep(int a) {
  Alive(a);
  const ActorInfo& me = info_[a];
  if (principal(a) && me.hold == Hold::kWaiting && me.timed_out) OnWentOn(a);
  Step(a);
}

void World::Suspend(int a, Ms duration_ms) {
  ActorInfo& me = info_[a];
  Note(a, "is suspended for " + Seconds(duration_ms));
  if (me.hold == Hold::kHolding) me.hung_this_hold = true;
  if (me.hold == Hold::kWaiting) me.suspended_in_wait = true;
  me.suspended_ms += duration_ms;
  sched_.BlockUntil(now() + duration_ms);
}

void World::Kill(int a) {
  ActorInfo& me = info_[a];
  if (me.killed || sched_.done(a)) return;
  me.killed = true;
  sched_.Stop(a);
  if (!principal(a)) {
    Note(a, "crashes");
    crashed_ = true;
    return;
  }
  Note(a, "is killed");
  killed_any_ = true;
  if (lock_.owner == a) {
    lock_.owner = -1;
    lock_.last_owner = a;
    lock_.last_owner_hung = Hung(a);
    lock_.last_owner_deadline = me.phase_deadline;
    GrantNext(true);
  }
  std::erase(lock_.waiters, a);
  if (me.fields_written > 0 && !me.pending_written) torn_ = true;
  for (StartWindow& w : windows_) {
    if (w.owner != a || w.closed) continue;
    if (w.returned == kNever)
      w.closed = true;  // killed in the shell's call: nothing was started
    else
      w.closes = std::min(w.closes, me.phase_deadline);
  }
  if (lock_.open.erase(a) && lock_.open.empty()) {
    if (lock_.abandoned) {
      // Nobody had it open: the ended holders' times are honoured by no one.
      vanished_ = true;
      Note(a, "its abandoned lock goes with its last handle: nobody else had it open");
      for (StartWindow& w : windows_)
        if (!w.closed && info_[w.owner].killed) w.closes = std::min(w.closes, now());
      if (code_.pending && info_[code_.pending_owner].killed) code_.pending_orphaned = true;
    }
    DestroyLock();
  }
  me.in_shell_since = kNever;
  me.hold = Hold::kNone;
}

bool World::Hung(int a) const {
  const ActorInfo& h = info_[a];
  if (h.hung_this_hold) return true;
  return h.in_shell_since != kNever && now() - h.in_shell_since >= kReadmeStartAnswer;
}

void World::Violation(int a, const char* kind, const std::string& message) {
  const std::string who = a >= 0 ? info_[a].name : std::string("run");
  if (!violation_keys_.insert(std::string(kind) + "/" + who).second) return;
  violations_.push_back("[" + std::string(kind) + "] at " + Seconds(now()) + ", " + who + " " +
                        message);
  Note(a, "VIOLATION [" + std::string(kind) + "] " + message);
}

void World::Raised(int a, const std::string& what) {
  Violation(a, "raised", "let an error out: " + what);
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

void World::Note(int a, const std::string& text) {
  if (!tracing_) return;
  auto last = last_line_.find(a);
  if (last != last_line_.end() && trace_[last->second].text == text) {
    TraceLine& line = trace_[last->second];
    ++line.repeats;
    line.until = now();
    return;
  }
  last_line_[a] = trace_.size();
  trace_.push_back(TraceLine{now(), now(), a, text, 1});
}

std::string World::Trace() const {
  std::string out;
  for (const TraceLine& line : trace_) {
    char head[64];
    std::snprintf(head, sizeof(head), "%12s  %-6s ", Seconds(line.at).c_str(),
                  line.actor >= 0 ? info_[line.actor].name.c_str() : "world");
    out += head + line.text;
    if (line.repeats > 1)
      out += "  (x" + std::to_string(line.repeats) + ", until " + Seconds(line.until) + ")";
    out += "\n";
  }
  return out;
}

// --- The lock and its board ---

void World::CreateLock() {
  lock_.exists = true;
  lock_.owner = -1;
  lock_.abandoned = false;
  lock_.board = LockBoard{};
}

void World::DestroyLock() {
  lock_.exists = false;
  lock_.owner = -1;
  lock_.abandoned = false;
  lock_.waiters.clear();
  lock_.board = LockBoard{};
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
  if (me.hold == Hold::kNone) {
    me.hold = Hold::kWaiting;
    me.wait_began = now();
    me.wait_suspended_base = me.suspended_ms;
    me.timed_out = false;
    me.suspended_in_wait = false;
    me.turn_known = false;
    me.seen_turn_at = now();
    ++me.cycles;
  } else if (me.hold == Hold::kWaiting) {
    if (me.timed_out) CheckStillWaiting(a);
  } else {
    Violation(a, "lock", "waited for the lock while holding it or after going on without it");
  }
  Step(a);
  if (!lock_.open.count(a)) {
    if (!lock_.exists) CreateLock();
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
      Note(a, "lock: timed out");
      return LockWait::kTimedOut;
    }
    result = me.granted;
  }
  OnAcquired(a, result);
  return result;
}

void World::OnAcquired(int a, LockWait result) {
  ActorInfo& me = info_[a];
  me.hold = Hold::kHolding;
  const Ms waited = now() - me.wait_began - (me.suspended_ms - me.wait_suspended_base);
  if (waited > kReadmeLongestWait + kSlice)
    Violation(a, "wait-bound",
              "got the lock after waiting " + Seconds(waited) + ": more than two minutes");
  me.timed_out = false;
  me.take_pending = true;
  me.hung_this_hold = false;
  me.fields_written = 0;
  me.pending_written = me.shell_called = me.shell_returned = false;
  me.last_code_read.clear();
  me.decision_pending = false;
  if (me.reset_after_box) me.reset_turn_taken = true;
  if (result == LockWait::kAbandoned) {
    me.abandoned_wait = true;
    me.abandoned_from = now();
    me.abandoned_suspended_base = me.suspended_ms;
    me.ended_deadline = lock_.board.deadline_ms;
    me.abandoned_code_seq = code_.seq;
    me.phase = "the time its ended holder announced";
    me.phase_deadline = lock_.last_owner_deadline;
    Note(a, "lock: abandoned by " + (lock_.last_owner >= 0 ? info_[lock_.last_owner].name : "?") +
                ", whose time ends at " + Seconds(me.ended_deadline));
  } else {
    // Until it announces its own turn, waiters go by what is on the board.
    me.abandoned_wait = false;
    me.phase = "the time still on the board";
    me.phase_deadline = lock_.board.deadline_ms;
    Note(a, "lock: acquired after " + Seconds(now() - me.wait_began));
  }
}

void World::OnWentOn(int a) {
  ActorInfo& me = info_[a];
  me.hold = Hold::kUnlocked;
  const Ms waited = now() - me.wait_began - (me.suspended_ms - me.wait_suspended_base);
  if (waited > kReadmeLongestWait + kSlice)
    Violation(a, "wait-bound",
              "went on after waiting " + Seconds(waited) + ": more than two minutes");
  const bool owned = lock_.owner >= 0;
  const int holder = owned ? lock_.owner : lock_.last_owner;
  const std::string holder_name = holder >= 0 ? info_[holder].name : "nobody";
  const bool holder_hung = owned ? Hung(holder) : lock_.last_owner_hung;
  if (!holder_hung && !me.suspended_in_wait) {
    Violation(
        a, "unlocked",
        "went on without the lock after " + Seconds(waited) + ", though " + holder_name +
            (owned ? ", which holds it, keeps its time" : ", the last holder, kept its time"));
    return;
  }
  hung_ = true;
  Note(a, "goes on without the lock: " + holder_name + " hung");
  if (me.suspended_in_wait || holder < 0) return;
  Ms deadline = owned ? info_[holder].phase_deadline : lock_.last_owner_deadline;
  deadline = std::min(deadline, me.seen_turn_at + kReadmeLongestTurn);
  const Ms earliest = std::max(deadline, me.seen_turn_at) + kReadmeMargin;
  if (now() < earliest)
    Violation(a, "early-give-up",
              "gave up on hung " + holder_name + " " + Seconds(earliest - now()) +
                  " before its announced time and the 3 s margin had passed");
}

void World::CheckStillWaiting(int a) {
  const ActorInfo& me = info_[a];
  if (me.suspended_in_wait || lock_.owner < 0 || !Hung(lock_.owner)) return;
  const ActorInfo& holder = info_[lock_.owner];
  const Ms deadline = std::min(holder.phase_deadline, me.seen_turn_at + kReadmeLongestTurn);
  const Ms latest = std::max(deadline, me.seen_turn_at) + kReadmeMargin;
  if (now() >= latest)
    Violation(a, "late-give-up",
              "still waits for hung " + holder.name + " " + Seconds(now() - latest) +
                  " after its announced time and the 3 s margin");
}

void World::CheckPhase(int a, const char* when) {
  const ActorInfo& me = info_[a];
  if (me.take_pending && !me.abandoned_wait) return;
  if (Hung(a) || now() <= me.phase_deadline) return;
  Violation(a, "overrun",
            std::string("kept its turn ") + Seconds(now() - me.phase_deadline) + " past " +
                me.phase + " " + when);
}

void World::ReleaseLock(int a) {
  // Called from destructors too: raises nothing; a killed actor's release
  // never happens.
  if (!StepNoThrow(a)) return;
  ActorInfo& me = info_[a];
  if (lock_.owner == a) {
    CheckPhase(a, "when it released the lock");
    lock_.owner = -1;
    lock_.last_owner = a;
    lock_.last_owner_hung = Hung(a);
    lock_.last_owner_deadline = me.phase_deadline;
    GrantNext(false);
    Note(a, "lock: released");
  } else if (me.hold == Hold::kWaiting && me.timed_out) {
    const Ms waited = now() - me.wait_began;
    me.gave_up = true;
    Note(a, "gives up after " + Seconds(waited) + ": the queue kept moving");
    if (waited < kReadmeLongestWait)
      Violation(a, "early-busy",
                "stopped waiting for its turn after " + Seconds(waited) +
                    ", before the two minutes, with every holder in its time");
  }
  if (lock_.open.erase(a) && lock_.open.empty()) DestroyLock();
  me.hold = Hold::kNone;
  me.timed_out = false;
  me.decision_pending = false;
  me.take_pending = false;
  me.abandoned_wait = false;
  if (me.reset_turn_taken) me.reset_after_box = me.reset_turn_taken = false;
}

bool World::ReadBoard(int a, LockBoard& board) {
  Step(a);
  if (!lock_.open.count(a)) return false;
  board = lock_.board;
  ActorInfo& me = info_[a];
  if (me.hold == Hold::kWaiting) {
    if (me.turn_known && board.turn != me.seen_turn) me.seen_turn_at = now();
    me.seen_turn = board.turn;
    me.turn_known = true;
  }
  return true;
}

void World::WriteBoard(int a, const LockBoard& board) {
  Step(a);
  ActorInfo& me = info_[a];
  if (lock_.owner != a) {
    Violation(a, "board", "wrote the board without holding the lock");
    return;
  }
  if (me.take_pending) {
    me.take_pending = false;
    if (me.abandoned_wait) {
      // The ended holder's time, honoured while its "1" is pending.
      me.abandoned_wait = false;
      const Ms waited = now() - me.abandoned_from;
      me.abandoned_ms += waited - (me.suspended_ms - me.abandoned_suspended_base);
      const Ms announced =
          me.ended_deadline > me.abandoned_from ? me.ended_deadline - me.abandoned_from : 0;
      const Ms bound = std::min(announced, kReadmeLongestTurn);
      if (!Hung(a) && waited > bound + kPendingPoll)
        Violation(a, "abandoned-bound",
                  "waited " + Seconds(waited) +
                      " behind an abandoned lock whose holder announced " + Seconds(announced));
      if (!Hung(a) && waited < bound && code_.seq == me.abandoned_code_seq && code_.value == "1")
        Violation(a, "abandoned-pending",
                  "took its turn behind an abandoned lock " + Seconds(bound - waited) +
                      " before the time its ended holder announced, with \"1\" still pending");
    }
    me.phase = "its read and decision";
    me.phase_deadline = now() + kReadmeShortHold;
    me.decision_pending = true;
  } else {
    CheckPhase(a, "when it announced more");
    Ms length = kReadmeShortHold;
    if (me.role == Role::kUtility) {
      me.phase = "the deletion";
      length = kReadmeDeletion;
    } else if (me.last_code_read == "3") {
      me.phase = "the processing";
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
    me.phase_deadline = now() + length;
  }
  lock_.board = board;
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

// --- Time, boxes, the shell, files ---

void World::Sleep(int a, unsigned milliseconds) {
  Step(a);
  sched_.BlockUntil(now() + milliseconds);
  Alive(a);
}

Ms World::Milliseconds(int a) {
  Step(a);
  return now();
}

int World::ShowMessage(int a, const std::string& text, unsigned style) {
  RecordStep(a);
  ActorInfo& me = info_[a];
  if (lock_.owner == a)
    Violation(a, "box-under-lock",
              std::string("showed the box \"") + BoxLabel(text) + "\" holding the lock");
  me.boxes.push_back(text);
  const Ms delay = env_.Range(0, scenario_.box_delay_max_ms);
  Note(a, std::string("box \"") + BoxLabel(text) + "\", open for " + Seconds(delay));
  me.box_from_seq = code_.seq;
  sched_.BlockUntil(now() + delay);
  Alive(a);
  me.box_ms += delay;
  me.box_to_seq = code_.seq;
  if (text == kMsgControlDataInvalid || text == kMsgControlDataResetting) {
    me.reset_after_box = true;
    me.reset_turn_taken = false;
  }
  if (!(style & kMbYesNo)) return kIdOk;
  bool yes = true;
  if (!me.confirmations.empty()) {
    yes = me.confirmations.front();
    me.confirmations.pop_front();
  }
  return yes ? kIdYes : kIdNo;
}

bool World::WindowOpen(const StartWindow& w) const {
  return !w.closed && (w.returned == kNever || now() < w.closes);
}

bool World::ShellOpen(int a, const std::string& path, const std::string& parameters) {
  RecordStep(a);
  ActorInfo& me = info_[a];
  if (!hung_ && me.hold != Hold::kHolding)
    Violation(a, "unlocked", "started Dravenel.exe without holding the lock");
  if (!hung_) {
    for (const StartWindow& w : windows_) {
      if (w.owner == a || !WindowOpen(w)) continue;
      Violation(a, "second-start",
                "started Dravenel.exe while the start " + info_[w.owner].name + " made at " +
                    Seconds(w.shell_called) + " was still within its turn");
    }
  }
  const size_t window = windows_.size();
  windows_.push_back(StartWindow{a, now()});
  ++shell_calls_;
  me.shell_called = true;
  me.in_shell_since = now();
  const Ms block =
      env_.Chance(scenario_.shell_block_chance) ? env_.Range(0, scenario_.shell_block_max_ms) : 0;
  const bool starts = !env_.Chance(scenario_.shell_fail_chance);
  Note(a, "shell: opens " + path + " \"" + parameters + "\"" +
              (block ? ", blocking " + Seconds(block) : std::string()) + (starts ? "" : ", fails"));
  sched_.BlockUntil(now() + block);
  if (sched_.stopped(a)) throw Stopped{};
  me.in_shell_since = kNever;
  me.shell_ms += block;
  me.shell_returned = true;
  if (block >= kReadmeStartAnswer) {
    shell_trouble_ = true;
    if (me.hold == Hold::kHolding) me.hung_this_hold = true;
  }
  StartWindow& w = windows_[window];
  if (!starts) {
    shell_trouble_ = true;
    w.closed = true;
    return false;
  }
  w.returned = now();
  w.closes = w.natural_close = now() + kReadmeStartAnswer;
  if (code_.value != "1") w.closed = true;  // the code has left "1" already
  SpawnApp(true, parameters);
  return true;
}

void World::LetAnyProcessComeForward(int a) {
  RecordStep(a);
  Note(a, "lets any process come forward");
}

bool World::FileExists(int a, const std::string& path) {
  RecordStep(a);
  return scenario_.program_present && path == std::string(kProgramDir) + "\\Dravenel.exe";
}

ClockTime World::Now(int a) {
  Alive(a);
  // Saturday 14 March 2026, 09:05:07 when the run begins.
  const std::int64_t base = DaysFromCivil(2026, 3, 14) * 86400000 + (9 * 3600 + 5 * 60 + 7) * 1000;
  return CivilFromMs(base + static_cast<std::int64_t>(now()) + wall_offset_ms_);
}

std::string World::LocalAppDataDir(int a) {
  Alive(a);
  return kLocalAppData;
}

bool World::MakeDir(int a, const std::string& path) {
  RecordStep(a);
  if (dirs_.count(path)) return true;
  if (files_.count(path) || !dirs_.count(Parent(path))) return false;
  dirs_.insert(path);
  return true;
}

std::vector<std::string> World::ListFiles(int a, const std::string& folder) {
  RecordStep(a);
  std::vector<std::string> names;
  for (const auto& [path, bytes] : files_)
    if (Parent(path) == folder) names.push_back(path.substr(folder.size() + 1));
  return names;
}

FileWrite World::WriteNewFile(int a, const std::string& path, const std::string& bytes) {
  RecordStep(a);
  if (files_.count(path) || dirs_.count(path)) return FileWrite::kExists;
  if (!dirs_.count(Parent(path))) return FileWrite::kFailed;
  files_[path] = bytes;
  return FileWrite::kDone;
}

FileWrite World::MoveToNewName(int a, const std::string& from, const std::string& to) {
  RecordStep(a);
  if (!files_.count(from) || Parent(from) != Parent(to)) return FileWrite::kFailed;
  if (scanner_tries_left_ > 0) {
    --scanner_tries_left_;
    return FileWrite::kInUse;
  }
  if (files_.count(to) || dirs_.count(to)) return FileWrite::kExists;
  files_[to] = files_[from];
  files_.erase(from);
  Note(a, "saves the copy " + to);
  return FileWrite::kDone;
}

bool World::RemoveFile(int a, const std::string& path) {
  RecordStep(a);
  return files_.erase(path) > 0;
}

// --- The record ---

RegistryPtr World::NewRegistry(int a) {
  RecordStep(a);
  return MakeSimRegistry(*this, a, store_.NewRegistry());
}

std::optional<std::string> World::StoredCode() const {
  return store_.GetString(kKeyPath, kStateValue);
}

void World::OnRead(int a, bool at_node, const std::string& name, const std::string& value) {
  if (!at_node || !SameName(name, kStateValue) || !principal(a)) return;
  ActorInfo& me = info_[a];
  me.last_code_read = value;
  Note(a, "reads rockdata=\"" + value + "\"");
  if (!me.decision_pending) return;
  me.decision_pending = false;
  if (me.hold == Hold::kHolding) CheckDecisionRead(a, value);
}

void World::CheckDecisionRead(int a, const std::string& value) {
  if (hung_) return;
  if (value == "1" && code_.pending && code_.pending_owner != a &&
      now() - code_.pending_since < kReadmeTakeUp && !code_.pending_orphaned) {
    Violation(a, "stale-read",
              "read the \"1\" of " + info_[code_.pending_owner].name + "'s handover " +
                  Seconds(now() - code_.pending_since) +
                  " after it was written: that turn was still on");
  }
  if (value == "3" && code_.turn_three && code_.turn_three_holder != a &&
      now() - code_.three_at < kReadmeProcessing && !info_[code_.turn_three_holder].killed) {
    Violation(a, "stale-read",
              "read the \"3\" that answered " + info_[code_.turn_three_holder].name + "'s turn " +
                  Seconds(now() - code_.three_at) + " after it was set: that turn was still on");
  }
}

void World::CheckRepairTurn(int a, const char* what) {
  if (hung_ || role(a) != Role::kUtility) return;
  const ActorInfo& me = info_[a];
  if (me.hold != Hold::kHolding) {
    Violation(a, "repair", std::string(what) + " without its turn");
    return;
  }
  if (code_.pending && code_.pending_owner != a && now() - code_.pending_since < kReadmeTakeUp)
    Violation(a, "repair",
              std::string(what) + " while " + info_[code_.pending_owner].name +
                  "'s handed-over request was pending");
  for (const StartWindow& w : windows_)
    if (w.owner != a && WindowOpen(w))
      Violation(a, "repair",
                std::string(what) + " inside the start " + info_[w.owner].name + " made");
}

void World::BeforeWrite(int a, bool at_node, const std::string& name, const std::string& text) {
  if (!at_node || !principal(a)) return;
  CheckRepairTurn(a, "wrote the record");
  const ActorInfo& me = info_[a];
  if (!hung_ && me.role == Role::kController && me.hold != Hold::kHolding)
    Violation(a, "unlocked", "wrote " + name + " without holding the lock");
  if (SameName(name, kStateValue) && me.reset_turn_taken && code_.seq > me.box_from_seq &&
      code_.seq <= me.box_to_seq && code_.last_writer != a && IsStateText(code_.value) &&
      *code_.value != text) {
    Violation(a, "box-code-kept",
              "wrote \"" + text + "\" over the " + Quoted(code_.value) + " that " +
                  (code_.last_writer >= 0 ? info_[code_.last_writer].name : "someone") +
                  " set while its box was open");
  }
}

void World::AfterWrite(int a, bool at_node, const std::string& name, const std::string& text) {
  if (!at_node) return;
  Note(a, "writes " + name + "=\"" + text + "\"");
  ActorInfo& me = info_[a];
  if (SameName(name, kStateValue)) {
    if (me.role == Role::kUtility && text == "1" && AppAlive()) repair_ended_live_app_ = true;
    const bool pending = me.role == Role::kController && me.fields_written > 0 && text == "1";
    if (pending) me.pending_written = true;
    OnCodeChange(a, pending);
  } else if (me.role == Role::kController &&
             (SameName(name, kExecNoValue) || SameName(name, kUrlValue) ||
              SameName(name, kCacheNameValue))) {
    ++me.fields_written;
  }
}

void World::BeforeDelete(int a, const std::string&) {
  if (principal(a)) CheckRepairTurn(a, "deleted the node");
}

void World::AfterDelete(int a, const std::string& key) {
  Note(a, "deletes " + key);
  if (AppAlive()) repair_ended_live_app_ = true;
  OnCodeChange(a, false);
}

void World::OnCodeChange(int a, bool pending_write) {
  const Ms t = now();
  const std::optional<std::string> value = StoredCode();
  // A pending request, a processing and a start's wait for the answer end
  // with the code's next change.
  const bool pending_in_time = code_.pending && t - code_.pending_since < kReadmeTakeUp;
  const int pending_owner = code_.pending_owner;
  if (code_.pending && !pending_in_time) late_take_up_ = true;
  code_.pending = false;
  if (code_.three && t - code_.three_at >= kReadmeProcessing) long_processing_ = true;
  code_.three = code_.turn_three = false;
  int answered = -1;
  for (StartWindow& w : windows_) {
    if (w.closed || w.returned == kNever) continue;
    if (t >= w.natural_close) {
      w.closed = true;
      late_answer_ = true;
    } else if (t >= w.closes) {
      w.closed = true;
    } else if (value != "1") {
      w.closed = true;
      answered = w.owner;
    }
  }
  ++code_.seq;
  code_.last_writer = a;
  code_.value = value;
  if (pending_write) {
    code_.pending = true;
    code_.pending_orphaned = false;
    code_.pending_since = t;
    code_.pending_owner = a;
  }
  if (value == "3" && role(a) == Role::kApp) {
    code_.three = true;
    code_.three_at = t;
    if (pending_in_time || answered >= 0) {
      code_.turn_three = true;
      code_.turn_three_holder = pending_in_time ? pending_owner : answered;
    }
  }
}

int World::OwnerOfUrl(const std::string& url) const {
  for (size_t i = 0; i < info_.size(); ++i)
    if (info_[i].with_request && info_[i].url_stored == url) return static_cast<int>(i);
  return url == kOldUrl ? -1 : url == kClearedText ? -2 : -3;
}

int World::OwnerOfCache(const std::string& cache) const {
  for (size_t i = 0; i < info_.size(); ++i)
    if (info_[i].with_request && info_[i].cache_name == cache) return static_cast<int>(i);
  return cache == kOldCache ? -1 : cache == kClearedText ? -2 : -3;
}

void World::TakeUp(int a, const std::string& execno, const std::string& url,
                   const std::string& cache, bool from_command_line) {
  Alive(a);
  take_ups_.push_back(TakeUpRecord{a, now(), execno, url, cache, from_command_line});
  Note(a, std::string("takes up ") + (from_command_line ? "its command line " : "") + execno + " " +
              url + " " + cache);
  if (from_command_line || hung_ || torn_) return;
  const int url_owner = OwnerOfUrl(url);
  const int cache_owner = OwnerOfCache(cache);
  if (url_owner != cache_owner || (url_owner >= 0 && info_[url_owner].execno != execno))
    Violation(a, "mixed",
              "took up execno " + execno + ", url " + url + " and cache " + cache +
                  ": parts of different requests");
}

// --- Ends ---

void World::OnEnd(int a) {
  ActorInfo& me = info_[a];
  if (!principal(a) || me.killed || sched_.stopped(a)) return;
  Note(a, "ends");
  if (me.hold != Hold::kNone || lock_.open.count(a)) {
    Violation(a, "ended-holding", "ended with the lock still held or open");
    if (lock_.owner == a) {
      lock_.owner = -1;
      GrantNext(true);
    }
    if (lock_.open.erase(a) && lock_.open.empty()) DestroyLock();
  }
  if (me.role == Role::kController) {
    // The README's own account of a run: its waits, then at most a start's
    // turn (65 s after the shell's return) or a handover's (10 s).
    const Ms active =
        now() - me.started_at - me.box_ms - me.shell_ms - me.suspended_ms - me.abandoned_ms;
    const Ms bound = static_cast<Ms>(me.cycles) * (kReadmeLongestWait + kSlice) + kReadmeShortHold +
                     kReadmeStartAnswer + kReadmeProcessing;
    if (active > bound)
      Violation(a, "run-bound", "ran " + Seconds(active) + ", more than its waits and turn allow");
  }
}

void World::Finish() {
  if (sched_.cut_at_limit()) Violation(-1, "no-end", "was still going after two hours");
  if (sched_.stuck()) Violation(-1, "stuck", "stopped with actors left that nothing would wake");
  const Ms end = now();
  if (code_.pending && end - code_.pending_since >= kReadmeTakeUp) late_take_up_ = true;
  if (code_.three && end - code_.three_at >= kReadmeProcessing) long_processing_ = true;
  for (const StartWindow& w : windows_)
    if (!w.closed && w.returned != kNever && end >= w.natural_close) late_answer_ = true;
  for (const ActorInfo& in : info_)
    if (in.role == Role::kApp) non_resident_ = non_resident_ || in.non_resident;

  // No request lost silently while the application takes requests up in
  // time and nobody hangs or is killed.
  const bool lost_let_off = hung_ || killed_any_ || late_take_up_ || late_answer_ || crashed_ ||
                            repair_ended_live_app_ || two_apps_ || sched_.cut_at_limit() ||
                            sched_.stuck();
  for (size_t i = 0; i < info_.size(); ++i) {
    const ActorInfo& c = info_[i];
    if (c.role != Role::kController || c.killed || !c.with_request || !c.boxes.empty()) continue;
    bool carried = c.shell_called;
    for (const TakeUpRecord& t : take_ups_)
      if (!t.from_command_line && t.url == c.url_stored) carried = true;
    if (!carried && !lost_let_off)
      Violation(static_cast<int>(i), "lost",
                "ended without a box, its request neither taken up nor passed to a start");
  }

  // A burst while nothing lets the README's promise off: the application
  // started at most once, and no box but the parameter box of a plain start
  // and the busy box of a waiter still queued at two minutes.
  if (scenario_.CleanBurst() && !hung_ && !killed_any_ && !late_take_up_ && !late_answer_ &&
      !long_processing_ && !crashed_ && !non_resident_ && !shell_trouble_) {
    if (shell_calls_ > 1)
      Violation(-1, "burst", "started Dravenel.exe " + std::to_string(shell_calls_) + " times");
    for (size_t i = 0; i < info_.size(); ++i) {
      const ActorInfo& c = info_[i];
      if (c.role != Role::kController) continue;
      for (const std::string& box : c.boxes) {
        const bool allowed = (box == kMsgAlreadyRunning && c.gave_up) ||
                             (box == kMsgParametersInvalid && !c.with_request);
        if (!allowed)
          Violation(static_cast<int>(i), "burst",
                    std::string("showed the box \"") + BoxLabel(box) + "\"");
      }
    }
  }
}

}  // namespace drvn::sim
