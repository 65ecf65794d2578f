// Hands a launch request to the resident main application (state code "2").
#pragma once

#include "common/platform.h"
#include "common/record_turn.h"

namespace drvn {

// Checks the three arguments of platform.CommandLine(), writes the request
// with the state code last, undoes it when a write fails, and shows the
// message of a failure with the lock released. After a written request it
// waits, while the lock is held, until the resident instance has taken the
// request up. Errors raised by the platform propagate to the caller.
void HandOverRequest(Platform& platform, RecordTurn& lock);

}  // namespace drvn
