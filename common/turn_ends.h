// When a turn at the launch-control record ends (common/record_turn.h), for
// each kind of holder, with the bounds beside the conditions.
//
// A controller holds the turn from before it reads the state code until it
// is done, so no two controllers' reads and writes interleave and the next
// controller reads the state that the main application left:
// - a handover keeps it until the resident instance has taken the request up
//   (the code has left "1", which the handover wrote to say that a request is
//   pending), at most kTakeUpBoundMs;
// - a start keeps it while the shell's call lasts, covered by the start's
//   first announcement of kStartAnswerBoundMs, and then, on a fresh turn that
//   waiters count anew, until the started main application answers (the code
//   leaves "1"), at most kStartAnswerBoundMs. Dravenel.exe may be a launcher
//   that ends at once, so the end of its process says nothing;
// - after either, while the main application reports "3" (it processes the
//   request), at most kProcessingHoldMs more: a short processing ends inside
//   the turn, and the controllers queued behind find "2" and hand their
//   requests over; a long one ("3" while its window is open) is answered with
//   the "already running" box within seconds;
// - any other path keeps it for its read and decision only (kShortHoldMs).
// A repair of the utility keeps it around its read and write (kShortHoldMs),
// and a deletion for its copy and the deletion (kDeletionHoldMs). A holder
// that finds the turn abandoned waits first while a request is pending, up to
// what the ended holder announced (record_turn.h).
#pragma once

#include <cstdint>

#include "common/platform.h"
#include "common/record_turn.h"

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
// What a deletion announces before it saves its copy: creating the folder,
// writing and flushing the copy on a slow disk with a virus scanner opening
// it, listing and pruning the older copies, and the deletion itself.
inline constexpr std::uint64_t kDeletionHoldMs = 30000;
// How often a holder that found the turn abandoned looks at the state code.
inline constexpr unsigned kPendingPollMs = 20;
static_assert(kStartAnswerBoundMs <= kLongestHoldMs && kTakeUpBoundMs <= kLongestHoldMs &&
              kProcessingHoldMs <= kLongestHoldMs && kDeletionHoldMs <= kLongestHoldMs);

// Polls the state code every poll_ms while a request is pending ("1"), at
// most bound_ms of watched time (record_turn.h: WatchedTime); after a pause,
// announces on the turn what is left of the bound. Reads without creating
// anything: a missing node or value, or any other code, ends the wait. Notes
// how the wait for what ended (e.g. "the take-up"); a request still pending
// at the bound is trouble. Errors raised by the platform propagate.
void WaitWhilePending(Platform& platform, RecordTurn& turn, const char* what,
                      std::uint64_t bound_ms, unsigned poll_ms);

// While the main application reports "3": announces kProcessingHoldMs on the
// turn and polls every poll_ms until the code leaves "3", at most that long
// of watched time, announcing what is left after a pause.
// Nothing to do when the code is not "3". Reads without creating anything: a
// missing node or value ends the wait. Notes how it ended. Errors raised by
// the platform propagate.
void WaitWhileProcessing(Platform& platform, RecordTurn& turn, unsigned poll_ms);

}  // namespace drvn
