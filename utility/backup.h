// The restorable copy of the launch-control node that the deletion commands
// keep before they delete it: a Registry Editor file in
// %LOCALAPPDATA%\Dravenel\Backups, named drvn-YYYYMMDD-HHMMSS.reg after the
// local time (drvn-YYYYMMDD-HHMMSS-2.reg and so on for later copies of the
// same second). Only the ten newest such files are kept; other files there are
// never touched, except the copies' own temporary files
// (drvn-YYYYMMDD-HHMMSS.reg.tmp and so on) that a run ended half-way left.
#pragma once

#include <string>

#include "common/platform.h"
#include "common/registry.h"

namespace drvn {

inline constexpr int kBackupsKept = 10;

// How long a copy's rename is tried again, with short sleeps, while another
// program has the fresh file open (a virus scanner looking at it); no sleep
// ends later than this after the first try.
inline constexpr unsigned kCopyRenameRetryMs = 2000;

// Writes the node at the launch-control key path, as reg reads it now, to a new
// copy and then removes all but the ten newest copies. The copy holds every
// value of every type and every subkey exactly as stored, except the node's
// own state code (rockdata, in any case): a copy imported onto nothing gives a
// node without a code, which the controller seeds as "1", and one imported
// over a live node leaves its code alone; a subkey's value of that name stays.
// Best effort: raises nothing. A copy is whole or absent: it is written and
// flushed under a temporary name, then renamed; a rename refused because the
// file is in use is tried again for up to kCopyRenameRetryMs. When the node
// cannot be read or the copy cannot be written or renamed (no folder, disk
// full, access denied, still in use) no copy is made, what was written is
// removed where it can be and no older copy is removed. Returns the path of
// the copy (UTF-8), or empty when none was made.
std::string SaveNodeCopy(Platform& platform, Registry& reg);

}  // namespace drvn
