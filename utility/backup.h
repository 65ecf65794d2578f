// The restorable copy of the launch-control node that the deletion commands
// keep before they delete it: a Registry Editor file in
// %LOCALAPPDATA%\Dravenel\Backups, named drvn-YYYYMMDD-HHMMSS.reg after the
// local time (drvn-YYYYMMDD-HHMMSS-2.reg and so on when the name is taken).
// Only the ten newest such files are kept; other files there are never touched.
#pragma once

#include <string>

#include "common/platform.h"
#include "common/registry.h"

namespace drvn {

inline constexpr int kBackupsKept = 10;

// Writes the node at the launch-control key path, as reg reads it now, to a new
// copy and then removes all but the ten newest copies. Best effort: raises
// nothing. When the node cannot be read or the copy cannot be written (no
// folder, disk full, access denied) nothing is written, no partial file is
// left and no older copy is removed. Returns the path of the copy (UTF-8), or
// empty when none was written.
std::string SaveNodeCopy(Platform& platform, Registry& reg);

}  // namespace drvn
