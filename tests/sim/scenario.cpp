/*
 * Turns a seed into one whole schedule plan and prints such a plan as text. The seed's remainder
 * picks a row of the family table, and that row's bounds and chances steer a fixed sequence of
 * draws from one generator: first the application and the record, then the programs to start, then
 * the faults aimed at them and the state of the board. The result depends on the seed alone, which
 * the replay needs, since it draws the scenario again instead of keeping it. So the order of the
 * table's rows and the order of the draws are both part of what a seed means. Describe and
 * CleanBurst only read the finished plan.
 */
#include "tests/sim/scenario.h"

#include <algorithm>
#include <sstream>

namespace drvn::sim {

// Each row names only what differs from the defaults in Family.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const Family kFamilies[] = {
    {.name = "burst from cold", .controllers_min = 2, .controllers_max = 8, .spread_ms = 2000},
    {.name = "burst to a resident",
     .controllers_min = 2,
     .controllers_max = 8,
     .spread_ms = 2000,
     .resident_chance = 1},
    // A start answered late in its bound and handovers each near theirs:
    // the queue's tail waits up to two minutes and more.
    {.name = "long queue",
     .controllers_min = 8,
     .controllers_max = 12,
     .spread_ms = 2000,
     .poll_min_ms = 3000,
     .answer_min_ms = 40000,
     .processing_min_ms = 3000,
     .suspensions_max = 1,
     .suspension_min_ms = 2500,
     .suspension_max_ms = 30000,
     .key_deletion_chance = 0.3,
     .registry_call_max_ms = 20},
    {.name = "plain starts mixed in",
     .controllers_max = 8,
     .plain_share = 0.4,
     .spread_ms = 20000,
     .resident_chance = 0.5},
    {.name = "launches spread out",
     .controllers_max = 8,
     .plain_share = 0.1,
     .spread_ms = 150000,
     .resident_chance = 0.5,
     .shell_block_chance = 0.3,
     .shell_block_max_ms = 50000,
     .pauses_max = 1},
    {.name = "slow or odd application",
     .controllers_max = 6,
     .plain_share = 0.15,
     .spread_ms = 60000,
     .resident_chance = 0.5,
     .invalid_record_chance = 0.05,
     .poll_max_ms = 6000,
     .answer_max_ms = 90000,
     .processing_max_ms = 60000,
     .non_resident_chance = 0.2,
     .crash_chance = 0.15,
     .external_start_chance = 0.3,
     .box_delay_max_ms = 60000},
    {.name = "repairs among launches",
     .controllers_min = 0,
     .controllers_max = 4,
     .plain_share = 0.15,
     .spread_ms = 60000,
     .resident_chance = 0.5,
     .invalid_record_chance = 0.3,
     .stuck_record_chance = 0.3,
     .utilities_min = 1,
     .utilities_max = 2,
     .utility_spread_ms = 60000,
     .poll_max_ms = 6000,
     .answer_max_ms = 70000,
     .processing_max_ms = 20000,
     .non_resident_chance = 0.1,
     .crash_chance = 0.1,
     .external_start_chance = 0.3,
     .shell_block_chance = 0.2,
     .shell_block_max_ms = 30000,
     .clock_jumps_max = 1,
     .box_delay_max_ms = 60000,
     .scanner_chance = 0.3},
    {.name = "boxes while codes change",
     .controllers_max = 3,
     .plain_share = 0.2,
     .spread_ms = 20000,
     .resident_chance = 0.3,
     .invalid_record_chance = 1,
     .utilities_min = 1,
     .utilities_max = 1,
     .utility_spread_ms = 20000,
     .poll_max_ms = 3000,
     .external_start_chance = 0.8,
     .box_delay_max_ms = 120000},
    {.name = "killed actors",
     .controllers_min = 2,
     .controllers_max = 8,
     .plain_share = 0.1,
     .spread_ms = 10000,
     .resident_chance = 0.5,
     .invalid_record_chance = 0.05,
     .utilities_max = 1,
     .utility_spread_ms = 20000,
     .poll_min_ms = 2000,
     .shell_block_chance = 0.3,
     .shell_block_max_ms = 40000,
     .kills_min = 1,
     .kills_max = 2,
     .kill_at_shell_share = 0.2,
     .scanner_chance = 0.2,
     .registry_call_max_ms = 100,
     .kill_at_pending_share = 0.3},
    // Starts killed in the shell's call or while they wait for the answer,
    // behind which the next controllers honour what they announced.
    {.name = "killed starters",
     .controllers_min = 2,
     .controllers_max = 6,
     .plain_share = 0.1,
     .spread_ms = 10000,
     .poll_max_ms = 4000,
     .answer_min_ms = 1000,
     .shell_block_chance = 0.4,
     .shell_block_max_ms = 50000,
     .kills_min = 1,
     .kills_max = 2,
     .kill_at_shell_share = 0.5,
     .faults_after_announcements = 3,
     .registry_call_max_ms = 40,
     .kill_at_pending_share = 0.1},
    {.name = "refused lock",
     .controllers_max = 6,
     .plain_share = 0.1,
     .spread_ms = 20000,
     .resident_chance = 0.5,
     .utilities_max = 1,
     .utility_spread_ms = 20000,
     .suspensions_max = 1,
     .suspension_max_ms = 90000,
     .refusals_min = 1,
     .refusals_max = 2,
     .board_refused_share = 0.4,
     .lock_refused_chance = 0.45,
     .damaged_board_chance = 0.3,
     .board_refused_chance = 0.3,
     .board_write_fail_chance = 0.05},
    {.name = "hung holders",
     .controllers_min = 2,
     .controllers_max = 6,
     .plain_share = 0.1,
     .spread_ms = 10000,
     .resident_chance = 0.5,
     .invalid_record_chance = 0.05,
     .utilities_max = 1,
     .utility_spread_ms = 20000,
     .shell_block_chance = 0.3,
     .shell_block_max_ms = 90000,
     .suspensions_min = 1,
     .suspensions_max = 2,
     .suspension_max_ms = 200000,
     .ended_at_give_up_share = 0.3,
     .suspend_in_answer_share = 0.4,
     .suspend_at_lock_share = 0.25,
     .scanner_chance = 0.2,
     .damaged_board_chance = 0.15,
     .key_deletion_chance = 0.2},
    {.name = "hung repairs",
     .controllers_min = 2,
     .controllers_max = 5,
     .plain_share = 0.1,
     .spread_ms = 30000,
     .resident_chance = 0.5,
     .utilities_min = 1,
     .utilities_max = 2,
     .utility_spread_ms = 20000,
     .suspensions_min = 1,
     .suspensions_max = 2,
     .suspension_min_ms = 20000,
     .suspension_max_ms = 120000,
     .faults_on_utilities = true,
     .faults_after_announcements = 2,
     .deletions_only = true,
     .box_delay_max_ms = 10000,
     .scanner_chance = 0.3},
    {.name = "shell trouble",
     .controllers_max = 6,
     .plain_share = 0.15,
     .spread_ms = 20000,
     .resident_chance = 0.3,
     .shell_fail_chance = 0.3,
     .shell_block_chance = 0.5,
     .shell_block_max_ms = 90000,
     .program_missing_chance = 0.1},
    {.name = "machine asleep and clock jumps",
     .controllers_max = 5,
     .plain_share = 0.1,
     .spread_ms = 30000,
     .resident_chance = 0.5,
     .invalid_record_chance = 0.1,
     .utilities_max = 2,
     .utility_spread_ms = 60000,
     .external_start_chance = 0.2,
     .clock_jumps_max = 3,
     .box_delay_max_ms = 60000,
     .scanner_chance = 0.3,
     .key_deletion_chance = 0.2,
     .pauses_max = 3},
    {.name = "everything at once",
     .controllers_max = 8,
     .plain_share = 0.2,
     .spread_ms = 60000,
     .resident_chance = 0.5,
     .invalid_record_chance = 0.2,
     .stuck_record_chance = 0.2,
     .utilities_max = 2,
     .utility_spread_ms = 60000,
     .poll_max_ms = 6000,
     .answer_max_ms = 70000,
     .processing_max_ms = 30000,
     .non_resident_chance = 0.1,
     .crash_chance = 0.1,
     .external_start_chance = 0.3,
     .shell_fail_chance = 0.1,
     .shell_block_chance = 0.3,
     .shell_block_max_ms = 90000,
     .program_missing_chance = 0.05,
     .kills_max = 1,
     .kill_at_shell_share = 0.2,
     .suspensions_max = 1,
     .suspension_max_ms = 120000,
     .suspend_in_answer_share = 0.3,
     .clock_jumps_max = 2,
     .box_delay_max_ms = 90000,
     .scanner_chance = 0.3,
     .refusals_max = 1,
     .board_refused_share = 0.5,
     .key_deletion_chance = 0.1,
     .board_write_fail_chance = 0.02,
     .pauses_max = 1,
     .registry_call_max_ms = 30,
     .kill_at_pending_share = 0.2},
};
#pragma GCC diagnostic pop
// The row is the seed modulo this count, so adding or removing a row gives most seeds another
// family. With the 16 rows here seed 18 is row 2, "long queue"; with 17 it would be row 1.
const int kFamilyCount = static_cast<int>(sizeof(kFamilies) / sizeof(kFamilies[0]));

namespace {

// The codes keep their quotation marks in the output, so that the text "1" in the record can't be
// taken for a count. There is no default case, which lets a compiler that checks enum switches
// point out an enumerator without a name.
const char* Name(InitialRecord record) {
  switch (record) {
    case InitialRecord::kNoNode:
      return "no node";
    case InitialRecord::kNoCode:
      return "no code";
    case InitialRecord::kEnded:
      return "\"1\"";
    case InitialRecord::kResident:
      return "\"2\"";
    case InitialRecord::kRunning:
      return "\"3\"";
    case InitialRecord::kReleasing:
      return "\"4\"";
    case InitialRecord::kGarbage:
      return "garbage text";
    case InitialRecord::kNotObtained:
      return "\"0\"";
    case InitialRecord::kNumber:
      return "a number";
  }
  // Reached only by a value that no case names; it keeps the function from running off its end
  // without a return.
  return "?";
}

const char* Name(Repair repair) {
  switch (repair) {
    case Repair::kRelease:
      return "release";
    case Repair::kReset:
      return "reset";
    case Repair::kDelete:
      return "delete";
    case Repair::kForceDelete:
      return "force-delete";
  }
  return "?";
}

// Draws one fault for a principal and gives it a single trigger: each branch that sets one returns
// at once. A duration_max_ms of 0 makes it a kill, anything else a suspension, and some triggers
// are open to only one of the two. Because the shares are tried in turn, a later one applies to
// what the earlier ones left: in "hung holders" 0.4 of the suspensions fall in an answer, 0.25 of
// the other 0.6, so 0.15, at the lock, and 0.45 go on to the triggers below.
FaultPlan DrawFault(Rng& rng, const Family& f, int first_target, int targets, Ms horizon_ms,
                    Ms duration_max_ms) {
  FaultPlan fault;
  // Principals are numbered with the controllers first and the utilities after them. With 3
  // controllers and 2 utilities, faults kept to the utilities come with first_target 3 and targets
  // 2, which gives principal 3 or 4. The caller must see to it that targets is not 0.
  fault.target = first_target + static_cast<int>(rng.Below(targets));
  if (duration_max_ms) {
    // The length and the early end are settled before the trigger, so they hold for a suspension
    // whichever trigger it gets.
    fault.duration_ms = rng.LogRange(f.suspension_min_ms, duration_max_ms);
    fault.until_given_up = rng.Chance(f.ended_at_give_up_share);
    if (rng.Chance(f.suspend_in_answer_share)) {
      fault.in_answer = true;
      // Here at_ms counts from the beginning of a start's wait for the answer, not from the start
      // of the schedule as in the last case below, so in_answer has to be looked at before at_ms
      // is read.
      fault.at_ms = rng.Range(0, 45000);
      return fault;
    }
    if (rng.Chance(f.suspend_at_lock_share)) {
      fault.at_lock = true;
      return fault;
    }
  }
  // Only kills get the next two triggers. In "killed starters" half of them come at the shell and
  // a tenth of the other half, 0.05 of all, at the pending code; the remaining 0.45 follow an
  // announcement.
  if (!duration_max_ms && rng.Chance(f.kill_at_shell_share)) {
    fault.at_shell = true;
    return fault;
  }
  if (!duration_max_ms && rng.Chance(f.kill_at_pending_share)) {
    fault.at_pending = true;
    return fault;
  }
  // A family that sets this never reaches the even choice below: what is left of its faults all
  // follow an announcement, from the first up to this number.
  if (f.faults_after_announcements) {
    fault.announcement = static_cast<int>(rng.Range(1, f.faults_after_announcements));
    return fault;
  }
  // One of three triggers with equal chances. Steps and announcements are drawn from 1 because 0
  // in those fields means that the trigger is not used; at_ms may be 0, so it is the one that
  // holds when no other is set.
  switch (rng.Below(3)) {
    case 0:
      fault.step = rng.LogRange(1, 3000);
      break;
    case 1:
      fault.announcement = static_cast<int>(rng.Range(1, 4));
      break;
    default:
      fault.at_ms = rng.Range(0, horizon_ms);
      break;
  }
  return fault;
}

}  // namespace

// True only if each condition holds, so one fault or one slow bound is enough to make it false. It
// judges the values drawn, not the family's row. Clock jumps, slow registry calls, box delays and
// the scanner are not looked at. A new kind of fault in Scenario needs its own condition here, or
// plans that have it still pass.
bool Scenario::CleanBurst() const {
  // A resident code counts only with a resident application behind it; the same code left with
  // nothing running is one of the stuck records that DrawScenario makes.
  const bool valid_record = record == InitialRecord::kNoNode || record == InitialRecord::kNoCode ||
                            record == InitialRecord::kEnded ||
                            (record == InitialRecord::kResident && app_resident);
  // The time limits are strict: a longest poll of 4999 ms passes and 5000 does not. The shell's
  // longest block matters only if it can block at all, so a chance of 0.3 with 50000 ms passes and
  // with 90000 ms fails.
  return valid_record && program_present && utilities.empty() && kills.empty() &&
         suspensions.empty() && refusals.empty() &&
         (board == InitialBoard::kNone || board == InitialBoard::kReleased ||
          board == InitialBoard::kOtherBoot) &&
         key_deletion_ms == kNever && !board_refused && !lock_refused &&
         board_write_fail_chance == 0 && pauses.empty() && poll_max_ms < 5000 &&
         answer_max_ms < 60000 && processing_max_ms < 5000 && non_resident_chance == 0 &&
         crash_chance == 0 && external_start_ms == kNever && shell_fail_chance == 0 &&
         (shell_block_chance == 0 || shell_block_max_ms < 60000);
}

// Builds the plan in one pass over a single generator. A draw added, removed or moved changes what
// the same seed gives for everything after it, so a seed noted from an earlier run then means
// another schedule; a new draw at the very end leaves the older values as they were.
Scenario DrawScenario(std::uint64_t seed) {
  Scenario s;
  s.seed = seed;
  s.family = static_cast<int>(seed % kFamilyCount);
  const Family& f = kFamilies[s.family];
  // The multiplication wraps in unsigned arithmetic, which is well defined, and sets neighbouring
  // seeds far apart. The added constant keeps the start from being 0 for seed 0.
  Rng rng(seed * 0x2545F4914F6CDD1Dull + 17);

  static const double kSwitchChances[] = {0.05, 0.3, 0.7, 1.0};
  s.switch_chance = kSwitchChances[rng.Below(4)];
  s.app_resident = rng.Chance(f.resident_chance);
  // A broken record is drawn whether or not the application is resident, so an unreadable code can
  // hide a running application as well as none. Without it, the record and app_resident agree,
  // apart from the stuck codes below.
  if (rng.Chance(f.invalid_record_chance)) {
    static const InitialRecord kBroken[] = {InitialRecord::kGarbage, InitialRecord::kNotObtained,
                                            InitialRecord::kNumber};
    s.record = kBroken[rng.Below(3)];
  } else if (s.app_resident) {
    s.record = InitialRecord::kResident;
  } else {
    // The ended code stands here twice, so it comes up in half of these draws and the other two in
    // a quarter each.
    static const InitialRecord kIdle[] = {InitialRecord::kNoNode, InitialRecord::kNoCode,
                                          InitialRecord::kEnded, InitialRecord::kEnded};
    s.record = kIdle[rng.Below(4)];
    // A record stuck at a code nobody answers to: what the repairs are for.
    if (rng.Chance(f.stuck_record_chance)) {
      static const InitialRecord kStuck[] = {InitialRecord::kResident, InitialRecord::kRunning,
                                             InitialRecord::kReleasing};
      s.record = kStuck[rng.Below(3)];
    }
  }
  s.program_present = !rng.Chance(f.program_missing_chance);
  // The longest poll comes first because it is the upper bound for the shortest one, which keeps
  // the minimum from passing the maximum. In half of the schedules the two are equal and the
  // application polls at a fixed interval.
  s.poll_max_ms = rng.LogRange(f.poll_min_ms, f.poll_max_ms);
  s.poll_min_ms = rng.Chance(0.5) ? s.poll_max_ms : rng.LogRange(f.poll_min_ms, s.poll_max_ms);
  s.answer_min_ms = f.answer_min_ms;
  // The lower bound is the family's own and the upper one is drawn from there up, so the pair
  // can't be reversed. In "long queue" no answer can be planned for sooner than 40000 ms.
  s.answer_max_ms = rng.Range(f.answer_min_ms, f.answer_max_ms);
  s.processing_min_ms = f.processing_min_ms;
  s.processing_max_ms = rng.Range(f.processing_min_ms, f.processing_max_ms);
  // Half of the schedules drop the chance altogether, and the crash chance is dropped by a draw of
  // its own. So a family with both still yields plans with one, the other or neither.
  s.non_resident_chance = rng.Chance(0.5) ? f.non_resident_chance : 0;
  s.crash_chance = rng.Chance(0.5) ? f.crash_chance : 0;
  s.crash_within_ms = rng.Range(1000, 150000);
  // The shell's figures are copied without a draw and are the same for a whole family. A row with
  // a chance of failure, such as "shell trouble", therefore never gives a clean burst.
  s.shell_fail_chance = f.shell_fail_chance;
  s.shell_block_chance = f.shell_block_chance;
  s.shell_block_max_ms = f.shell_block_max_ms;
  s.box_delay_max_ms = rng.Range(0, f.box_delay_max_ms);
  s.scanner_tries = rng.Chance(f.scanner_chance) ? static_cast<int>(rng.Range(1, 30)) : 0;

  const int controllers = static_cast<int>(rng.Range(f.controllers_min, f.controllers_max));
  // Often several start at the very same instant.
  const Ms spread = rng.Chance(0.3) ? 0 : rng.Range(0, f.spread_ms);
  // The start times are not sorted, so a controller's number says nothing about who comes first.
  // With a spread of 0 all of them start at 0 ms.
  for (int i = 0; i < controllers; ++i) {
    ControllerPlan c;
    c.start_ms = rng.Range(0, spread);
    c.with_request = !rng.Chance(f.plain_share);
    // Drawn for a plain start as well, though Describe then shows no arguments.
    c.execno = static_cast<int>(rng.Range(1, 3));
    s.controllers.push_back(c);
  }
  const int utilities = static_cast<int>(rng.Range(f.utilities_min, f.utilities_max));
  for (int i = 0; i < utilities; ++i) {
    UtilityPlan u;
    u.start_ms = rng.Range(0, f.utility_spread_ms);
    // The two lists grow together and are read by the same index: confirmations[r] is the answer
    // to repairs[r], and about 15 in 100 are a refusal. The cast needs the four repairs to be
    // numbered 0 to 3 without a gap.
    const int repairs = static_cast<int>(rng.Range(1, 3));
    for (int r = 0; r < repairs; ++r) {
      u.repairs.push_back(f.deletions_only
                              ? (rng.Chance(0.5) ? Repair::kDelete : Repair::kForceDelete)
                              : static_cast<Repair>(rng.Below(4)));
      u.confirmations.push_back(!rng.Chance(0.15));
    }
    s.utilities.push_back(u);
  }
  // A plan has at least one principal. The faults and refusals below pick their target among the
  // principals, and there would be nothing to pick from without this.
  if (s.controllers.empty() && s.utilities.empty()) s.controllers.push_back(ControllerPlan{});

  // The span for events set by time: two minutes past the latest start possible. It takes the
  // controllers' spread as drawn but the utilities' from the row, so "repairs among launches" has
  // 180000 ms even when its controllers all start at once.
  const Ms horizon = std::max(spread, f.utility_spread_ms) + 120000;
  if (rng.Chance(f.external_start_chance)) s.external_start_ms = rng.Range(0, horizon);
  // Counted only now, after the fallback controller above may have been added; an earlier count
  // could leave the targets at 0.
  const int controllers_count = static_cast<int>(s.controllers.size());
  const int utilities_count = static_cast<int>(s.utilities.size());
  // Without a utility in the plan the faults fall on the controllers instead of being lost.
  const bool on_utilities = f.faults_on_utilities && utilities_count > 0;
  const int first_target = on_utilities ? controllers_count : 0;
  const int targets = on_utilities ? utilities_count : controllers_count + utilities_count;
  // The number is drawn once, before the loop counts it down. Targets are independent draws, so
  // two faults may hit the same principal. The last argument, 0, is what makes these kills.
  for (int i = static_cast<int>(rng.Range(f.kills_min, f.kills_max)); i > 0; --i)
    s.kills.push_back(DrawFault(rng, f, first_target, targets, horizon, 0));
  for (int i = static_cast<int>(rng.Range(f.suspensions_min, f.suspensions_max)); i > 0; --i)
    s.suspensions.push_back(DrawFault(rng, f, first_target, targets, horizon, f.suspension_max_ms));
  for (int i = static_cast<int>(rng.Range(f.refusals_min, f.refusals_max)); i > 0; --i) {
    Refusal refusal;
    // Refusals choose among all principals, even in a family that keeps its faults to the
    // utilities.
    refusal.target = static_cast<int>(rng.Below(controllers_count + utilities_count));
    refusal.board_too = rng.Chance(f.board_refused_share);
    s.refusals.push_back(refusal);
  }
  // The board an earlier program of the session left, if any; its turn
  // anywhere, also about to wrap around.
  if (rng.Chance(0.5)) {
    s.board = InitialBoard::kReleased;
    // Doubled because only half of the schedules get here: a damaged_board_chance of 0.3 becomes
    // 0.5 times 0.6, again 0.3 overall, less the share that the live claim has taken first. A
    // chance above 0.5 could not be reached this way.
    if (rng.Chance(f.live_claim_chance * 2)) {
      s.board = InitialBoard::kLiveClaim;
      s.board_claim_ms = rng.Range(1, 60000);
    } else if (rng.Chance(f.damaged_board_chance * 2)) {
      s.board = InitialBoard::kDamaged;
    }
    // One time in five the turn lies between 0xFFFFFFFD and 0xFFFFFFFF, so that at most three
    // steps on bring it round to 0.
    s.board_turn = rng.Chance(0.2) ? 0xFFFFFFFFu - static_cast<std::uint32_t>(rng.Below(3))
                                   : static_cast<std::uint32_t>(rng.Below(1000));
  }
  for (int i = static_cast<int>(rng.Range(0, f.clock_jumps_max)); i > 0; --i) {
    // The machine sleeping for up to a day, or the clock set back or on.
    const std::int64_t delta = rng.Chance(0.7)
                                   ? static_cast<std::int64_t>(rng.LogRange(1000, 86400000))
                                   : -static_cast<std::int64_t>(rng.LogRange(1000, 7200000));
    s.clock_jumps.push_back(ClockJump{rng.Range(0, horizon), delta});
  }
  // A board of another boot in a lasting key: its end is on a clock not
  // ours, ahead by less than a turn, far ahead, or past.
  if (rng.Chance(f.other_boot_chance)) {
    // This replaces whatever board was drawn above, so the claim and the turn are set again with
    // it; otherwise the values of the earlier board would show through.
    s.board = InitialBoard::kOtherBoot;
    static const Ms kEnds[] = {60000, 100000000, 0};
    const Ms end = kEnds[rng.Below(3)];
    // An end of 0 stands for a claim already past and takes no draw, since a range from 1 to 0
    // would be empty.
    s.board_claim_ms = end ? rng.Range(1, end) : 0;
    s.board_turn = static_cast<std::uint32_t>(rng.Below(1000));
    s.lasting_key_stays = rng.Chance(0.5);
  }
  if (rng.Chance(f.key_deletion_chance)) s.key_deletion_ms = rng.Range(0, horizon);
  s.board_refused = rng.Chance(f.board_refused_chance);
  s.lock_refused = rng.Chance(f.lock_refused_chance);
  s.board_write_fail_chance = rng.Chance(0.5) ? f.board_write_fail_chance : 0;
  for (int i = static_cast<int>(rng.Range(0, f.pauses_max)); i > 0; --i) {
    // Short enough to count as watched, or long enough not to.
    const Ms duration = rng.Chance(0.3) ? rng.Range(100, 1500) : rng.LogRange(2500, 120000);
    s.pauses.push_back(Pause{rng.Range(0, horizon), duration});
  }
  if (f.registry_call_max_ms) {
    // The maximum is drawn first and bounds the minimum, as with the polls. A family without a
    // registry_call_max_ms makes no draw here, and Describe then leaves the line out.
    s.registry_call_max_ms = rng.Range(1, f.registry_call_max_ms);
    s.registry_call_min_ms = rng.Range(0, s.registry_call_max_ms);
  }
  return s;
}

// Writes the plan out from its fields alone, with the values drawn and not the family's bounds.
// Faults, refusals and delays that are not in the plan mostly get no line, so a short text means a
// quiet schedule.
std::string Scenario::Describe() const {
  std::ostringstream out;
  out << "seed " << seed << ", family \"" << kFamilies[family].name << "\", switch chance "
      << switch_chance << "\n  record " << Name(record) << ", application "
      << (app_resident ? "resident" : "not running") << ", Dravenel.exe "
      << (program_present ? "present" : "missing") << "\n  application: polls every " << poll_min_ms
      << ".." << poll_max_ms << " ms, answers after " << answer_min_ms << ".." << answer_max_ms
      << " ms, processes " << processing_min_ms << ".." << processing_max_ms
      << " ms, non-resident chance " << non_resident_chance << ", crash chance " << crash_chance;
  if (external_start_ms != kNever) out << ", started by hand at " << external_start_ms << " ms";
  out << "\n  shell: fails " << shell_fail_chance << ", blocks " << shell_block_chance << " up to "
      << shell_block_max_ms << " ms; boxes answered within " << box_delay_max_ms
      << " ms; scanner tries " << scanner_tries << "\n";
  for (size_t i = 0; i < controllers.size(); ++i) {
    const ControllerPlan& c = controllers[i];
    // The names count from 1, whereas the fault and refusal lines further down give a principal's
    // number from 0: principal 0 is c1, and after 3 controllers principal 3 is u1.
    out << "  c" << i + 1 << " at " << c.start_ms << " ms, "
        << (c.with_request ? "execno " + std::to_string(c.execno) : std::string("no arguments"))
        << "\n";
  }
  for (size_t i = 0; i < utilities.size(); ++i) {
    out << "  u" << i + 1 << " at " << utilities[i].start_ms << " ms:";
    for (size_t r = 0; r < utilities[i].repairs.size(); ++r)
      out << " " << Name(utilities[i].repairs[r]) << (utilities[i].confirmations[r] ? "" : "(no)");
    out << "\n";
  }
  switch (board) {
    case InitialBoard::kNone:
      break;
    case InitialBoard::kReleased:
      out << "  board: turn " << board_turn << ", done\n";
      break;
    case InitialBoard::kLiveClaim:
      out << "  board: turn " << board_turn << " of a holder killed before, " << board_claim_ms
          << " ms left\n";
      break;
    case InitialBoard::kDamaged:
      out << "  board: turn " << board_turn << ", damaged (a deadline far ahead)\n";
      break;
    case InitialBoard::kOtherBoot:
      out << "  board: turn " << board_turn << " of another boot, ending at " << board_claim_ms
          << " ms of its clock, in a lasting key"
          << (lasting_key_stays ? " that cannot be deleted" : "") << "\n";
      break;
  }
  if (key_deletion_ms != kNever)
    out << "  the boards' key is deleted at " << key_deletion_ms << " ms\n";
  if (board_refused) out << "  the boards' key refuses every program\n";
  if (lock_refused) out << "  the lock refuses every program\n";
  if (board_write_fail_chance > 0)
    out << "  a board write fails with chance " << board_write_fail_chance << "\n";
  for (const Pause& p : pauses)
    out << "  the machine pauses at " << p.at_ms << " ms for " << p.duration_ms << " ms\n";
  if (registry_call_max_ms)
    out << "  a registry call takes " << registry_call_min_ms << ".." << registry_call_max_ms
        << " ms\n";
  // The tests end with at_ms because it has no value that means unset. The answer's wait must come
  // before it, as it uses the same field with another meaning. A kill has duration 0 and so prints
  // no length.
  auto fault = [&](const char* what, const FaultPlan& f) {
    out << "  " << what << " principal " << f.target;
    if (f.at_shell)
      out << " right after the shell has made its process";
    else if (f.at_pending)
      out << " right after its pending \"1\"";
    else if (f.at_lock)
      out << " right after it takes the lock";
    else if (f.in_answer)
      out << " (whichever holds) " << f.at_ms << " ms into a start's wait for the answer";
    else if (f.step)
      out << " at its step " << f.step;
    else if (f.announcement)
      out << " right after its announcement " << f.announcement;
    else
      out << " at " << f.at_ms << " ms";
    if (f.duration_ms) out << " for " << f.duration_ms << " ms";
    if (f.until_given_up) out << ", ended as a waiter gives up on it";
    out << "\n";
  };
  for (const FaultPlan& f : kills) fault("kill", f);
  for (const FaultPlan& f : suspensions) fault("suspend", f);
  for (const Refusal& r : refusals)
    out << "  principal " << r.target << " is refused the lock"
        << (r.board_too ? " and its board" : "") << "\n";
  // A positive jump needs its sign added, while a negative number prints its own.
  for (const ClockJump& j : clock_jumps)
    out << "  wall clock " << (j.delta_ms > 0 ? "+" : "") << j.delta_ms << " ms at " << j.at_ms
        << " ms\n";
  return out.str();
}

}  // namespace drvn::sim
