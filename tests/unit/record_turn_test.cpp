// The waiting rule of the session lock, against a simulated queue of other
// holders: each announces its time on the board when it takes its turn and
// keeps the lock for a while (or for ever).
#include "common/record_turn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "common/launch_record.h"
#include "common/turn_ends.h"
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
  bool held;                // what the waiter ends with
  bool goes_on;             // what Take reports: false leaves the record alone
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
  platform_.default_lock_answer = LockWait::kTimedOut;
  Simulate();
  platform_.on_lock_timeout = [this] { Simulate(); };

  RecordTurn lock(platform_);
  EXPECT_EQ(lock.Take(), c.goes_on);
  EXPECT_EQ(lock.held(), c.held);
  EXPECT_EQ(platform_.now_ms - kStart, c.waited_ms);
  for (const test::LockRequest& request : platform_.lock_requests)
    EXPECT_EQ(request.timeout_ms, kLockSliceMs);
  lock.Release();
  EXPECT_FALSE(platform_.lock_open);
}

// Columns: queue, first began before the wait, board, damaged board; held,
// goes on, waited.
const WaitCase kWaitCases[] = {
    {"FreeLockIsTakenAtOnce", {}, 0, true, false, true, true, 0},
    {"HolderWithinItsTime", {{5000, 4000}}, 0, true, false, true, true, 4000},
    {"TenHandoversInARowEachNearItsBound", std::vector<Holder>(10, Holder{5000, 4750}), 0, true,
     false, true, true, 47500},
    {"HoldersThatOverrunWithinTheMarginKeepTheWaiterInTheQueue",
     std::vector<Holder>(6, Holder{1000, 3750}), 0, true, false, true, true, 22500},
    {"ColdStartTakingMostOfItsBound", {{60000, 45000}}, 0, true, false, true, true, 45000},
    // The README's bound behind a handover.
    {"HungHolderIsGivenUpAtItsTimeAndTheMargin", {{5000, kForever}}, 0, true, false, false, true,
     8000},
    // The README's bound behind a start.
    {"HungStartIsGivenUpAtItsBoundAndTheMargin", {{60000, kForever}}, 0, true, false, false, true,
     63000},
    {"HolderLongPastItsTimeCostsOnlyTheMargin", {{5000, kForever}}, 20000, true, false, false,
     true, 3000},
    {"NewTurnRestartsTheClock", {{5000, 22000}, {5000, kForever}}, 20000, true, false, false, true,
     2000 + 5000 + 3000},
    // Without the restart the waiter would count the whole queue as one turn
    // and give up at 65 s + 3 s, while the fifth holder is within its time.
    {"StartAndFourHandoversAreWaitedThrough",
     {{60000, 50000}, {5000, 4750}, {5000, 4750}, {5000, 4750}, {5000, 4750}}, 0, true, false,
     true, true, 50000 + 4 * 4750},
    // A start whose shell call blocks 20 s, then a fresh turn in which the
    // application answers 50 s later: the waiter waits it through, and does
    // not go in at 68 s to start the application a second time.
    {"StartWhoseShellBlocksIsWaitedThrough", {{60000, 20000}, {60000, 50000}}, 0, true, false,
     true, true, 70000},
    // However the queue moves, the waiter stops after two minutes in all, and
    // does not go on without the lock: every holder was within its time.
    {"EndlessQueueIsLeftAtTheLongestWait", std::vector<Holder>(40, Holder{5000, 4900}), 0, true,
     false, false, false, 120000},
    {"DamagedBoardCountsAsTheLongestHold", {{5000, kForever}}, 0, true, true, false, true,
     65000 + 3000},
    {"WithoutABoardAQuickHolderIsWaitedFor", {{5000, 4000}}, 0, false, false, true, true, 4000},
    {"WithoutABoardAHungHolderCostsTheLongestHold", {{5000, kForever}}, 0, false, false, false,
     true, 65000 + 3000},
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
  EXPECT_TRUE(lock.Take());
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(platform.now_ms - kStart, 45000u);
}

// A lock abandoned by a holder that was killed: while a request is pending
// ("1"), the new holder honours the time the ended holder announced, and
// stops waiting as soon as the code leaves "1".
struct AbandonedCase {
  const char* name;
  const char* code;               // the state code when the lock is found
  std::uint64_t announced_ms;     // the ended holder's deadline, from now
  std::uint64_t code_changes_ms;  // when the code becomes "2"; 0 never
  std::uint64_t waited_ms;
};

void PrintTo(const AbandonedCase& c, std::ostream* os) { *os << c.name; }

class AbandonedTest : public ::testing::TestWithParam<AbandonedCase> {};

TEST_P(AbandonedTest, PendingRequestIsGivenTheEndedHoldersTime) {
  const AbandonedCase& c = GetParam();
  test::FakePlatform platform;
  platform.now_ms = kStart;
  platform.store.SetString(kKeyPath, kStateValue, c.code);
  platform.board = LockBoard{7, kStart + c.announced_ms};
  platform.lock_answers.push_back(LockWait::kAbandoned);
  platform.on_sleep = [&] {
    if (c.code_changes_ms && platform.now_ms - kStart >= c.code_changes_ms)
      platform.store.SetString(kKeyPath, kStateValue, "2");
  };
  RecordTurn lock(platform);
  EXPECT_TRUE(lock.Take());
  EXPECT_TRUE(lock.held());
  EXPECT_GE(platform.now_ms - kStart, c.waited_ms);
  EXPECT_LT(platform.now_ms - kStart, c.waited_ms + kPendingPollMs);
  ASSERT_EQ(platform.board_writes.size(), 1u) << "the ended holder's board stays up meanwhile";
  EXPECT_EQ(platform.board_writes[0].turn, 8u);
  EXPECT_EQ(platform.board_writes[0].deadline_ms, platform.now_ms + kShortHoldMs);
}

INSTANTIATE_TEST_SUITE_P(
    Records, AbandonedTest,
    ::testing::Values(
        AbandonedCase{"PendingUntilTheAnnouncedEnd", "1", 5000, 0, 5000},
        AbandonedCase{"StartingApplicationWithinItsBound", "1", 60000, 0, 60000},
        AbandonedCase{"PendingUntilTakenUp", "1", 5000, 2000, 2000},
        AbandonedCase{"AnnouncedEndPassedAlready", "1", 0, 0, 0},
        AbandonedCase{"DamagedBoardCountsAsTheLongestHold", "1", 1000000000, 0, kLongestHoldMs},
        AbandonedCase{"ResidentIsNotWaitedFor", "2", 5000, 0, 0},
        AbandonedCase{"ProcessingIsNotWaitedFor", "3", 5000, 0, 0}),
    [](const ::testing::TestParamInfo<AbandonedCase>& info) { return info.param.name; });

// What the holder announces: a new turn of the short hold when it gets the
// lock, then longer times on request, never more than the longest hold.
struct AnnounceCase {
  const char* name;
  LockWait answer;
  std::uint32_t turn_before;
  bool held;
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
  EXPECT_TRUE(lock.Take());
  EXPECT_EQ(lock.held(), c.held);
  platform.now_ms += 100;
  lock.HoldFor(20000);
  platform.now_ms += 100;
  lock.HoldFor(kForever);
  std::vector<std::uint32_t> turns;
  for (const LockBoard& written : platform.board_writes) turns.push_back(written.turn);
  EXPECT_EQ(turns, c.turns);
  if (c.held) {
    ASSERT_EQ(platform.board_writes.size(), 3u);
    EXPECT_EQ(platform.board_writes[0].deadline_ms, 1000u + 5000);  // the README's 5 s
    EXPECT_EQ(platform.board_writes[1].deadline_ms, 1100 + 20000);
    EXPECT_EQ(platform.board_writes[2].deadline_ms, 1200 + kLongestHoldMs);
  }
  EXPECT_EQ(platform.lock_requests.size(), 1u);
  lock.Release();
  EXPECT_FALSE(platform.lock_open);
  EXPECT_FALSE(platform.lock_held);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnnounceTest,
    ::testing::Values(
        AnnounceCase{"Acquired", LockWait::kAcquired, 7, true, {8, 8, 8}},
        AnnounceCase{"AbandonedByAnEndedHolder", LockWait::kAbandoned, 7, true, {8, 8, 8}},
        AnnounceCase{"TurnWrapsAround", LockWait::kAcquired, 0xFFFFFFFFu, true, {0, 0, 0}},
        AnnounceCase{"FailedWritesNothing", LockWait::kFailed, 7, false, {}}),
    [](const ::testing::TestParamInfo<AnnounceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace drvn
