// The utility's platform: Win32Platform whose waits (for the named lock, and
// its sleeps between looks at the record) keep the window responding. While
// it waits, every message but input is
// dispatched (the window paints, sent messages are answered, Windows never
// takes it for hung); keyboard and mouse input, and posted commands and
// closes, are dropped, so that no second command can start meanwhile. The
// wait cursor shows over the program's windows (LockWaitInProgress).
#pragma once

#include "common/platform_win.h"

namespace drvn {

class UtilityPlatform : public Win32Platform {
 public:
  void Sleep(unsigned milliseconds) override;

 protected:
  DWORD WaitOnLock(HANDLE mutex, DWORD timeout_ms) override;
};

// True while the utility waits: its windows show the wait cursor.
bool LockWaitInProgress();

}  // namespace drvn
