// The controller's whole run: one read of the state code, then at most one
// start, handover or message, in turn with other controllers
// (common/turn_ends.h). Never throws; the exit code is always 0.
#pragma once

#include <string>

#include "common/platform.h"
#include "common/record_turn.h"

namespace drvn {

inline constexpr char kControllerTitle[] = "DrvnController";

// command_tail is passed unchanged to the main application when it is started.
int RunController(Platform& platform, const std::string& command_tail);

// An ownerless box titled "DrvnController", shown outside the turn.
void ShowControllerBox(Platform& platform, RecordTurn& lock, const char* text, unsigned icon);

}  // namespace drvn
