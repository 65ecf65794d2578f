// DrvnController: no window; one pass through the dispatch, exit code 0.
#include <windows.h>

#include "common/diagnostics.h"
#include "common/platform_win.h"
#include "common/recording_platform.h"
#include "common/version.h"
#include "controller/dispatch.h"
#include "controller/messages.h"
#include "controller/params.h"
#include "controller/start_shown.h"

// The tail is taken from the process command line by the same rule as the
// start-up code's, so that it reaches the main application byte for byte.
// The run's account is kept, or not, once the turn has been released.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  drvn::Win32Platform platform;
  drvn::DiagnosticAccount account(platform,
                                  "DrvnController " DRVN_VERSION_TEXT(DRVN_CONTROLLER_VERSION));
  drvn::RecordingPlatform recorded(platform, account, drvn::kControllerBoxes, drvn::ShownStartTail);
  const int exit_code = drvn::RunController(recorded, drvn::CommandTail(platform.CommandLine()));
  account.Add("end: exit code " + std::to_string(exit_code));
  drvn::KeepAccount(platform, account);
  return exit_code;
}
