// Turns at the launch-control record: one session-wide named lock that every
// controller holds from before it reads the state code until it is done, and
// that the utility holds around each repair's read and write.
//
// The holder announces on the lock's board (platform.h) a new turn and the
// time by which it will be done, moves that time on when it enters a longer
// wait of its own (the take-up of a handed-over request, the answer of a
// started main application), and marks the turn done when it releases. A
// waiter waits for the lock in slices and gives up on a holder only when it
// has overrun its announced time by kOverrunMarginMs and the turn has not
// changed for as long, both on time the waiter watched: a look at the board
// that comes more than kUnwatchedGapMs after the previous one (the waiter was
// starved, or its machine paused) counts the turn anew. Before it goes on
// without the lock it tries the lock once more, and when that fails it reads
// the board again: a turn that moved, or an end ahead again (a holder that
// has just taken the lock the overrunning one left), is waited for as any
// other. So a queue of holders that
// each keep their time never makes a waiter go on without the lock, and a
// holder that hangs delays each waiter by at most what it announced plus the
// margin. However the queue moves, no waiter waits longer than
// kLongestWaitMs of watched time in all; a waiter whose queue is still moving
// then does not go on (every holder ahead of it is within its time, and
// waiters that began together would go on together): it leaves the record
// alone.
//
// A lock that cannot be opened (made by a program whose objects refuse ours)
// is no free lock: the waiter waits as behind a holder that it cannot see,
// by the board where it can read it, else for the longest turn.
//
// A holder that ended without releasing (killed) leaves its announcement on
// the board, which outlives it, whether its lock was found abandoned or went
// with its last handle. The next holder honours it whole, within what it
// announced: while a request is pending ("1") until the code leaves "1" or
// the announced time has passed, then while the main application processes
// ("3"), as the ended holder would have (turn_ends.h). A board that
// announces more than the longest turn is no claim: no holder wrote that.
//
// Times are those of Platform::Milliseconds, which stands still while the
// machine sleeps: a holder's announced time does not run out in a closed
// laptop, and waiters that wake together do not all go on together. Where
// the clock moves on all the same (a paused virtual machine; Vista, whose
// clock counts sleep), the holder's own waits count watched time too, by the
// waiters' rule, and announce what is left of them anew.
//
// Never with the lock held: a message box (every waiter would wait for the
// user). ShowOutsideTurn releases it first. When each kind of holder's turn
// ends: common/turn_ends.h.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform.h"

namespace drvn {

// Session-local: the programs of other logged-on users have records of their own.
inline constexpr char kRecordTurnLockName[] = "Local\\DrvnControllerLaunchRequestHandover";
// How long one wait for the lock lasts before the waiter looks at the board.
inline constexpr unsigned kLockSliceMs = 250;
// What a new holder announces: its reads, decisions and writes.
inline constexpr std::uint64_t kShortHoldMs = 5000;
// How far past the holder's announced time a waiter still waits.
inline constexpr std::uint64_t kOverrunMarginMs = 3000;
// The longest time one turn lasts: no holder announces more, and a waiter
// counts a turn as over this long after it first saw it, whatever the board
// says.
inline constexpr std::uint64_t kLongestHoldMs = 65000;
// The longest a waiter waits in all, behind however many holders: a start
// (65 s) and five handovers that each take their request up and process it
// in 10 s.
inline constexpr std::uint64_t kLongestWaitMs = 120000;
// A look at the board this long after the previous one was not watched: the
// waiter counts the turn anew from there.
inline constexpr std::uint64_t kUnwatchedGapMs = 2000;

// Time watched by one who looks at the clock now and then (a waiter between
// its looks at the board, a holder between its polls of the state code): the
// steps between looks, leaving out any step longer than kUnwatchedGapMs. Such
// a step is a pause (the process was starved of the processor, its virtual
// machine paused, or, where the clock counts it, the machine slept): the
// looker saw nothing of it, so it counts nothing of it, and a holder then
// announces anew what is left of its time.
class WatchedTime {
 public:
  // The first look is now.
  explicit WatchedTime(Platform& platform)
      : platform_(platform), last_look_(platform.Milliseconds()) {}
  // Looks at the clock: true when the time since the previous look was not
  // watched.
  bool Look() {
    const std::uint64_t now = platform_.Milliseconds();
    const std::uint64_t step = now - last_look_;
    last_look_ = now;
    if (step > kUnwatchedGapMs) return true;
    watched_ += step;
    return false;
  }
  std::uint64_t last_look() const { return last_look_; }
  std::uint64_t watched() const { return watched_; }

 private:
  Platform& platform_;
  std::uint64_t last_look_;
  std::uint64_t watched_ = 0;
};

// How a wait for the turn ended.
enum class TurnTaken {
  kHeld,    // the caller holds the turn
  kWentOn,  // a holder overran its time: the caller goes on without the lock, as
            // the programs did before there was one
  kBusy,    // the queue was still moving at kLongestWaitMs: leave the record alone
};

class RecordTurn {
 public:
  explicit RecordTurn(Platform& platform) : platform_(platform) {}
  ~RecordTurn() { Release(); }
  RecordTurn(const RecordTurn&) = delete;
  RecordTurn& operator=(const RecordTurn&) = delete;

  // Releases the lock if held, then waits for it by the rule above and, when
  // it gets it, honours an ended holder's announcement and announces a new
  // turn of kShortHoldMs. Errors raised by the platform propagate.
  [[nodiscard]] TurnTaken Take();
  // While held: announces that this turn ends within hold_ms from now (at
  // most kLongestHoldMs). Nothing to do when not held.
  void HoldFor(std::uint64_t hold_ms);
  // While held: announces a new turn of hold_ms, which waiters count anew, as
  // if another holder had taken the lock. Nothing to do when not held.
  void BeginNewTurn(std::uint64_t hold_ms);
  // Marks the turn done on the board and releases the lock if it is held;
  // closes it if open; nothing to do otherwise.
  void Release();
  bool held() const { return held_; }

 private:
  Platform& platform_;
  // Holds the lock just got (how: kAcquired or kAbandoned) after waiting
  // waited_ms: honours an ended holder's announcement, then announces this
  // holder's own turn.
  TurnTaken Begin(LockWait how, std::uint64_t waited_ms);

  bool open_ = false;  // a wait has opened the lock and it is not released yet
  bool held_ = false;
  std::uint32_t turn_ = 0;  // the turn this holder announced
};

// The one way to show a message box while a turn may be held: releases it,
// then shows the box. Returns the answer.
int ShowOutsideTurn(Platform& platform, RecordTurn& turn, WindowHandle owner,
                    const std::string& text, const std::string& title, unsigned style);

}  // namespace drvn
