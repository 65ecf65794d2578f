// The controller's turn at the launch-control record (common/session_lock.h).
//
// A controller holds the lock from before it reads the state code until it
// is done, so no two controllers' reads and writes interleave and the next
// controller reads the state that the main application left:
// - a handover keeps it until the resident instance has taken the request up
//   (the state code has left "1"), at most kTakeUpBoundMs;
// - a start keeps it until the started main application has answered (the
//   state code has left "1"), or the shell has reported that the start
//   failed, at most kStartAnswerBoundMs. Dravenel.exe may be a launcher that
//   ends at once, so the end of its process says nothing.
//
// Never with the lock held: a message box. Every path releases the lock
// first. The one write that follows a box, the reset after invalid control
// data, takes the lock again for that write, so that it cannot land between
// another controller's request writes and its state code.
#pragma once

#include <cstdint>

#include "common/platform.h"
#include "common/session_lock.h"

namespace drvn {

// How long a handover waits for the resident instance to take its request
// up, and how often it looks.
inline constexpr std::uint64_t kTakeUpBoundMs = 5000;
inline constexpr unsigned kTakeUpPollMs = 20;
// How long a start waits for the main application to answer: the cold start
// of a Java desktop application on a slow PC (a JVM, its class loading and
// the application's own start-up, with a virus scanner looking at every
// file), with room to spare. A start that takes longer lets the next
// controller in, which then reads "1" and starts it again, as before.
inline constexpr std::uint64_t kStartAnswerBoundMs = 60000;
inline constexpr unsigned kStartPollMs = 50;
static_assert(kStartAnswerBoundMs <= kLongestHoldMs && kTakeUpBoundMs <= kLongestHoldMs);

// An ownerless box titled "DrvnController", shown with the lock released.
void ShowControllerBox(Platform& platform, HandoverLock& lock, const char* text, unsigned icon);

// Polls the state code every poll_ms until it is no longer "1" or bound_ms
// have passed. Reads without creating anything: a missing node or value ends
// the wait. Errors raised by the platform propagate.
void WaitWhileEnded(Platform& platform, std::uint64_t bound_ms, unsigned poll_ms);

}  // namespace drvn
