// What each actor runs: the controller and the utility's repairs are the
// programs' own portable code; the main application is a model of the Java
// program's side of the record.
#pragma once

#include <string>

#include "tests/sim/scenario.h"

namespace drvn::sim {

class World;

// RunController with the tail of its command line, as the program's entry does.
void RunControllerActor(World& world, int actor, const std::string& command_line);

// The repairs in order, until one of them closes the window; the user's
// answers to the confirmations come from the world.
void RunUtilityActor(World& world, int actor, const UtilityPlan& plan);

// One instance of the main application. A started one answers first (with
// the request on its command line taken up, if any), then, unless it runs
// without residency, stays resident: it polls the state code, takes a
// pending request up ("1": reads it, reports "3" while it processes, then
// "2") and ends on "4" after setting "1".
void RunApplication(World& world, int actor, bool started, const std::string& tail);

}  // namespace drvn::sim
