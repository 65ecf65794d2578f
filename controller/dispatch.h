// The controller's whole run: one read of the state code, then at most one
// start, handover or message, in turn with other controllers
// (common/turn_ends.h). Never throws; the exit code is always 0.
#pragma once

#include <string>
#include <vector>

#include "common/platform.h"
#include "common/record_turn.h"

namespace drvn {

inline constexpr char kControllerTitle[] = "DrvnController";

// command_tail is passed unchanged to the main application when it is started.
int RunController(Platform& platform, const std::string& command_tail);

// An ownerless box titled "DrvnController", shown outside the turn.
void ShowControllerBox(Platform& platform, RecordTurn& lock, const char* text, unsigned icon);

// The arguments that a started main application finds in the command tail
// passed on to it, split as the request's arguments are (controller/params.h):
// what the diagnostic record shows of a start (a ParameterSplitter).
std::vector<std::string> StartArguments(Platform& platform, const std::string& command_tail);

}  // namespace drvn
