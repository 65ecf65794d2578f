// The order among controllers: one handover at a time.
//
// A controller holds a named lock of its own, shared by the whole session,
// from before it reads the state code until it ends. No two controllers'
// reads and writes of the launch-control record then interleave, and a
// handover keeps the lock until the resident instance has taken the request
// up (the state code has left "1"), so the next controller reads the state
// that the resident instance left. The main application and the utility do
// not take this lock; the utility's own mutex is another one.
//
// Never with the lock held: a message box (every waiting controller would
// wait for the user) and the shell start (the shell may show boxes of its
// own). Every path releases the lock first. The one write that follows a box,
// the reset after invalid control data, takes the lock again for that write,
// so that it cannot land between another controller's request writes and its
// state code.
//
// Every wait is bounded. The lock is waited for longer than a holder keeps it
// (the take-up bound plus its writes), so that a waiting controller normally
// gets its turn. On a time-out or a failure the controller goes on without
// the lock, as it did before there was one. An abandoned lock (its holder
// ended without releasing it) is owned by the waiter and held as usual.
#pragma once

#include <cstdint>

#include "common/platform.h"

namespace drvn {

// Session-local: controllers of other logged-on users have records of their own.
inline constexpr char kHandoverLockName[] = "Local\\DrvnControllerLaunchRequestHandover";
inline constexpr unsigned kLockWaitMs = 8000;
// How long a handover waits for the resident instance to take its request up,
// and how often it looks.
inline constexpr std::uint64_t kTakeUpBoundMs = 5000;
inline constexpr unsigned kTakeUpPollMs = 20;

class HandoverLock {
 public:
  explicit HandoverLock(Platform& platform) : platform_(platform) {}
  ~HandoverLock() { Release(); }
  HandoverLock(const HandoverLock&) = delete;
  HandoverLock& operator=(const HandoverLock&) = delete;

  // Waits at most kLockWaitMs; held() tells whether the lock was got.
  void Take();
  // Releases the lock if it is held; nothing else to do otherwise.
  void Release();
  bool held() const { return held_; }

 private:
  Platform& platform_;
  bool open_ = false;  // a wait has opened the lock and it is not released yet
  bool held_ = false;
};

// An ownerless box titled "DrvnController", shown with the lock released.
void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon);

// Polls the state code every kTakeUpPollMs until it is no longer "1" or
// kTakeUpBoundMs have passed. Reads without creating anything: a missing node
// or value ends the wait.
void WaitUntilTakenUp(Platform& platform);

}  // namespace drvn
