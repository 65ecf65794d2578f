// The controller's turn at the launch-control record (common/session_lock.h).
//
// A controller holds the lock from before it reads the state code until it
// is done, so no two controllers' reads and writes interleave and the next
// controller reads the state that the main application left:
// - a handover keeps it until the resident instance has taken the request up
//   (the state code has left "1"), at most kTakeUpBoundMs;
// - a start keeps it until the started main application is ready for
//   requests: it reports "2" (resident and waiting) or "4" (releasing), or
//   it is back at "1" after it had answered with "3" (it ran without
//   residency and ended); or until the shell has reported that the start
//   failed, at most kStartAnswerBoundMs. While it reports "3" it handles the
//   request it was started with, and the controllers queued behind keep
//   waiting, so that they find "2" and hand their requests over instead of
//   refusing. Dravenel.exe may be a launcher that ends at once, so the end
//   of its process says nothing.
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
// How long a start waits for the main application to be ready: the cold
// start of a Java desktop application on a slow PC (a JVM, its class loading
// and the application's own start-up, with a virus scanner looking at every
// file) and its handling of the request it was started with, with room to
// spare. A start that takes longer lets the next controller in, which then
// reads "1" and starts it again, or reads "3" and refuses, as before.
inline constexpr std::uint64_t kStartAnswerBoundMs = 60000;
inline constexpr unsigned kStartPollMs = 50;
static_assert(kStartAnswerBoundMs <= kLongestHoldMs && kTakeUpBoundMs <= kLongestHoldMs);

// An ownerless box titled "DrvnController", shown with the lock released.
void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon);

// The take-up of a handed-over request: polls the state code every poll_ms
// until it is no longer "1" or bound_ms have passed. Reads without creating
// anything: a missing node or value ends the wait. Errors raised by the
// platform propagate.
void WaitWhileEnded(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms);

// The answer of a started main application: polls the state code every
// poll_ms while it is "1" and the application has not answered yet, or "3",
// for at most bound_ms. Any other code ends the wait ("2", "4", "0", an
// invalid text, a missing node or value), and so does "1" once "3" has been
// seen. Reads without creating anything. Errors raised by the platform
// propagate.
void WaitUntilReady(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms);

}  // namespace drvn
