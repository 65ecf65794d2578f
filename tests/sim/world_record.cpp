// The launch-control record as the actors read and write it: the state
// code and what it means for the turns (a handover's pending "1", a start's
// wait for the answer, the "3" that answers a turn), the requests and what
// becomes of them, the starts through the shell and the main application's
// take-ups. Each thing made under an exception carries its Cause, so that
// what follows from it is let off by that exception and nothing else.
#include <algorithm>

#include "common/launch_record.h"
#include "tests/sim/sim_platform.h"
#include "tests/sim/world.h"
#include "tests/sim/world_text.h"

namespace drvn::sim {
namespace {

int FieldIndex(const std::string& name) {
  if (SameName(name, kExecNoValue)) return 0;
  if (SameName(name, kUrlValue)) return 1;
  if (SameName(name, kCacheNameValue)) return 2;
  return -1;
}

}  // namespace

RegistryPtr World::NewRegistry(int a) {
  RecordStep(a);
  return MakeSimRegistry(*this, a, store_.NewRegistry());
}

std::optional<std::string> World::StoredCode() const {
  return store_.GetString(kKeyPath, kStateValue);
}

// --- Causes ---

// The exception an actor acts under now, if any is still on: a waiter's
// for going on, while it goes on; a holder's decision's, within its hold.
Cause World::ActorCause(int a) const {
  const ActorInfo& me = info_[a];
  if (me.role == Role::kApp) return AppWriteCause(a);
  Cause cause;
  if (me.hold == Hold::kUnlocked || me.hold == Hold::kLeft) cause = me.unlocked;
  if (me.hold == Hold::kHolding) cause = me.decision_cause;
  return Live(cause) ? cause : Cause{};
}

// An instance that runs beside another does so for a reason, which covers
// what either of them writes while it starts up; after that, two copies
// answer in each other's place while both run.
Cause World::AppWriteCause(int app) const {
  if (info_[app].origin && Live(info_[app].origin)) return info_[app].origin;
  const std::vector<int> alive = AliveApps();
  for (int other : alive)
    if (other != app && info_[other].origin && Live(info_[other].origin))
      return info_[other].origin;
  for (int copy : alive)
    if (info_[copy].second_copy)
      return Cause::Of(Exception::kTwoCopies, copy).Within(Scope::kBeside, copy);
  return Cause{};
}

// Why a controller's request is lost to writer's write (-1: the end of the
// run), age after it was handed over; none when nothing lets that off.
Cause World::RequestLostCause(int c, int writer, Ms age) const {
  const ActorInfo& me = info_[c];
  // Not taken up within 5 s: the instance that should have taken it up
  // took too long, or ended without answering. With none of them left,
  // nobody ever will.
  bool running = false;
  for (int app : me.apps_at_handover) running = running || AppRunning(app);
  if (me.handed_over && (age >= kReadmeTakeUp || (writer < 0 && !running)))
    return Cause::Of(running ? Exception::kLateTakeUp : Exception::kAppEnded, c);
  if (writer >= 0) {
    const Cause cause = ActorCause(writer);
    if (cause) return cause;
    if (role(writer) == Role::kUtility && AppAlive())
      return Cause::Of(Exception::kResetUnderApp, writer);
  }
  // Written without the lock, racing whoever held it.
  return me.request_cause;
}

void World::LoseRequest(int c, int writer, const std::string& how) {
  ActorInfo& me = info_[c];
  if (me.role != Role::kController || me.taken_up || me.fate_known) return;
  me.fate_known = true;
  const Ms age = me.handed_over ? live() - me.handed_at : 0;
  // Judged as it is lost: what let it off then stays with it.
  me.fate_cause = RequestLostCause(c, writer, age);
  me.fate_cause.scope = Scope::kNone;
  me.fate = "its request " + how + " by " + NameOf(writer) +
            (me.handed_over ? " " + Seconds(age) + " after it was handed over"
                            : std::string(" before it was handed over"));
}

// What a holder's read of the state code means for the decision it makes
// on it.
std::vector<World::Verdict> World::ReadVerdicts(int a, const std::string& value) const {
  std::vector<Verdict> out;
  const Ms t = live();
  if (value == "1") {
    if (code_.pending && code_.pending_owner != a) {
      const Ms age = t - code_.pending_since;
      Cause pending_cause = Live(code_.pending_cause) ? code_.pending_cause : Cause{};
      const ActorInfo& owner = info_[code_.pending_owner];
      if (!pending_cause && owner.killed && owner.announcement_lost)
        pending_cause = Cause::Of(Exception::kBoardKeyDeleted, code_.pending_owner);
      out.push_back({"stale-read",
                     pending_cause ? pending_cause : RequestLostCause(code_.pending_owner, -1, age),
                     "read the \"1\" of " + NameOf(code_.pending_owner) + "'s handover " +
                         Seconds(age) + " after it was written: that turn was still on"});
    }
    for (const StartWindow& w : windows_) {
      if (w.owner == a || w.closed || w.created == kNever) continue;
      const std::string message = "read the \"1\" of " + NameOf(w.owner) + "'s start " +
                                  Seconds(t - w.created) + " after the shell made the process";
      if (w.cause && Live(w.cause)) {
        out.push_back({"stale-read", w.cause, message});
      } else if (t < w.closes) {
        const ActorInfo& owner = info_[w.owner];
        out.push_back({"stale-read",
                       owner.killed && owner.announcement_lost
                           ? Cause::Of(Exception::kBoardKeyDeleted, w.owner)
                           : Cause{},
                       message + ": that turn was still on"});
      } else if (w.killed_in_shell && t < w.natural_close) {
        out.push_back({"stale-read", Cause::Of(Exception::kKilledInShell, w.owner), message});
      } else if (w.app >= 0 && info_[w.app].killed) {
        out.push_back({"stale-read", Cause::Of(Exception::kAppEnded, w.app), message});
      } else {
        out.push_back({"stale-read", Cause::Of(Exception::kLateAnswer, w.owner), message});
      }
    }
    if (out.empty() && code_.cause && Live(code_.cause)) out.push_back({nullptr, code_.cause, ""});
  } else if (value == "3" && code_.turn_three && code_.turn_three_holder != a) {
    const Ms age = t - code_.three_at;
    const std::string message = "read the \"3\" that answered " + NameOf(code_.turn_three_holder) +
                                "'s turn " + Seconds(age) + " after it was set";
    if (code_.three_cause && Live(code_.three_cause)) {
      out.push_back({"stale-read", code_.three_cause, message});
    } else if (age < kReadmeProcessing) {
      out.push_back({"stale-read", Cause{}, message + ": that turn was still on"});
    } else if (info_[code_.three_app].killed) {
      out.push_back({"stale-read", Cause::Of(Exception::kAppEnded, code_.three_app), message});
    } else {
      out.push_back(
          {"stale-read", Cause::Of(Exception::kLongProcessing, code_.three_app), message});
    }
  }
  // Judged as read: what lets the read off is what was on then.
  for (Verdict& v : out) v.cause.scope = Scope::kNone;
  return out;
}

// --- Reads and writes ---

void World::OnRead(int a, bool at_node, const std::string& name, const std::string& value) {
  if (!at_node || !SameName(name, kStateValue) || !principal(a)) return;
  ActorInfo& me = info_[a];
  me.last_code_read = value;
  Note(a, "reads rockdata=\"" + value + "\"");
  if (me.hold != Hold::kHolding) return;
  if (value == "3" && (!me.three_seen || me.three_seq != code_.seq)) {
    me.three_seen = true;
    me.three_seen_at = live();
    me.three_seq = code_.seq;
    me.three_env = EnvMs(a);
  }
  OnHolderRead(a, value);
  if (me.decision_pending) me.verdicts = ReadVerdicts(a, value);
}

void World::CheckRepairTurn(int a, const char* what) {
  if (role(a) != Role::kUtility) return;
  const ActorInfo& me = info_[a];
  if (me.hold != Hold::kHolding) {
    Check(a, "repair", ActorCause(a), std::string(what) + " without its turn");
    return;
  }
  if (code_.pending && code_.pending_owner != a && live() - code_.pending_since < kReadmeTakeUp)
    Check(a, "repair", code_.pending_cause,
          std::string(what) + " while " + NameOf(code_.pending_owner) +
              "'s handed-over request was pending");
  for (const StartWindow& w : windows_)
    if (w.owner != a && WindowOpen(w))
      Check(a, "repair", w.cause,
            std::string(what) + " inside the start " + NameOf(w.owner) + " made");
}

void World::BeforeWrite(int a, bool at_node, const std::string& name, const std::string& text) {
  if (!at_node || !principal(a)) return;
  ActorInfo& me = info_[a];
  // A controller seeds "1" where there is no code, and reads it back: the
  // read is its decision, and whatever took the code away stays its cause.
  const bool seeding = me.role == Role::kController && SameName(name, kStateValue) &&
                       !code_.value && text == kCodeEnded;
  if (!seeding) OnDecision(a);
  if (seeding && !me.decision_cause && me.hold == Hold::kHolding)
    me.decision_cause = Carry(code_.cause, Scope::kHold, a, me.holds);
  CheckRepairTurn(a, "wrote the record");
  if (me.role == Role::kController && me.hold != Hold::kHolding)
    Check(a, "unlocked", ActorCause(a), "wrote " + name + " without holding the lock");
  if (SameName(name, kStateValue) && me.reset_turn_taken && code_.seq > me.box_from_seq &&
      code_.seq <= me.box_to_seq && code_.last_writer != a && IsStateText(code_.value) &&
      *code_.value != text) {
    Violation(a, "box-code-kept",
              "wrote \"" + text + "\" over the " + Quoted(code_.value) + " that " +
                  NameOf(code_.last_writer) + " set while its box was open");
  }
}

void World::AfterWrite(int a, bool at_node, const std::string& name, const std::string& text) {
  if (!at_node) return;
  Note(a, "writes " + name + "=\"" + text + "\"");
  ActorInfo& me = info_[a];
  if (SameName(name, kStateValue)) {
    const bool pending = me.role == Role::kController && me.fields_written > 0 && text == "1";
    if (pending) me.pending_written = true;
    if (pending && me.hold == Hold::kHolding)
      SetDoing(a, Doing::kTakeUp, live() + kReadmeTakeUp, "the take-up");
    OnCodeChange(a, pending);
    // Faults planned right after the pending "1" strike at the next step.
    if (pending && me.kill_at_pending) me.kill_step = me.steps + 1;
    // An instance is started up once it reports that it is resident, or ends.
    if (me.role == Role::kApp && (text == "2" || text == "1")) me.started_up = true;
    return;
  }
  const int field = FieldIndex(name);
  if (field < 0) return;
  if (me.role == Role::kController && me.fields_written++ == 0 &&
      (me.hold == Hold::kUnlocked || me.hold == Hold::kLeft)) {
    me.request_cause = ActorCause(a);
    me.request_cause.scope = Scope::kNone;
  }
  // Another's request, not taken up yet, loses this field to this one.
  const int before = fields_[field].writer;
  if (before >= 0 && before != a) LoseRequest(before, a, "had its " + name + " written over");
  // What lets the value off lasts as long as the value.
  Cause cause = ActorCause(a);
  cause.scope = Scope::kNone;
  fields_[field] = FieldWrite{a, principal(a) && me.hold != Hold::kHolding, cause};
}

void World::BeforeDelete(int a, const std::string&) {
  if (!principal(a)) return;
  OnHolderAction(a);
  OnDecision(a);
  CheckRepairTurn(a, "deleted the node");
}

void World::AfterDelete(int a, const std::string& key) {
  Note(a, "deletes " + key);
  Cause cause = ActorCause(a);
  cause.scope = Scope::kNone;
  for (FieldWrite& f : fields_) {
    if (f.writer >= 0 && f.writer != a) LoseRequest(f.writer, a, "was deleted");
    f = FieldWrite{a, info_[a].hold != Hold::kHolding, cause};
  }
  OnCodeChange(a, false);
}

void World::OnCodeChange(int a, bool pending_write) {
  const Ms t = live();
  const std::optional<std::string> value = StoredCode();
  // A handover's pending "1" ends with the code's next change away from "1"
  // or the next handover; a "1" written over it leaves it to the
  // application.
  const bool pending_in_time = code_.pending && t - code_.pending_since < kReadmeTakeUp;
  const int pending_owner = code_.pending_owner;
  const Cause pending_cause = Live(code_.pending_cause) ? code_.pending_cause : Cause{};
  if (code_.pending && (value != "1" || pending_write)) {
    code_.pending = false;
    if (pending_owner != a) LoseRequest(pending_owner, a, "had its \"1\" written over");
  }
  code_.three = code_.turn_three = false;
  int answered = -1;
  Cause answered_cause;
  for (StartWindow& w : windows_) {
    if (w.closed || w.created == kNever) continue;
    if (t >= w.closes) {
      w.closed = true;
    } else if (value != "1") {
      if (Live(w.cause)) answered_cause = w.cause;
      w.closed = true;
      answered = w.owner;
    }
  }
  const Cause writer_cause = ActorCause(a);
  ++code_.seq;
  code_.last_writer = a;
  code_.value = value;
  // What the writer acted under stays with the code while it lasts.
  code_.cause = writer_cause ? writer_cause.Within(Scope::kCode, -1, code_.seq) : Cause{};
  // A reset to "1" (a repair's, or a controller's after the invalid-data
  // box) or a deletion tells a running application that it has ended.
  const bool reset = (role(a) == Role::kUtility && value != "4") ||
                     (role(a) == Role::kController && value == "1" && !pending_write);
  if (!code_.cause && reset && AppAlive())
    code_.cause = Cause::Of(Exception::kResetUnderApp, a).Within(Scope::kCode, -1, code_.seq);
  if (pending_write) {
    ActorInfo& me = info_[a];
    code_.pending = true;
    code_.pending_since = t;
    code_.pending_owner = a;
    code_.pending_seq = code_.seq;
    code_.pending_cause =
        writer_cause ? writer_cause.Within(Scope::kPending, -1, code_.seq) : Cause{};
    me.handed_over = true;
    me.handed_at = t;
    me.apps_at_handover = AliveApps();
  }
  if (value == "3" && role(a) == Role::kApp) {
    code_.three = true;
    code_.three_at = t;
    code_.three_app = a;
    Cause three_cause = writer_cause;
    if (pending_in_time || answered >= 0) {
      code_.turn_three = true;
      code_.turn_three_holder = pending_in_time ? pending_owner : answered;
      if (!three_cause) three_cause = pending_in_time ? pending_cause : answered_cause;
    }
    code_.three_cause = three_cause ? three_cause.Within(Scope::kCode, -1, code_.seq) : Cause{};
  }
  const int h = lock_.owner;
  if (h >= 0 && info_[h].hold == Hold::kHolding) OnHolderCodeChange(h);
}

// --- Starts and take-ups ---

bool World::WindowOpen(const StartWindow& w) const { return !w.closed && live() < w.closes; }

bool World::ShellOpen(int a, const std::string& path, const std::string& parameters) {
  RecordStep(a);
  OnDecision(a);
  ActorInfo& me = info_[a];
  const bool holding = me.hold == Hold::kHolding;
  const Cause mine = ActorCause(a);
  if (!holding) Check(a, "unlocked", mine, "started Dravenel.exe without holding the lock");
  for (const StartWindow& w : windows_) {
    if (w.owner == a || !WindowOpen(w)) continue;
    Check(a, "second-start", mine ? mine : w.cause,
          "started Dravenel.exe while the start " + NameOf(w.owner) + " made at " +
              Seconds(w.shell_called) + " was still within its turn");
  }
  const int index = static_cast<int>(windows_.size());
  windows_.push_back(StartWindow{a, live(), Cause{}});
  windows_[index].cause = Carry(ActorCause(a), Scope::kWindow, index);
  ++shell_calls_;
  if (holding) SetDoing(a, Doing::kShellCall, live() + kReadmeStartAnswer, "the shell's call");
  const Ms block =
      env_.Chance(scenario_.shell_block_chance) ? env_.Range(0, scenario_.shell_block_max_ms) : 0;
  const bool starts = !env_.Chance(scenario_.shell_fail_chance);
  Note(a, "shell: opens " + path + " \"" + parameters + "\"" +
              (block ? ", blocking " + Seconds(block) : std::string()) + (starts ? "" : ", fails"));
  // The README gives the shell's own wait 60 s from the call; only what
  // lasts past that is a hang.
  const Ms from = now();
  me.env_since = live() + kReadmeStartAnswer;
  sched_.BlockUntil(from + block);
  const Ms past = live() > me.env_since ? live() - me.env_since : 0;
  me.env_ms += past;
  me.env_awake_ms += past;
  me.env_since = kNever;
  me.shell_ms += now() - from;
  Alive(a);  // killed in the call, before the shell made anything
  StartWindow& w = windows_[index];
  if (!starts) {
    w.closed = true;
    me.shell_failed = true;
    if (holding) SetDoing(a, Doing::kDone, live(), "its release after a failed start");
    return false;
  }
  w.created = live();
  w.closes = w.natural_close = live() + kReadmeStartAnswer;
  if (code_.value != "1") w.closed = true;  // the code has left "1" already
  w.app = SpawnApp(true, parameters, w.cause, false);
  me.shell_created = true;
  if (me.kill_at_shell) {
    Note(a, "is killed right after the shell has made the process");
    Kill(a);
    throw Stopped{};
  }
  me.shell_returned = true;
  if (holding && me.hold == Hold::kHolding) {
    BeginTurn(a, live());
    SetDoing(a, Doing::kAnswer, live() + kReadmeStartAnswer, "the answer");
    if (code_.value != "1") OnHolderCodeChange(a);
  }
  return true;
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
  Note(a, std::string("takes up ") + (from_command_line ? "its command line " : "") + execno + " " +
              url + " " + cache);
  if (from_command_line) return;
  const int url_owner = OwnerOfUrl(url);
  const int cache_owner = OwnerOfCache(cache);
  if (url_owner >= 0) info_[url_owner].taken_up = true;
  if (url_owner == cache_owner && (url_owner < 0 || info_[url_owner].execno == execno)) return;
  // A request made of two: written by a program that went on without the
  // lock, or taken up on a "1" that was no request.
  Cause cause;
  for (const FieldWrite& f : fields_) {
    if (!f.unlocked) continue;
    cause = f.cause.follows_violation ? f.cause : Cause::Of(Exception::kAppReadsUnlocked, f.writer);
    break;
  }
  for (const FieldWrite& f : fields_)
    if (!cause && f.cause) cause = f.cause;
  if (!cause) cause = code_.cause;
  Check(a, "mixed", cause,
        "took up execno " + execno + ", url " + url + " and cache " + cache +
            ": parts of different requests");
}

}  // namespace drvn::sim
