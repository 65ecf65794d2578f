// What the README does not guarantee, one row for each item of the
// "Not guaranteed" list of its "Turns at the launch-control record", in that
// order and with its wording beside the row. The simulation lets a check off
// only for one of these, and only for the actor and the turn that it names
// (a Cause); anything else that breaks a check is a violation.
#pragma once

#include <cstdint>

namespace drvn::sim {

enum class Exception : int {
  kAppReadsUnlocked,
  kLateTakeUp,
  kLongProcessing,
  kLateAnswer,
  kAppEnded,
  kHungHolder,
  kRefusedLock,
  kBoardWriteFails,
  kBoardKeyDeleted,
  kKilledBeforeHandover,
  kKilledInShell,
  kResetUnderApp,
  kStartedByHand,
  kTwoCopies,
  kBusyBurst,
  kPauseInShell,
  kRunLasts,
  kCount,
};
inline constexpr int kExceptionCount = static_cast<int>(Exception::kCount);

struct ExceptionRow {
  Exception id;
  const char* name;    // short, for the simulation's own lines
  const char* readme;  // the README's item, word for word
};

// In the README's order; kExceptions[i].id is Exception(i).
extern const ExceptionRow kExceptions[kExceptionCount];

// What a cause came from, which must still be on for it to let anything
// off: the hold of a holder that read a code made under an exception, the
// run of a waiter that went on without the lock, the start window of a copy
// started under one and that copy's own start-up (until it reports that it
// is resident, or ends), a second copy while another runs beside it, the
// state code written under one, a pending handover.
enum class Scope : std::uint8_t {
  kNone,
  kHold,
  kUnlocked,
  kWindow,
  kStartUp,
  kBeside,  // a second copy, while it runs beside another
  kCode,
  kPending,
};

// Why a check is let off: an exception, with the actor and the turn it names,
// within what it came from.
struct Cause {
  Exception exception = Exception::kCount;
  int actor = -1;          // the actor the exception is about
  std::uint32_t turn = 0;  // the holder's turn, where it names one
  // Not an exception: the thing follows from a violation reported already,
  // and checking it again would only repeat that.
  bool follows_violation = false;
  Scope scope = Scope::kNone;  // kNone: on for as long as the check that made it
  int scope_id = -1;
  std::uint64_t scope_seq = 0;

  static Cause Of(Exception e, int actor, std::uint32_t turn = 0) {
    Cause c;
    c.exception = e;
    c.actor = actor;
    c.turn = turn;
    return c;
  }
  static Cause AfterViolation() {
    Cause c;
    c.follows_violation = true;
    return c;
  }
  // The same exception, now carried by something else.
  Cause Within(Scope s, int id, std::uint64_t seq = 0) const {
    Cause c = *this;
    if (c.follows_violation) return c;
    c.scope = s;
    c.scope_id = id;
    c.scope_seq = seq;
    return c;
  }
  explicit operator bool() const { return exception != Exception::kCount || follows_violation; }
};

}  // namespace drvn::sim
