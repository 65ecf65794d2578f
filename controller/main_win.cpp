// DrvnController: no window; one pass through the dispatch, exit code 0.
#include <windows.h>

#include "common/platform_win.h"
#include "controller/dispatch.h"
#include "controller/params.h"

// The tail is taken from the process command line by the same rule as the
// start-up code's, so that it reaches the main application byte for byte.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  drvn::Win32Platform platform;
  return drvn::RunController(platform, drvn::CommandTail(platform.CommandLine()));
}
