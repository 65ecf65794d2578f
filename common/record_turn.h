// Turns at the launch-control record: one session-wide named lock that every
// controller holds from before it reads the state code until it is done, and
// that the utility holds around each repair's read and write.
//
// The holder announces on the lock's board (platform.h) a new turn and the
// time by which it will be done, and moves that time on when it enters a
// longer wait of its own (the take-up of a handed-over request, the answer of
// a started main application). A waiter waits for the lock in slices and
// gives up on a holder only when it has overrun its announced time by
// kOverrunMarginMs and the turn has not changed for as long: a queue of
// holders that each keep their time never makes a waiter go on without the
// lock, and a holder that hangs delays each waiter by at most what it
// announced plus the margin; the waiter then goes on without the lock, as the
// programs did before there was one. However the queue moves, no waiter waits
// longer than kLongestWaitMs in all; a waiter whose queue is still moving then
// does not go on, since every holder ahead of it is within its time and
// waiters that began together would go on together: it leaves the record
// alone.
//
// A lock found abandoned (its holder ended without releasing it, e.g. killed)
// is owned by the waiter, which first honours what the ended holder
// announced: while a request is pending ("1"), it waits until the code leaves
// "1" or the announced time has passed, whichever comes first, and then takes
// its turn as usual.
//
// Times are those of Platform::Milliseconds, which stands still while the
// machine sleeps: a holder's announced time does not run out in a closed
// laptop, and waiters that wake together do not all go on together.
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
// The longest a waiter waits in all, behind however many holders: a start and
// a dozen handovers behind it.
inline constexpr std::uint64_t kLongestWaitMs = 120000;

class RecordTurn {
 public:
  explicit RecordTurn(Platform& platform) : platform_(platform) {}
  ~RecordTurn() { Release(); }
  RecordTurn(const RecordTurn&) = delete;
  RecordTurn& operator=(const RecordTurn&) = delete;

  // Releases the lock if held, then waits for it by the rule above and, when
  // it gets it, announces a new turn of kShortHoldMs; held() tells whether it
  // got it. False only when the queue was still moving at kLongestWaitMs:
  // the caller must then leave the record alone. True when it holds the lock,
  // and when it goes on without it (a holder overran, or the lock cannot be
  // opened). Errors raised by the platform propagate.
  [[nodiscard]] bool Take();
  // While held: announces that this turn ends within hold_ms from now (at
  // most kLongestHoldMs). Nothing to do when not held.
  void HoldFor(std::uint64_t hold_ms);
  // While held: announces a new turn of hold_ms, which waiters count anew, as
  // if another holder had taken the lock. Nothing to do when not held.
  void BeginNewTurn(std::uint64_t hold_ms);
  // Releases the lock if it is held or open; nothing to do otherwise.
  void Release();
  bool held() const { return held_; }

 private:
  Platform& platform_;
  bool open_ = false;  // a wait has opened the lock and it is not released yet
  bool held_ = false;
  std::uint32_t turn_ = 0;  // the turn this holder announced
};

// The one way to show a message box while a turn may be held: releases it,
// then shows the box. Returns the answer.
int ShowOutsideTurn(Platform& platform, RecordTurn& turn, WindowHandle owner,
                    const std::string& text, const std::string& title, unsigned style);

}  // namespace drvn
