// The controller's whole run: one read of the state code, then at most one
// start, handover or message, in turn with other controllers
// (handover_lock.h). Never throws; the exit code is always 0.
#pragma once

#include <string>

#include "common/platform.h"

namespace drvn {

inline constexpr char kControllerTitle[] = "DrvnController";

// command_tail is passed unchanged to the main application when it is started.
int RunController(Platform& platform, const std::string& command_tail);

}  // namespace drvn
