// The waiting rule of the session lock, against a simulated queue of other
// holders: each announces its time on the board when it takes its turn and
// keeps the lock for a while (or for ever).
#include "common/record_turn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <algorithm>
#include <ostream>
#include <vector>

#include "common/diagnostic_account.h"
#include "common/launch_record.h"
#include "common/recording_platform.h"
#include "common/turn_ends.h"
#include "controller/messages.h"
#include "tests/support/fake_platform.h"

namespace drvn {
namespace {

constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kStart = 100000;  // the fake clock when the wait begins

// Another process's turn: it announces announced_ms and keeps the lock keeps_ms.
struct Holder {
  std::uint64_t announced_ms;
  std::uint64_t keeps_ms;
};

struct WaitCase {
  const char* name;
  std::vector<Holder> queue;     // the first holds the lock when the wait begins
  std::uint64_t first_began_ms;  // how long before the wait the first took its turn
  bool board_available;
  bool damaged_board;       // the first announces a time far in the future
  LockWait busy_answer;     // how a wait for the lock ends while it is not free
  TurnTaken taken;          // what Take reports
  std::uint64_t waited_ms;  // when it got the lock or gave up, after kStart
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitRuleTest : public ::testing::TestWithParam<WaitCase> {
 protected:
  // Puts the holder whose turn it is at the current time on the board and
  // frees the lock when the queue is through.
  void Simulate() {
    const WaitCase& c = GetParam();
    const std::uint64_t elapsed = platform_.now_ms - kStart;
    std::uint64_t begins = 0;  // after kStart; the first began before it
    for (size_t i = 0; i < c.queue.size(); ++i) {
      const Holder& holder = c.queue[i];
      const std::uint64_t began = i == 0 ? kStart - c.first_began_ms : kStart + begins;
      if (i > 0 && elapsed < begins) return;
      LockBoard board{static_cast<std::uint32_t>(100 + i), began + holder.announced_ms};
      if (i == 0 && c.damaged_board) board.deadline_ms = kStart + 1000000000;
      platform_.board = board;
      if (holder.keeps_ms == kForever) return;
      const std::uint64_t ends = began + holder.keeps_ms - kStart;
      if (elapsed < ends) return;
      begins = ends;
    }
    platform_.lock_answers.push_back(LockWait::kAcquired);
  }

  test::FakePlatform platform_;
};

TEST_P(WaitRuleTest, WaitsWhileTheQueueMovesAndGivesUpOnlyOnAnOverrun) {
  const WaitCase& c = GetParam();
  platform_.now_ms = kStart;
  platform_.board_available = c.board_available;
  platform_.default_lock_answer = c.busy_answer;
  Simulate();
  platform_.on_lock_timeout = [this] { Simulate(); };

  RecordTurn lock(platform_);
  EXPECT_EQ(lock.Take(), c.taken);
  EXPECT_EQ(lock.held(), c.taken == TurnTaken::kHeld);
  EXPECT_EQ(platform_.now_ms - kStart, c.waited_ms);
  // Slices, and one last try without waiting before going on.
  for (size_t i = 0; i < platform_.lock_requests.size(); ++i) {
    const bool last_try = c.taken == TurnTaken::kWentOn && i + 1 == platform_.lock_requests.size();
    EXPECT_EQ(platform_.lock_requests[i].timeout_ms, last_try ? 0u : kLockSliceMs) << i;
  }
  lock.Release();
  EXPECT_FALSE(platform_.lock_open);
}

constexpr LockWait kBusy = LockWait::kTimedOut;
constexpr LockWait kRefused = LockWait::kRefused;
constexpr TurnTaken kHeld = TurnTaken::kHeld;
constexpr TurnTaken kWentOn = TurnTaken::kWentOn;

// Columns: queue, first began before the wait, board, damaged board, how a
// wait ends while the lock is not free; what Take reports, waited.
const WaitCase kWaitCases[] = {
    {"FreeLockIsTakenAtOnce", {}, 0, true, false, kBusy, kHeld, 0},
    {"HolderWithinItsTime", {{5000, 4000}}, 0, true, false, kBusy, kHeld, 4000},
    {"TenHandoversInARowEachNearItsBound", std::vector<Holder>(10, Holder{5000, 4750}), 0, true,
     false, kBusy, kHeld, 47500},
    {"HoldersThatOverrunWithinTheMarginKeepTheWaiterInTheQueue",
     std::vector<Holder>(6, Holder{1000, 3750}), 0, true, false, kBusy, kHeld, 22500},
    {"ColdStartTakingMostOfItsBound", {{60000, 45000}}, 0, true, false, kBusy, kHeld, 45000},
    // The README's bound behind a handover.
    {"HungHolderIsGivenUpAtItsTimeAndTheMargin", {{5000, kForever}}, 0, true, false, kBusy,
     kWentOn, 8000},
    // The README's bound behind a start.
    {"HungStartIsGivenUpAtItsBoundAndTheMargin", {{60000, kForever}}, 0, true, false, kBusy,
     kWentOn, 63000},
    {"HolderLongPastItsTimeCostsOnlyTheMargin", {{5000, kForever}}, 20000, true, false, kBusy,
     kWentOn, 3000},
    {"NewTurnRestartsTheClock", {{5000, 22000}, {5000, kForever}}, 20000, true, false, kBusy,
     kWentOn, 2000 + 5000 + 3000},
    // Without the restart the waiter would count the whole queue as one turn
    // and give up at 65 s + 3 s, while the fifth holder is within its time.
    {"StartAndFourHandoversAreWaitedThrough",
     {{60000, 50000}, {5000, 4750}, {5000, 4750}, {5000, 4750}, {5000, 4750}}, 0, true, false,
     kBusy, kHeld, 50000 + 4 * 4750},
    // A start whose shell call blocks 20 s, then a fresh turn in which the
    // application answers 50 s later: the waiter waits it through, and does
    // not go in at 68 s to start the application a second time.
    {"StartWhoseShellBlocksIsWaitedThrough", {{60000, 20000}, {60000, 50000}}, 0, true, false,
     kBusy, kHeld, 70000},
    // However the queue moves, the waiter stops after two minutes in all, and
    // does not go on without the lock: every holder was within its time.
    {"EndlessQueueIsLeftAtTheLongestWait", std::vector<Holder>(40, Holder{5000, 4900}), 0, true,
     false, kBusy, TurnTaken::kBusy, 120000},
    {"DamagedBoardCountsAsTheLongestHold", {{5000, kForever}}, 0, true, true, kBusy, kWentOn,
     65000 + 3000},
    {"WithoutABoardAQuickHolderIsWaitedFor", {{5000, 4000}}, 0, false, false, kBusy, kHeld, 4000},
    {"WithoutABoardAHungHolderCostsTheLongestHold", {{5000, kForever}}, 0, false, false, kBusy,
     kWentOn, 65000 + 3000},
    // A lock that refuses to be opened is a holder that cannot be seen, not a
    // free lock: waited for by the board, else for the longest turn.
    {"RefusedLockIsWaitedForByTheBoard", {{5000, 4000}, {5000, kForever}}, 0, true, false, kRefused,
     kWentOn, 4000 + 5000 + 3000},
    {"RefusedLockWithoutABoardCostsTheLongestHold", {{5000, kForever}}, 0, false, false, kRefused,
     kWentOn, 65000 + 3000},
};

INSTANTIATE_TEST_SUITE_P(Queues, WaitRuleTest, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return info.param.name;
                         });

// A machine that sleeps while a holder keeps its turn: the wall clock jumps
// ten minutes, the awake clock that the board's times are in does not move.
// The waiter keeps waiting and gets the lock when the holder is done.
TEST(SleepTest, TimeAsleepDoesNotCountAsAnOverrun) {
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.board = LockBoard{5, kStart + 60000};  // a start, just begun
  platform.default_lock_answer = LockWait::kTimedOut;
  int timeouts = 0;
  platform.on_lock_timeout = [&] {
    if (++timeouts == 8) platform.clock.minute += 10;  // the lid is closed and opened again
    if (platform.now_ms - kStart == 45000) platform.lock_answers.push_back(LockWait::kAcquired);
  };
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kHeld);
  EXPECT_EQ(platform.now_ms - kStart, 45000u);
}

// A waiter stalled between two looks (starved, or its machine paused) wakes
// long after its holder's time. It judges only on time it watched: it counts
// the turn anew, and tries the lock once more before it goes on.
struct StallCase {
  const char* name;
  bool freed_during_stall;  // the holder released while the waiter did not look
  TurnTaken taken;
  std::uint64_t waited_ms;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallTest, GivesUpOnlyOnTimeItWatched) {
  const StallCase& c = GetParam();
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.board = LockBoard{5, kStart + 5000};  // a handover, hung from here on
  platform.default_lock_answer = LockWait::kTimedOut;
  int timeouts = 0;
  platform.on_lock_timeout = [&] {
    if (++timeouts != 2) return;
    platform.now_ms += 30000;  // the stall, right after a wait
    if (c.freed_during_stall) platform.lock_answers.push_back(LockWait::kAcquired);
  };
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), c.taken);
  EXPECT_EQ(platform.now_ms - kStart, c.waited_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StallTest,
    ::testing::Values(
        // Watched: the 3 s margin from the first look after the stall.
        StallCase{"HungHolderIsWatchedForTheMarginAgain", false, TurnTaken::kWentOn,
                  2 * 250 + 30000 + 3000},
        StallCase{"LockFreedMeanwhileIsTaken", true, TurnTaken::kHeld, 2 * 250 + 30000}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// Only watched time counts towards the longest wait: a stall of its own does
// not make a waiter leave a queue that moves.
TEST(StallTest, LongestWaitCountsOnlyWatchedTime) {
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.KeepQueueMoving();
  const auto keep_moving = platform.on_lock_timeout;
  int timeouts = 0;
  platform.on_lock_timeout = [&] {
    if (++timeouts == 4) platform.now_ms += 60000;
    keep_moving();
  };
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kBusy);
  // The slice in which the stall fell counts not at all.
  EXPECT_EQ(platform.now_ms - kStart, 120000u + 250 + 60000) << "the README's two minutes, watched";
}

// A board that can be read only after a while (its key could not be opened
// at first) shows a turn that may have begun just then: it is counted from
// there, not from the start of the wait.
TEST(StallTest, BoardThatAppearsLateCountsItsTurnFromThen) {
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.board_available = false;
  platform.board = LockBoard{5, 0};
  platform.default_lock_answer = LockWait::kRefused;
  platform.on_lock_timeout = [&] {
    if (platform.now_ms - kStart == 40000) {  // a start announces its 60 s, and hangs
      platform.board_available = true;
      platform.board = LockBoard{6, platform.now_ms + 60000};
    }
  };
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kWentOn);
  EXPECT_EQ(platform.now_ms - kStart, 40000u + 60000 + 3000);
}

// A holder that releases just as the waiter would give up on it: the last
// try gets the lock, and the waiter does not go on without it.
TEST(StallTest, LockFreedAtTheGiveUpIsTaken) {
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.board = LockBoard{5, kStart + 5000};
  platform.default_lock_answer = LockWait::kTimedOut;
  platform.on_lock_timeout = [&] {
    if (platform.now_ms - kStart == 8000) platform.lock_answers.push_back(LockWait::kAcquired);
  };
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kHeld);
  EXPECT_EQ(platform.now_ms - kStart, 8000u);
  EXPECT_EQ(platform.lock_requests.back().timeout_ms, 0u);
}

// A holder that ended within its turn (killed) leaves its announcement on
// the board, whether its lock is found abandoned or went with it and is made
// anew. The next holder honours it whole: while a request is pending ("1")
// until the code leaves "1" or the announced time has passed, then while the
// main application processes ("3") for at most 5 s from the first "3".
struct EndedHolderCase {
  const char* name;
  LockWait answer;
  std::uint64_t announced_ms;  // the ended holder's deadline, from now
  // The state code from a time on (after the lock was got); the first is there
  // at once.
  std::vector<std::pair<std::uint64_t, const char*>> codes;
  std::uint64_t waited_ms;
};

void PrintTo(const EndedHolderCase& c, std::ostream* os) { *os << c.name; }

class EndedHolderTest : public ::testing::TestWithParam<EndedHolderCase> {};

TEST_P(EndedHolderTest, ItsAnnouncementIsHonouredWhole) {
  const EndedHolderCase& c = GetParam();
  test::FakePlatform platform;
  platform.now_ms = kStart;
  auto set_code = [&] {
    for (const auto& [from_ms, code] : c.codes)
      if (platform.now_ms - kStart >= from_ms) platform.store.SetString(kKeyPath, kStateValue, code);
  };
  set_code();
  platform.board = LockBoard{7, kStart + c.announced_ms};
  platform.lock_answers.push_back(c.answer);
  platform.on_sleep = set_code;
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kHeld);
  EXPECT_GE(platform.now_ms - kStart, c.waited_ms);
  EXPECT_LT(platform.now_ms - kStart, c.waited_ms + kPendingPollMs);
  ASSERT_FALSE(platform.board_writes.empty());
  // The honour is a turn of its own; the holder's own work another, which
  // waiters count anew.
  const bool live = c.announced_ms > 0 && c.announced_ms <= kLongestHoldMs;
  for (size_t i = 0; i + 1 < platform.board_writes.size(); ++i)
    EXPECT_EQ(platform.board_writes[i].turn, 8u);
  EXPECT_EQ(platform.board_writes.back().turn, live ? 9u : 8u);
  if (c.waited_ms > 0) {
    // Waiters count the new turn with a known end, within the ended one's.
    EXPECT_LE(platform.board_writes[0].deadline_ms, kStart + c.announced_ms);
  }
  EXPECT_EQ(platform.board_writes.back().deadline_ms, platform.now_ms + kShortHoldMs);
}

constexpr LockWait kAbandoned = LockWait::kAbandoned;
constexpr LockWait kMadeAnew = LockWait::kAcquired;

INSTANTIATE_TEST_SUITE_P(
    Records, EndedHolderTest,
    ::testing::Values(
        EndedHolderCase{"PendingUntilTheAnnouncedEnd", kAbandoned, 5000, {{0, "1"}}, 5000},
        EndedHolderCase{"StartingApplicationWithinItsBound", kAbandoned, 60000, {{0, "1"}}, 60000},
        // A killed starter whose lock went with it: nobody else had it open.
        EndedHolderCase{"VanishedStarterWithinItsBound", kMadeAnew, 60000, {{0, "1"}}, 60000},
        EndedHolderCase{"PendingUntilTakenUp", kAbandoned, 5000, {{0, "1"}, {2000, "2"}}, 2000},
        EndedHolderCase{"TakenUpThenProcessedShortly", kMadeAnew, 5000,
                        {{0, "1"}, {2000, "3"}, {3000, "2"}}, 3000},
        // The README's 5 s from the first "3".
        EndedHolderCase{"TakenUpThenProcessedLong", kAbandoned, 5000, {{0, "1"}, {2000, "3"}},
                        2000 + 5000},
        EndedHolderCase{"ProcessingWhenFound", kAbandoned, 5000, {{0, "3"}}, 5000},
        EndedHolderCase{"ResidentIsNotWaitedFor", kAbandoned, 5000, {{0, "2"}}, 0},
        EndedHolderCase{"AnnouncedEndPassedAlready", kAbandoned, 0, {{0, "1"}}, 0},
        // With the processing after it, no longer than the longest turn.
        EndedHolderCase{"EndAtTheLongestTurnIsHonouredLessTheProcessing", kMadeAnew, 65000,
                        {{0, "1"}}, 65000 - 5000},
        // No holder announces more than the longest turn (65 s): a board that
        // does was left by another boot's clock, or is damaged.
        EndedHolderCase{"EndBeyondTheLongestTurnIsNoClaim", kMadeAnew, 65001, {{0, "1"}}, 0},
        EndedHolderCase{"DamagedBoardIsNoClaim", kMadeAnew, 1000000000, {{0, "1"}}, 0}),
    [](const ::testing::TestParamInfo<EndedHolderCase>& info) { return info.param.name; });

// The last try before going on finds the lock taken by a holder that has
// just announced a turn of its own (it took the lock that the hung one left):
// that turn is waited for as any other, not gone on into.
TEST(LastTryTest, FreshTurnFoundAtTheLastTryIsWaitedFor) {
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.board = LockBoard{7, kStart + 5000};  // hangs after announcing 5 s
  platform.default_lock_answer = LockWait::kTimedOut;
  std::uint64_t fresh_turn_at = 0;
  platform.on_lock_timeout = [&] {
    const test::LockRequest& request = platform.lock_requests.back();
    if (request.timeout_ms == 0 && fresh_turn_at == 0) {
      fresh_turn_at = platform.now_ms;
      platform.board = LockBoard{8, platform.now_ms + 5000};
    }
    // The fresh holder keeps its time: done after 4 s.
    if (fresh_turn_at != 0 && platform.now_ms >= fresh_turn_at + 4000) {
      platform.board.deadline_ms = fresh_turn_at + 4000;
      platform.lock_answers.push_back(LockWait::kAcquired);
    }
  };
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kHeld);
  EXPECT_EQ(fresh_turn_at, kStart + 5000 + kOverrunMarginMs) << "the last try came at the bound";
  EXPECT_GE(platform.now_ms, fresh_turn_at + 4000);
  EXPECT_LT(platform.now_ms, fresh_turn_at + 4000 + kLockSliceMs + 1);
}

// The same last try against the holder that overran, still holding: the
// waiter goes on at its time.
TEST(LastTryTest, HolderStillOverrunningAtTheLastTryIsGoneOnFrom) {
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.board = LockBoard{7, kStart + 5000};
  platform.default_lock_answer = LockWait::kTimedOut;
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kWentOn);
  EXPECT_EQ(platform.now_ms, kStart + 5000 + kOverrunMarginMs);
  EXPECT_EQ(platform.lock_requests.back().timeout_ms, 0u);
}

// A release writes the board through the diagnostic record's layer on every
// path, also while an error unwinds: what the account cannot take does not
// stop the release.
class ClockFailingPlatform : public test::FakePlatform {
 public:
  bool fail = false;
  ClockTime Now() override {
    if (fail) throw std::bad_alloc();
    return FakePlatform::Now();
  }
};

TEST(ReleaseTest, ReleaseThroughTheRecordRaisesNothingAndMarksTheTurnDone) {
  ClockFailingPlatform inner;
  DiagnosticAccount account(inner, "DrvnController test");
  RecordingPlatform platform(inner, account, kControllerBoxes);
  RecordTurn lock(platform);
  ASSERT_EQ(lock.Take(), TurnTaken::kHeld);
  inner.now_ms += 100;
  inner.fail = true;
  EXPECT_NO_THROW(lock.Release());
  EXPECT_EQ(inner.board.deadline_ms, inner.now_ms) << "done at its release";
  EXPECT_FALSE(inner.lock_held);
}

// A holder that released marked its turn done: the next one, also the first
// after its lock went with it, starts at once.
TEST(EndedHolderTest, ReleasedTurnIsNotHonoured) {
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.store.SetString(kKeyPath, kStateValue, "1");
  {
    RecordTurn first(platform);
    ASSERT_EQ(first.Take(), TurnTaken::kHeld);
    first.HoldFor(kStartAnswerBoundMs);
    platform.now_ms += 100;
  }
  EXPECT_EQ(platform.board.deadline_ms, kStart + 100) << "done at its release";
  RecordTurn next(platform);
  ASSERT_EQ(next.Take(), TurnTaken::kHeld);
  EXPECT_EQ(platform.now_ms, kStart + 100);
}

// What the holder announces: a new turn of the short hold when it gets the
// lock, then longer times on request, never more than the longest hold.
struct AnnounceCase {
  const char* name;
  LockWait answer;
  std::uint32_t turn_before;
  std::vector<std::uint32_t> turns;  // of the board writes
};

void PrintTo(const AnnounceCase& c, std::ostream* os) { *os << c.name; }

class AnnounceTest : public ::testing::TestWithParam<AnnounceCase> {};

TEST_P(AnnounceTest, HolderAnnouncesItsTurnAndItsTimes) {
  const AnnounceCase& c = GetParam();
  test::FakePlatform platform;
  platform.board.turn = c.turn_before;
  platform.lock_answers.push_back(c.answer);
  RecordTurn lock(platform);
  EXPECT_EQ(lock.Take(), TurnTaken::kHeld);
  EXPECT_TRUE(lock.held());
  platform.now_ms += 100;
  lock.HoldFor(20000);
  platform.now_ms += 100;
  lock.HoldFor(kForever);
  std::vector<std::uint32_t> turns;
  for (const LockBoard& written : platform.board_writes) turns.push_back(written.turn);
  EXPECT_EQ(turns, c.turns);
  ASSERT_EQ(platform.board_writes.size(), 3u);
  EXPECT_EQ(platform.board_writes[0].deadline_ms, 1000u + 5000);  // the README's 5 s
  EXPECT_EQ(platform.board_writes[1].deadline_ms, 1100 + 20000);
  EXPECT_EQ(platform.board_writes[2].deadline_ms, 1200 + kLongestHoldMs);
  EXPECT_EQ(platform.lock_requests.size(), 1u);
  lock.Release();
  EXPECT_FALSE(platform.lock_open);
  EXPECT_FALSE(platform.lock_held);
  EXPECT_EQ(platform.board_writes.back().deadline_ms, 1200u) << "done at its release";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnnounceTest,
    ::testing::Values(
        AnnounceCase{"Acquired", LockWait::kAcquired, 7, {8, 8, 8}},
        AnnounceCase{"AbandonedByAnEndedHolder", LockWait::kAbandoned, 7, {8, 8, 8}},
        AnnounceCase{"TurnWrapsAround", LockWait::kAcquired, 0xFFFFFFFFu, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<AnnounceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace drvn
