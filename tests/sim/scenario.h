// What one schedule is made of, drawn from its seed: the actors, their
// timing, the main application's behaviour and the faults. Families of
// scenarios are rows of one table (kFamilies); the seed picks the row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sim/scheduler.h"

namespace drvn::sim {

// One row of the table: the ranges a scenario of the family is drawn from.
// Rows name only what differs from these defaults.
struct Family {
  const char* name = "";
  int controllers_min = 1, controllers_max = 1;
  double plain_share = 0;            // controllers started without the three arguments
  Ms spread_ms = 0;                  // controllers start within [0, spread_ms]
  double resident_chance = 0;        // the application is resident at the start
  double invalid_record_chance = 0;  // the state code starts out broken
  double stuck_record_chance = 0;    // "2", "3" or "4" with nobody resident
  int utilities_min = 0, utilities_max = 0;
  Ms utility_spread_ms = 0;
  // The main application polls every poll_min_ms (at least 5 ms) up to
  // poll_max_ms, answers a start after answer_min_ms up to answer_max_ms and
  // processes each request for processing_min_ms up to processing_max_ms:
  // within the README's bounds by default.
  Ms poll_min_ms = 5, poll_max_ms = 4900;
  Ms answer_min_ms = 0, answer_max_ms = 59000;
  Ms processing_min_ms = 0, processing_max_ms = 4900;
  double non_resident_chance = 0, crash_chance = 0, external_start_chance = 0;
  double shell_fail_chance = 0, shell_block_chance = 0;
  Ms shell_block_max_ms = 0;
  double program_missing_chance = 0;
  int kills_min = 0, kills_max = 0;
  double kill_at_shell_share = 0;  // kills right after the shell has made the process
  int suspensions_min = 0, suspensions_max = 0;
  Ms suspension_min_ms = 500, suspension_max_ms = 0;
  double ended_at_give_up_share = 0;  // suspensions ended by a kill as a waiter gives up
  // Suspensions of a start's holder in its wait for the answer, which it
  // then announces anew; suspensions right after taking the lock, before the
  // holder's first announcement.
  double suspend_in_answer_share = 0, suspend_at_lock_share = 0;
  bool faults_on_utilities = false;  // kills and suspensions hit the repairs only
  // Kills and suspensions right after one of the first this many
  // announcements, else at any step or time.
  int faults_after_announcements = 0;
  bool deletions_only = false;  // the repairs are deletions
  int clock_jumps_max = 0;
  Ms box_delay_max_ms = 30000;  // how long a user leaves a box open
  double scanner_chance = 0;    // a virus scanner holds fresh files for a while
  // Programs refused the lock (another program made it with access that
  // shuts them out), some refused its board too; or every program refused it
  // (an older build's, made by an elevated program).
  int refusals_min = 0, refusals_max = 0;
  double board_refused_share = 0, lock_refused_chance = 0;
  // The board as an earlier program of the session left it: a killed
  // holder's announcement still running, or a damaged one.
  double live_claim_chance = 0.05, damaged_board_chance = 0.01;
  // Or a board of another boot, in a boards' key that lasts (an exported
  // copy of the programs' key imported again), with an end that may look
  // like a claim.
  double other_boot_chance = 0.03;
  // Trouble with the boards' key: deleted once while the programs run (a
  // cleaning tool); an access list that refuses every program of the user;
  // a write of the board that the registry refuses.
  double key_deletion_chance = 0, board_refused_chance = 0, board_write_fail_chance = 0;
  // Pauses of the whole machine (a paused virtual machine; Vista's clock in
  // sleep): every awake clock moves on, and nothing runs meanwhile.
  int pauses_max = 0;
  // How long one registry call takes, up to (none by default).
  Ms registry_call_max_ms = 0;
  double kill_at_pending_share = 0;  // kills right after a handover's pending "1"
};

extern const Family kFamilies[];
extern const int kFamilyCount;

enum class InitialRecord {
  kNoNode,
  kNoCode,
  kEnded,
  kResident,
  kRunning,
  kReleasing,
  kGarbage,      // a text that is no state code
  kNotObtained,  // "0"
  kNumber,       // a REG_DWORD where the text belongs
};

enum class Repair { kRelease, kReset, kDelete, kForceDelete };

enum class InitialBoard {
  kNone,       // never written in this session
  kReleased,   // an earlier holder's turn, marked done
  kLiveClaim,  // a holder killed just before the run: its time still runs
  kDamaged,    // a deadline far beyond any turn
  kOtherBoot,  // written in another boot, in a boards' key that lasts
};

struct ControllerPlan {
  Ms start_ms = 0;
  bool with_request = true;
  int execno = 1;
};

struct UtilityPlan {
  Ms start_ms = 0;
  std::vector<Repair> repairs;      // run until one of them closes the window
  std::vector<bool> confirmations;  // the user's answer to each confirmation
};

// A fault of one actor (an index among controllers, then utilities): at its
// step-th platform call, right after its announcement-th announcement on the
// lock's board, right after the shell has made the process it starts or
// right after a handover's pending "1" (kills only), right after it takes
// the lock (suspensions only), or at its first call from at_ms on; or, for a
// suspension, at_ms into the wait for a start's answer of whichever holder
// is in it (target unused).
struct FaultPlan {
  int target = 0;
  std::uint64_t step = 0;
  int announcement = 0;
  bool at_shell = false;
  bool at_pending = false;
  bool in_answer = false;
  bool at_lock = false;  // suspensions: right after taking the lock
  Ms at_ms = 0;          // when none of the above is set
  Ms duration_ms = 0;    // suspensions only
  // A suspended holder is ended (the user ends the hung program) at the very
  // moment a waiter decides to give up on it (suspensions only): the lock is
  // free while the waiter goes on.
  bool until_given_up = false;
};

// A program that cannot open the lock, and maybe not its board either.
struct Refusal {
  int target = 0;  // as in FaultPlan
  bool board_too = false;
};

struct ClockJump {
  Ms at_ms;
  std::int64_t delta_ms;  // the wall clock moves; time awake does not
};

// The whole machine stops for duration_ms, and every awake clock moves on
// by as much.
struct Pause {
  Ms at_ms;
  Ms duration_ms;
};

struct Scenario {
  std::uint64_t seed = 0;
  int family = 0;
  double switch_chance = 0.5;
  InitialRecord record = InitialRecord::kEnded;
  bool program_present = true;
  bool app_resident = false;
  Ms poll_min_ms = 5, poll_max_ms = 5;
  Ms answer_min_ms = 0, answer_max_ms = 0;
  Ms processing_min_ms = 0, processing_max_ms = 0;
  double non_resident_chance = 0, crash_chance = 0;
  Ms crash_within_ms = 0;
  Ms external_start_ms = kNever;
  double shell_fail_chance = 0, shell_block_chance = 0;
  Ms shell_block_max_ms = 0;
  Ms box_delay_max_ms = 0;
  int scanner_tries = 0;
  std::vector<ControllerPlan> controllers;
  std::vector<UtilityPlan> utilities;
  std::vector<FaultPlan> kills, suspensions;
  std::vector<Refusal> refusals;
  std::vector<ClockJump> clock_jumps;
  std::vector<Pause> pauses;
  InitialBoard board = InitialBoard::kNone;
  std::uint32_t board_turn = 0;
  Ms board_claim_ms = 0;           // a live claim's time left at the start; another boot's end
  bool lasting_key_stays = false;  // a lasting boards' key that cannot be deleted
  Ms key_deletion_ms = kNever;
  bool board_refused = false, lock_refused = false;
  double board_write_fail_chance = 0;
  Ms registry_call_min_ms = 0, registry_call_max_ms = 0;

  // Nothing here lets the README's burst promise off: no repairs, no faults,
  // a main application that answers, takes up and processes within the
  // bounds and stays resident, a shell that starts it.
  bool CleanBurst() const;
  std::string Describe() const;
};

Scenario DrawScenario(std::uint64_t seed);

}  // namespace drvn::sim
