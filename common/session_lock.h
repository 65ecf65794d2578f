// Turns at the launch-control record: one session-wide named lock that every
// controller holds from before it reads the state code until it is done, and
// that the utility holds around each repair's read and write.
//
// The holder announces on the lock's board (platform.h) a new turn and the
// time by which it will be done, and moves that time on when it enters a
// longer wait of its own (the take-up of a handed-over request, the answer of
// a started main application). A waiter waits for the lock in slices and
// gives up only when the current holder has overrun its announced time by
// kOverrunMarginMs and the turn has not changed for as long: a queue of
// holders that each keep their time never makes a waiter go on without the
// lock, and a holder that hangs delays each waiter by at most what it
// announced plus the margin. However the queue moves, no waiter waits longer
// than kLongestWaitMs in all. The waiter then goes on without the lock, as
// the programs did before there was one. An abandoned lock (its holder ended
// without releasing it) is owned by the waiter and held as usual.
//
// Times are those of Platform::Milliseconds, which stands still while the
// machine sleeps: a holder's announced time does not run out in a closed
// laptop, and waiters that wake together do not all go on together.
//
// Never with the lock held: a message box (every waiter would wait for the
// user). Callers release it first.
#pragma once

#include <cstdint>

#include "common/platform.h"

namespace drvn {

// Session-local: the programs of other logged-on users have records of their own.
inline constexpr char kHandoverLockName[] = "Local\\DrvnControllerLaunchRequestHandover";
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
// The longest a waiter waits in all, behind however many holders: a start and
// a dozen handovers behind it.
inline constexpr std::uint64_t kLongestWaitMs = 120000;

class HandoverLock {
 public:
  explicit HandoverLock(Platform& platform) : platform_(platform) {}
  ~HandoverLock() { Release(); }
  HandoverLock(const HandoverLock&) = delete;
  HandoverLock& operator=(const HandoverLock&) = delete;

  // Releases the lock if held, then waits for it by the rule above, at most
  // kLongestWaitMs, and, when it gets it, announces a new turn of
  // kShortHoldMs. held() tells whether it
  // got the lock. Errors raised by the platform propagate.
  void Take();
  // While held: announces that this turn ends within hold_ms from now (at
  // most kLongestHoldMs). Nothing to do when not held.
  void HoldFor(std::uint64_t hold_ms);
  // Releases the lock if it is held or open; nothing to do otherwise.
  void Release();
  bool held() const { return held_; }

 private:
  Platform& platform_;
  bool open_ = false;  // a wait has opened the lock and it is not released yet
  bool held_ = false;
  std::uint32_t turn_ = 0;  // the turn this holder announced
};

}  // namespace drvn
