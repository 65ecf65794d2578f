// The utility's commands, as straight-line procedures over the registry and the
// platform. Message boxes are owned by owner and titled "DrvnUtility".
#pragma once

#include "common/platform.h"

namespace drvn {

inline constexpr char kUtilityTitle[] = "DrvnUtility";

// What the window does after a command.
enum class After {
  kStayOpen,  // the user declined, or the command never closes the window
  kClose,     // the command ran: close the window, whatever its outcome
};

After ReleaseResidency(Platform& platform, WindowHandle owner);     // force release
After ResetControlData(Platform& platform, WindowHandle owner);     // reset to "1"
After DeleteSettings(Platform& platform, WindowHandle owner);       // only with code "1"
After ForceDeleteSettings(Platform& platform, WindowHandle owner);  // whatever the code

// Opens "Dravenel.chm" of the current directory, or says it is missing.
// The window stays open.
void OpenHelp(Platform& platform, WindowHandle owner);

}  // namespace drvn
