// The shared world of one schedule: the in-memory registry, the named lock
// and its board, the user's files, the clocks, and the actors that run the
// real portable code of both programs against them (sim_platform.h), with a
// model of the main application. It watches everything that happens and
// checks the guarantees of the README's "Turns at the launch-control record"
// as it goes; Violations() lists what broke.
//
// The world judges by what the programs do, never by what they announce or
// record about themselves: a holder's bound is the README's for what it is
// doing (its read and decision, the shell's call, the wait for the answer or
// the take-up, the processing, a deletion), counted from what it did; a
// holder killed in its turn is owed the rest of that bound by the next
// holder, whatever the board says; and a hang is only time the environment
// took from a holder beyond that bound. An announcement can only shorten
// what a holder is given: its waiters go by it, so a hang counts from the
// earlier of the bound and the announcement, and a holder that keeps its
// bound beyond what it announced lets its waiters in. The board is judged
// only as what a waiter could see.
//
// A check is let off only by one of the README's exceptions (exceptions.h),
// only for the actor and the turn that the exception names, and only while
// what it came from is still on: a waiter that went on behind one hung
// holder, while it goes on; the reader of one late pending "1", in its turn;
// a copy started under an exception, while it starts up. What the programs
// do is never an excuse. The checks, by the name a violation carries:
//   box-under-lock     a box shown while its actor holds the lock
//   mixed              a take-up whose execno, url and cache name belong to
//                      different requests
//   lost               a request neither taken up nor passed to a start, its
//                      controller ended without a box
//   second-start       Dravenel.exe started while another start's turn is on
//   stale-read         a decision made on a read of the state code inside
//                      another holder's turn: its pending "1" (a handover's
//                      younger than 5 s, a start's before the answer or its
//                      bound), or the "3" that answered its turn, younger than 5 s
//   ended-pending      a holder that took over from a killed one and went to
//                      its own decision before the killed one's time, with
//                      its "1" still pending
//   unlocked           going on without the lock, or writing or starting
//                      without it, while the holder keeps its time or the
//                      lock is free
//   early-give-up, late-give-up
//                      a waiter that gave up before, or still waits after, the
//                      holder's announced time (as the board showed it, no
//                      turn longer than 65 s) and 3 s, both on time it watched
//   overrun            a holder keeping its turn past the README's bound for
//                      what it does (looked at in each of its steps)
//   processing-bound   a holder waiting on a "3" and keeping its turn more
//                      than 5 s after the first "3" it saw, while that "3" lasts
//   long-turn          one turn kept longer than 65 s
//   wait-bound, early-busy, run-bound
//                      a wait longer than two minutes of watched time, a
//                      give-up before them, a controller's run longer than
//                      its waits and its turn
//   box-code-kept      a reset after a box over a code set while the box was open
//   repair             a repair's write or deletion outside its own turn, or
//                      inside another's pending request or start
//   burst              in a burst with no faults at all, a second start or any
//                      box but the parameter box and the busy box at two minutes
//   ended-holding, board, lock, raised, no-end, stuck
//                      misuse of the lock, an error let out, a run that does not end
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/registry.h"
#include "tests/sim/exceptions.h"
#include "tests/sim/scenario.h"
#include "tests/sim/scheduler.h"
#include "tests/support/memory_registry.h"

namespace drvn::sim {

// The README's numbers, written out here and not taken from the programs:
// breaking one of theirs must show.
inline constexpr Ms kReadmeShortHold = 5000;
inline constexpr Ms kReadmeTakeUp = 5000;
inline constexpr Ms kReadmeStartAnswer = 60000;
inline constexpr Ms kReadmeProcessing = 5000;
inline constexpr Ms kReadmeDeletion = 30000;
inline constexpr Ms kReadmeMargin = 3000;
inline constexpr Ms kReadmeLongestTurn = 65000;
inline constexpr Ms kReadmeLongestWait = 120000;
inline constexpr Ms kReadmeUnwatchedGap = 2000;
// A killed holder's time, honoured, and the processing after it make one
// turn, no longer than the longest.
inline constexpr Ms kReadmeLongestHonour = kReadmeLongestTurn - kReadmeProcessing;
// One slice of a waiter's wait: how late it may notice anything. Also how
// late a holder's poll may notice that its bound has passed.
inline constexpr Ms kSlice = 250;

// The earlier request that the record holds where a scenario finds the node.
inline constexpr char kOldUrl[] = "h:\\\\old\\request";
inline constexpr char kOldCache[] = "old.dat";

// "12.345 s".
std::string Seconds(Ms ms);

class World {
 public:
  World(const Scenario& scenario, bool tracing);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void Run();
  const std::vector<std::string>& violations() const { return violations_; }
  std::string Trace() const;
  // The checks each exception let off in this run, by check.
  const std::array<std::map<std::string, int>, kExceptionCount>& excused() const {
    return excused_;
  }

  // --- What the actors' platform objects call (actor a is the caller) ---
  void Alive(int a);  // raises Stopped once a is killed or stopped
  RegistryPtr NewRegistry(int a);
  LockWait WaitForLock(int a, unsigned timeout_ms);
  void ReleaseLock(int a);
  bool ReadBoard(int a, LockBoard& board);
  void WriteBoard(int a, const LockBoard& board);
  void Sleep(int a, unsigned milliseconds);
  Ms Milliseconds(int a);
  int ShowMessage(int a, const std::string& text, unsigned style);
  bool ShellOpen(int a, const std::string& path, const std::string& parameters);
  void LetAnyProcessComeForward(int a);
  bool FileExists(int a, const std::string& path);
  ClockTime Now(int a);
  std::string LocalAppDataDir(int a);
  bool MakeDir(int a, const std::string& path);
  std::vector<std::string> ListFiles(int a, const std::string& folder);
  FileWrite WriteNewFile(int a, const std::string& path, const std::string& bytes);
  FileWrite MoveToNewName(int a, const std::string& from, const std::string& to);
  bool RemoveFile(int a, const std::string& path);

  // --- The registry objects' calls ---
  // A yield point of a call that reaches the record.
  void RecordStep(int a);
  // The same, for a registry call, which takes the scenario's time.
  void RegistryCall(int a);
  void OnRead(int a, bool at_node, const std::string& name, const std::string& value);
  void BeforeWrite(int a, bool at_node, const std::string& name, const std::string& text);
  void AfterWrite(int a, bool at_node, const std::string& name, const std::string& text);
  void BeforeDelete(int a, const std::string& key);
  void AfterDelete(int a, const std::string& key);

  // --- The main application's model ---
  struct AppTraits {
    Ms poll_ms, answer_ms, run_ms;
    bool non_resident;
  };
  AppTraits DrawAppTraits(bool started);
  Ms DrawProcessing();
  void TakeUp(int a, const std::string& execno, const std::string& url, const std::string& cache,
              bool from_command_line);

  void Note(int a, const std::string& text);
  // An error that escaped an actor's code.
  void Raised(int a, const std::string& what);

 private:
  enum class Role { kController, kUtility, kApp };
  // Where an actor stands with the lock. kLeft: it stopped waiting without
  // the lock, and what it does next tells whether it went on or gave up busy.
  enum class Hold { kNone, kWaiting, kLeft, kHolding, kUnlocked };
  // What a holder does, by which the README bounds its turn.
  enum class Doing {
    kHonour,       // waits while a killed holder's "1" is pending, within its time
    kHonourAfter,  // then, while "3", 5 s from the first it sees; then its next step
    kDecision,     // its read and decision: 5 s from the lock
    kShellCall,    // in the shell's call: 60 s from the call
    kAnswer,       // after the shell's return: 60 s from the return, until the code leaves "1"
    kTakeUp,       // after its "1": 5 s from the "1", until the code leaves "1"
    kProcessing,   // after either, while "3": 5 s from the first "3" it sees
    kDeletion,     // a deletion's copy and the deletion: 30 s from its first step
    kDone,         // nothing left but its release
  };
  // What a call of an actor that left the queue says about it.
  enum class Access { kRecord, kUser };

  // What one read of the state code means for the decision made on it: a
  // violation, or an exception that lets it off.
  struct Verdict {
    const char* check;
    Cause cause;
    std::string message;
  };

  // Times of the record and of the holders are live ms (the awake clock less
  // the machine's unwatched pauses); those of the waiters' looks are the
  // awake clock's, as the programs read it.
  struct ActorInfo {
    Role role = Role::kController;
    std::string name;
    // A controller's request, as typed and as the record stores it.
    bool with_request = false;
    std::string execno, url_stored, cache_name, command_line;
    std::deque<bool> confirmations;  // a utility user's answers
    const UtilityPlan* utility = nullptr;
    // Faults.
    std::uint64_t steps = 0, kill_step = 0, suspend_step = 0;
    Ms suspend_step_ms = 0, suspend_from = kNever, suspend_from_ms = 0;
    bool suspend_until_given_up = false;
    bool suspended_until_given_up = false;  // suspended now, and ended as a waiter gives up
    int announcements = 0, kill_announcement = 0, suspend_announcement = 0;
    Ms suspend_announcement_ms = 0;
    Ms suspend_at_lock_ms = 0;  // suspended right after it takes the lock
    bool kill_at_shell = false, kill_at_pending = false;
    bool refused = false, board_refused = false;
    bool killed = false;
    int board_key = -1;               // the boards' key it has open, by the key's generation
    bool board_write_failed = false;  // its last write of the board
    bool announcement_lost = false;   // its last announcement went with the deleted key
    // Time the environment took from it: suspended, or in the shell's call
    // past the README's 60 s from the call; in live ms, and on the awake
    // clock (where a pause of the machine while it was suspended counts).
    Ms env_ms = 0, env_since = kNever, env_awake_ms = 0, env_awake_since = kNever;
    // Time of a run not spent in its own turns: its boxes, the shell's
    // calls, its suspensions, its waits for the lock and the time it
    // honoured for a killed holder.
    Ms started_at = 0, box_ms = 0, shell_ms = 0, suspended_ms = 0, honour_ms = 0;
    Ms wait_ms = 0, suspended_in_wait_ms = 0;

    // The lock.
    Hold hold = Hold::kNone;
    bool board_open = false;
    LockWait granted = LockWait::kAcquired;
    int cycles = 0;  // waits for the lock begun
    // The current wait, as the waiter watched it.
    Ms wait_began = 0;
    Ms watch_from = 0, watch_from_lenient = 0;                // after its last unwatched gap
    bool gap_unwatched = false, gap_maybe_unwatched = false;  // one since its last look
    Ms unwatched_ms = 0, unwatched_lenient_ms = 0;
    Ms last_clock = 0;                        // the time its last look was made at
    bool looked = false, look_board = false;  // a turn seen; the board read at the last look
    int looks = 0;
    std::uint32_t seen_turn = 0;
    Ms seen_turn_at = 0, look_deadline = 0;
    bool timed_out = false;
    bool decided = false;  // it tried the lock a last time, or left without
    // Judged when it left the queue, against the holder of the lock then;
    // reported once it shows that it went on.
    bool leave_judged = false;
    Cause leave_cause;
    std::string leave_violation_kind, leave_violation;
    bool gave_up = false;
    Cause unlocked;  // why it goes on without the lock, once it has

    // The current hold.
    std::uint64_t holds = 0;  // holds begun
    Ms acquired_at = 0;
    Doing doing = Doing::kDecision;
    const char* phase = "";
    Ms bound = 0, bound_env = 0;  // the README's end of what it does; EnvMs then
    std::uint64_t phases = 0;     // bounds set, to tell them apart
    // The end its last announcement gave on the awake clock, and EnvAwake
    // then: what its waiters could go by (the lock's taking, before its first).
    Ms announced_until = 0, announced_env = 0;
    std::uint32_t turn = 0;  // of the world's turns
    Ms turn_from = 0, turn_env = 0;
    // The machine paused in its shell's call, and it has announced nothing since.
    bool paused_in_call = false;
    Ms exit_from = kNever;  // the code ended its wait then, and still does
    // The honour of a killed holder's time: owed, by whom, until when.
    bool honour_due = false, honour_checked = false;
    int claim_holder = -1;
    Ms claim_until = 0, claim_owed = 0;
    bool claim_lost = false;  // its announcement went with the deleted key
    std::uint64_t claim_seq = 0;
    bool honour_three = false;  // a "3" seen after the honour's wait
    Ms honour_three_at = 0;
    Ms honour_env = 0;  // EnvMs at its start
    // A "3" the holder waits on.
    bool three_seen = false;
    Ms three_seen_at = 0, three_env = 0;
    std::uint64_t three_seq = 0;
    bool decision_pending = false;
    std::vector<Verdict> verdicts;  // of its last read of the code
    Cause decision_cause;           // an exception its decision carries on
    std::string last_code_read;
    int fields_written = 0;
    bool pending_written = false, shell_created = false, shell_returned = false,
         shell_failed = false;
    // Boxes.
    std::vector<std::string> boxes;
    std::uint64_t box_from_seq = 0, box_to_seq = 0;
    bool reset_after_box = false, reset_turn_taken = false;
    // An instance of the main application.
    bool by_hand = false;
    bool started_up = false;   // it has reported that it is resident, or ended
    bool second_copy = false;  // started while another instance ran
    Cause origin;              // why it runs beside another, while that lasts
    // A controller's handed-over request and what became of it.
    bool handed_over = false, taken_up = false, fate_known = false;
    Cause request_cause;  // the exception it wrote its request under, without the lock
    Ms handed_at = 0;
    std::vector<int> apps_at_handover;
    Cause fate_cause;
    std::string fate;
  };

  struct LockModel {
    bool exists = false;
    int owner = -1;
    bool abandoned = false;
    std::set<int> open;
    std::vector<int> waiters;
  };

  // The board outlives the lock and every process: one value for the run,
  // in the boards' key.
  struct BoardModel {
    bool written = false;
    LockBoard value;
    int holder = -1;             // who wrote it last; -1 for a holder before the run
    bool other_boot = false;     // written in another boot: no program takes it for a board
    bool lasting = false;        // the key lasts (imported): made anew, volatile, when opened...
    bool lasting_stays = false;  // ... unless it cannot be deleted
    int key = 0;                 // the key's generation: one more at each deletion
  };

  // What a holder killed in its turn leaves the next one: the rest of the
  // README's bound for what it was doing, whatever its board says.
  // The next holder may honour it as far as the killed one announced (the
  // README's rule), but no less than that bound.
  struct Claim {
    bool on = false;
    int holder = -1;    // -1: a holder killed before the run
    Ms until = 0;       // owed
    Ms announced = 0;   // may be honoured
    bool lost = false;  // the board that showed it was deleted
  };

  // The state code and what it means for the turns.
  struct CodeWatch {
    std::optional<std::string> value;  // none: no node, no value, or not a text
    std::uint64_t seq = 0;             // one more for each write or deletion
    int last_writer = -1;
    Cause cause;           // of the write that set it
    bool pending = false;  // a handover's "1", not yet taken up or replaced
    Ms pending_since = 0;
    int pending_owner = -1;
    std::uint64_t pending_seq = 0;
    Cause pending_cause;
    bool three = false;  // the application's "3"
    Ms three_at = 0;
    int three_app = -1;
    bool turn_three = false;  // ... and it answered a turn that was still on
    int turn_three_holder = -1;
    Cause three_cause;
  };

  struct StartWindow {
    int owner;
    Ms shell_called;
    Cause cause;
    Ms created = kNever;  // the process made by the shell
    Ms closes = kNever;   // the end of the turn that covers it
    Ms natural_close = kNever;
    int app = -1;
    bool killed_in_shell = false;
    bool closed = false;
  };

  struct FieldWrite {
    int writer = -1;
    bool unlocked = false;
    Cause cause;
  };

  struct TraceLine {
    Ms at, until;
    int actor;
    std::string text;
    int repeats;
  };

  Ms now() const { return sched_.now(); }
  // The awake clock less the pauses of the whole machine that nobody watched.
  Ms live() const { return sched_.now() - unwatched_pauses_ms_; }
  Role role(int a) const { return info_[a].role; }
  bool principal(int a) const { return info_[a].role != Role::kApp; }
  std::string NameOf(int a) const;

  // --- Steps and faults (world.cpp) ---
  void Step(int a);
  // The time one registry call takes.
  void CallTime(int a);
  void MachinePause(Ms duration_ms);
  template <typename Body>
  void Guarded(int a, Body body);  // runs an actor's code; an error it lets out is a violation
  bool StepNoThrow(int a);         // false, without acting, once a is killed or stopped
  void RecordStep(int a, Access access);
  void Suspend(int a, Ms duration_ms);
  void Kill(int a);
  Ms EnvMs(int a) const;
  Ms EnvAwake(int a) const;
  int SpawnApp(bool started, const std::string& tail, Cause origin, bool by_hand);
  bool AppAlive() const;
  bool AppRunning(int app) const;
  std::vector<int> AliveApps() const;
  void OnEnd(int a);
  // Every request handed over is taken up, or its take-up is late.
  bool Settled() const;

  // --- The lock and the board (world_lock.cpp) ---
  // A wait opens the boards' key anew (a lasting one is made volatile).
  void OpenBoardKey(int a);
  void DeleteBoardKey();
  // An announcement's end on the awake clock, as live ms now.
  Ms AnnouncedLive(Ms awake_end) const;
  void CreateLock();
  void DestroyLock();
  void GrantNext(bool abandoned);
  void OnAcquired(int a, LockWait result, bool made);
  // A waiter decides to go on: its last try, or its leaving without one.
  void Decide(int a);

  // --- The turns' rules: waiters and holders (world_turns.cpp) ---
  void OnLook(int a, bool read, const LockBoard& board);
  Ms EarliestGiveUp(const ActorInfo& me) const;
  Ms LatestGiveUp(const ActorInfo& me) const;
  void CheckStillWaiting(int a);
  void JudgeLeaving(int a);
  void OnLeft(int a, Access access);
  void OnWentOn(int a);
  void OnBusy(int a);
  // At the end of a wait, however it ended.
  void EndWait(int a, const char* how);
  // Why a waiter may go on behind holder h now, or the violation it shows.
  Cause HolderGivenUp(int h, std::string& kind, std::string& message);
  // A holder's bound, for what it does from now: from env, the time the
  // environment had taken from it when that began.
  void SetDoing(int a, Doing doing, Ms bound, const char* phase);
  void SetDoing(int a, Doing doing, Ms bound, const char* phase, Ms env);
  void BeginTurn(int a, Ms from);
  // What the holder does as the world moves on: its honour's end, the code
  // leaving its "1" or its "3", a "3" it reads.
  void Advance(int a);
  void EndHonour(int a, Ms at);
  // The holder's own step: once its honour is over, its own turn begins.
  void OnHolderStep(int a);
  void BeginOwnTurn(int a, Ms from);
  bool EndsWait(const ActorInfo& me, const std::optional<std::string>& value) const;
  void OnHolderCodeChange(int h);
  void OnHolderRead(int a, const std::string& value);
  void OnHolderAction(int a);  // its first step of a deletion's copy
  void CheckHolder(int a);
  void CheckHonoured(int a);
  void OnDecision(int a);
  Ms Tolerance() const;

  // --- The state code, the requests and the main application (world_record.cpp) ---
  std::optional<std::string> StoredCode() const;
  Cause ActorCause(int a) const;
  Cause AppWriteCause(int app) const;
  std::vector<Verdict> ReadVerdicts(int a, const std::string& value) const;
  Cause RequestLostCause(int c, int writer, Ms age) const;
  void LoseRequest(int c, int writer, const std::string& how);
  void OnCodeChange(int a, bool pending_write);
  void CheckRepairTurn(int a, const char* what);
  bool WindowOpen(const StartWindow& w) const;
  int OpenWindowOf(int owner) const;
  int OwnerOfUrl(const std::string& url) const;
  int OwnerOfCache(const std::string& cache) const;

  // --- Checks, exceptions and the end of the run (world_checks.cpp) ---
  void Violation(int a, const char* kind, const std::string& message);
  // Whether what a cause came from is still on.
  bool Live(const Cause& cause) const;
  // The cause, where it is still on, carried on by something else.
  Cause Carry(const Cause& cause, Scope scope, int id, std::uint64_t seq = 0) const;
  // The check let off by cause, or a violation without one (or with one
  // that is no longer on).
  void Check(int a, const char* kind, const Cause& cause, const std::string& message);
  // The same, counted once for a check that is made at every step.
  void CheckOnce(int a, const char* kind, const Cause& cause, const std::string& message,
                 std::uint64_t instance);
  void Excused(const Cause& cause, const char* kind);
  void CheckRunBound(int a);
  void CheckLost();
  void CheckBurst();
  void Finish();

  const Scenario& scenario_;
  const bool tracing_;
  Scheduler sched_;
  Rng env_;  // what the environment does at run time: delays, outcomes
  test::MemoryStore store_;
  std::deque<ActorInfo> info_;  // by actor id; stable references
  LockModel lock_;
  BoardModel board_;
  Claim claim_;
  CodeWatch code_;
  std::array<FieldWrite, 3> fields_;  // execno, url, cache name
  std::vector<StartWindow> windows_;
  // Suspensions of whichever holder waits for a start's answer.
  std::deque<FaultPlan> answer_suspensions_;
  int shell_calls_ = 0;
  int apps_ = 0;
  std::uint32_t turns_ = 0;
  Ms unwatched_pauses_ms_ = 0;
  std::int64_t wall_offset_ms_ = 0;
  std::set<std::string> dirs_;
  std::map<std::string, std::string> files_;
  int scanner_tries_left_ = 0;
  bool finished_ = false;  // the run is over: only the checks at its end are left

  std::vector<std::string> violations_;
  std::set<std::string> violation_keys_;
  std::array<std::map<std::string, int>, kExceptionCount> excused_;
  std::set<std::string> excused_keys_;
  std::vector<TraceLine> trace_;
  std::map<int, size_t> last_line_;
};

}  // namespace drvn::sim
