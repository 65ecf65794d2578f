// The controller's turn at the launch-control record (common/session_lock.h).
//
// A controller holds the lock from before it reads the state code until it
// is done, so no two controllers' reads and writes interleave and the next
// controller reads the state that the main application left:
// - a handover keeps it until the resident instance has taken the request up
//   (the state code has left "1"), at most kTakeUpBoundMs;
// - a start keeps it while the shell's call lasts, covered by the start's
//   first announcement, and then, on a fresh turn that waiters count anew,
//   until the started main application answers (the code leaves "1"), at
//   most kStartAnswerBoundMs. Dravenel.exe may be a launcher that ends at
//   once, so the end of its process says nothing;
// - after either, while the main application reports "3" (it processes the
//   request), at most kProcessingHoldMs more: a short processing ends inside
//   the turn, and the controllers queued behind find "2" and hand their
//   requests over; a long one ("3" while its window is open) is answered with
//   the "already running" box within seconds.
//
// Never with the lock held: a message box. Every path releases the lock
// first. The one write that follows a box, the reset after invalid control
// data, takes the lock again and reads the code again before it writes, so
// that it cannot land between another controller's request writes and its
// state code, nor over a code that was set while the box was open.
#pragma once

#include <cstdint>

#include "common/platform.h"
#include "common/session_lock.h"

namespace drvn {

// How long a handover waits for the resident instance to take its request
// up, and how often it looks.
inline constexpr std::uint64_t kTakeUpBoundMs = 5000;
inline constexpr unsigned kTakeUpPollMs = 20;
// How long a start waits for the main application's first answer: the cold
// start of a Java desktop application on a slow PC (a JVM, its class loading
// and the application's own start-up, with a virus scanner looking at every
// file), with room to spare. A start that takes longer lets the next
// controller in, which then reads "1" and starts it again, as before.
inline constexpr std::uint64_t kStartAnswerBoundMs = 60000;
inline constexpr unsigned kStartPollMs = 50;
// How long a turn stays with its holder once the main application reports
// "3", counted from the first "3" the holder sees.
inline constexpr std::uint64_t kProcessingHoldMs = 5000;
static_assert(kStartAnswerBoundMs <= kLongestHoldMs && kTakeUpBoundMs <= kLongestHoldMs &&
              kProcessingHoldMs <= kLongestHoldMs);

// An ownerless box titled "DrvnController", shown with the lock released.
void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon);

// While the main application reports "3": announces kProcessingHoldMs on the
// lock and polls every poll_ms until the code leaves "3", at most that long.
// Nothing to do when the code is not "3". Reads without creating anything: a
// missing node or value ends the wait. Errors raised by the platform
// propagate.
void WaitWhileProcessing(Platform& platform, HandoverLock& lock, unsigned poll_ms);

}  // namespace drvn
