// Paths (DOS form) of the programs under test. The harness library compiles
// them in as DRVN_<NAME>_EXE; an environment variable of the same name
// overrides the compiled-in path (manual runs).
#pragma once

#include <cstdlib>
#include <string>

#include "tests/e2e/ui_automation.h"

namespace e2e {

// The variable's value when set and not empty, else built; as a DOS path.
inline std::string ExePath(const char* variable, const char* built) {
  const char* set = std::getenv(variable);
  return DosPath(set && *set ? set : built);
}

inline std::string ControllerExe() { return ExePath("DRVN_CONTROLLER_EXE", DRVN_CONTROLLER_EXE); }
inline std::string UtilityExe() { return ExePath("DRVN_UTILITY_EXE", DRVN_UTILITY_EXE); }
// The simple Dravenel.exe that records how it was started.
inline std::string StandInExe() { return ExePath("DRVN_STAND_IN_EXE", DRVN_STAND_IN_EXE); }

}  // namespace e2e
