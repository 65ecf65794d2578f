// The utility's commands, as straight-line procedures over the registry and the
// platform. Message boxes are owned by owner and titled "DrvnUtility".
//
// Each registry command first asks for confirmation and, unless the answer is
// Yes, returns kStayOpen having written nothing. Otherwise it reports its
// outcome in a box and returns kClose; an error raised while it runs is caught
// and reported in a box too. Only an error raised by the confirmation box, or by
// the box that reports a caught error, reaches the caller.
//
// A command reads and writes the record holding the session lock that the
// controllers take turns with (common/record_turn.h), from right before its
// first read to its first box; the reset after a box takes it again, reads
// the code again and writes only when it is still not a state code. Waiting
// for it, after the confirmation, lasts as long as the holders ahead keep
// their announced times (a hung one: its time plus a margin), at most the
// longest wait; an error while waiting is reported like any other error of
// the command.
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
// The window stays open. An error while opening is reported in a box; only an
// error from the current-directory query or from that box reaches the caller.
void OpenHelp(Platform& platform, WindowHandle owner);

}  // namespace drvn
