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
  kKilledBeforeHandover,
  kKilledInShell,
  kResetUnderApp,
  kStartedByHand,
  kBusyBurst,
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

// Why a check is let off: an exception, with the actor and the turn it names.
struct Cause {
  Exception exception = Exception::kCount;
  int actor = -1;          // the actor the exception is about
  std::uint32_t turn = 0;  // the turn on the board, where it names one
  // Not an exception: the thing follows from a violation reported already,
  // and checking it again would only repeat that.
  bool follows_violation = false;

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
  explicit operator bool() const { return exception != Exception::kCount || follows_violation; }
};

}  // namespace drvn::sim
