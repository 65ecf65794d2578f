// The shared world of one schedule: the in-memory registry, the named lock
// with its board, the user's files, the clocks, and the actors that run the
// real portable code of both programs against them (sim_platform.h), with a
// model of the main application. It watches everything that happens and
// checks the guarantees of the README's "Turns at the launch-control record"
// as it goes; Violations() lists what broke.
//
// Each guarantee is checked with the README's exceptions and no others: a
// check is let off only by what the environment did (a holder that hung, an
// actor killed, an application late past its bound), never by what the
// programs did. The checks, by the name a violation carries:
//   box-under-lock     a box shown while its actor holds the lock
//   mixed              a take-up whose execno, url and cache name belong to
//                      different requests
//   lost               a request neither taken up nor passed to a start, its
//                      controller ended without a box
//   second-start       Dravenel.exe started while another start's turn is
//                      within its bound (the shell's call, then 60 s or the answer)
//   stale-read         a read of the state code inside another holder's turn:
//                      a handover's "1" younger than 5 s, or a "3" that answered
//                      a turn and is younger than 5 s
//   unlocked           going on without the lock while the holder keeps its time
//   early-give-up, late-give-up
//                      giving up on a hung holder before, or still waiting after,
//                      its announced time (the README's numbers) and 3 s
//   overrun            a holder keeping its turn past what it announced
//   wait-bound, early-busy, run-bound
//                      a wait longer than two minutes, a give-up before them,
//                      a controller's run longer than its waits and turn
//   abandoned-pending, abandoned-bound
//                      a holder found abandoned not honoured while "1" is
//                      pending, or honoured longer than it announced
//   box-code-kept      a reset after a box over a code set while the box was open
//   repair             a repair's write or deletion outside its own turn
//   burst              in a burst that nothing lets off, a second start or any
//                      box but the parameter box and the busy box at two minutes
//   ended-holding, board, lock, raised, no-end, stuck
//                      misuse of the lock, an error let out, a run that does not end
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/registry.h"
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
// One slice of a waiter's wait: how late it may notice anything.
inline constexpr Ms kSlice = 250;

class World {
 public:
  World(const Scenario& scenario, bool tracing);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void Run();
  const std::vector<std::string>& violations() const { return violations_; }
  std::string Trace() const;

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
  // A yield point of a call that reaches the record or the user.
  void RecordStep(int a);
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
  AppTraits DrawAppTraits(int a, bool started);
  Ms DrawProcessing();
  void TakeUp(int a, const std::string& execno, const std::string& url, const std::string& cache,
              bool from_command_line);

  void Note(int a, const std::string& text);
  // An error that escaped an actor's code.
  void Raised(int a, const std::string& what);

 private:
  enum class Role { kController, kUtility, kApp };
  enum class Hold { kNone, kWaiting, kHolding, kUnlocked };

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
    int announcements = 0, kill_announcement = 0, suspend_announcement = 0;
    Ms suspend_announcement_ms = 0;
    bool killed = false;
    // Time not spent waiting for or holding the lock.
    Ms started_at = 0, box_ms = 0, shell_ms = 0, suspended_ms = 0, abandoned_ms = 0;
    // The lock, as this actor's HandoverLock goes through it.
    Hold hold = Hold::kNone;
    Ms wait_began = 0, wait_suspended_base = 0;
    bool timed_out = false, suspended_in_wait = false;
    bool turn_known = false;
    std::uint32_t seen_turn = 0;
    Ms seen_turn_at = 0;
    LockWait granted = LockWait::kAcquired;
    int cycles = 0;  // waits for the lock begun
    bool gave_up = false;
    // The current turn.
    bool take_pending = false;  // the turn's first announcement is still to come
    bool abandoned_wait = false;
    Ms abandoned_from = 0, abandoned_suspended_base = 0, ended_deadline = 0;
    std::uint64_t abandoned_code_seq = 0;
    const char* phase = "";
    Ms phase_deadline = 0;  // by the README's numbers
    bool hung_this_hold = false;
    bool decision_pending = false;
    std::string last_code_read;
    int fields_written = 0;
    bool pending_written = false, shell_called = false, shell_returned = false;
    Ms in_shell_since = kNever;
    // Boxes.
    std::vector<std::string> boxes;
    std::uint64_t box_from_seq = 0, box_to_seq = 0;
    bool reset_after_box = false, reset_turn_taken = false;
    bool non_resident = false;  // an application instance that runs without residency
  };

  struct LockModel {
    bool exists = false;
    int owner = -1;
    bool abandoned = false;
    std::set<int> open;
    std::vector<int> waiters;
    LockBoard board;
    int last_owner = -1;
    bool last_owner_hung = false;
    Ms last_owner_deadline = 0;
  };

  // The state code and what it means for the turns.
  struct CodeWatch {
    std::optional<std::string> value;  // none: no node, no value, or not a text
    std::uint64_t seq = 0;             // one more for each write or deletion
    int last_writer = -1;
    bool pending = false;  // a handover's "1", not yet taken up
    Ms pending_since = 0;
    int pending_owner = -1;
    bool pending_orphaned = false;  // its killed owner's lock vanished
    bool three = false;             // the application's "3"
    Ms three_at = 0;
    bool turn_three = false;  // ... and it answered a turn that was still on
    int turn_three_holder = -1;
  };

  struct StartWindow {
    int owner;
    Ms shell_called;
    Ms returned = kNever;
    Ms closes = kNever;
    Ms natural_close = kNever;
    bool closed = false;
  };

  struct TakeUpRecord {
    int app;
    Ms at;
    std::string execno, url, cache;
    bool from_command_line;
  };

  struct TraceLine {
    Ms at, until;
    int actor;
    std::string text;
    int repeats;
  };

  Ms now() const { return sched_.now(); }
  Role role(int a) const { return info_[a].role; }
  bool principal(int a) const { return info_[a].role != Role::kApp; }

  void Step(int a);
  template <typename Body>
  void Guarded(int a, Body body);  // runs an actor's code; an error it lets out is a violation
  bool StepNoThrow(int a);         // false, without acting, once a is killed or stopped
  void Suspend(int a, Ms duration_ms);
  void Kill(int a);
  bool Hung(int a) const;
  int SpawnApp(bool started, const std::string& tail);
  bool AppAlive() const;
  void Violation(int a, const char* kind, const std::string& message);
  void OnEnd(int a);
  void Finish();

  void CreateLock();
  void DestroyLock();
  void GrantNext(bool abandoned);
  void OnAcquired(int a, LockWait result);
  void OnWentOn(int a);
  void CheckStillWaiting(int a);
  void CheckPhase(int a, const char* when);

  std::optional<std::string> StoredCode() const;
  void OnCodeChange(int a, bool pending_write);
  void CheckDecisionRead(int a, const std::string& value);
  void CheckRepairTurn(int a, const char* what);
  bool WindowOpen(const StartWindow& w) const;
  int OwnerOfUrl(const std::string& url) const;
  int OwnerOfCache(const std::string& cache) const;

  const Scenario& scenario_;
  const bool tracing_;
  Scheduler sched_;
  Rng env_;  // what the environment does at run time: delays, outcomes
  test::MemoryStore store_;
  std::deque<ActorInfo> info_;  // by actor id; stable references
  LockModel lock_;
  CodeWatch code_;
  std::vector<StartWindow> windows_;
  std::vector<TakeUpRecord> take_ups_;
  int shell_calls_ = 0;
  int apps_ = 0;
  std::int64_t wall_offset_ms_ = 0;
  std::set<std::string> dirs_;
  std::map<std::string, std::string> files_;
  int scanner_tries_left_ = 0;

  // What let checks off, each set only by what the environment did.
  bool hung_ = false;             // a waiter went on without the lock behind a hung holder
  bool killed_any_ = false;       // a controller or repair was killed
  bool torn_ = false;             // ... in the middle of writing its request
  bool late_take_up_ = false;     // a handed-over request was pending 5 s or more
  bool late_answer_ = false;      // a started application did not answer within 60 s
  bool long_processing_ = false;  // a "3" lasted 5 s or more
  bool crashed_ = false;
  bool non_resident_ = false;
  bool shell_trouble_ = false;  // a start failed, or the shell's call hung
  // The lock went with the last handle of a killed holder: nobody found it
  // abandoned, and no waiter honoured what that holder had announced.
  bool vanished_ = false;
  // A repair told the record that the application had ended (reset to "1",
  // the node deleted) while an instance was still running: the README's
  // repairs are for a stuck record with nobody resident.
  bool repair_ended_live_app_ = false;
  bool two_apps_ = false;  // two instances of the application ran at once

  std::vector<std::string> violations_;
  std::set<std::string> violation_keys_;
  std::vector<TraceLine> trace_;
  std::map<int, size_t> last_line_;
};

}  // namespace drvn::sim
