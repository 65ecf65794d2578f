// Linked into a test build of DrvnController in place of the shipped DLL
// search restriction, so that the planted-DLL tests can show what the
// restriction prevents: this build keeps the system's default search order,
// which looks in the program's folder first.
#include "common/dll_search_win.h"

namespace drvn {

void UseSystemDllSearchOrder() {}

}  // namespace drvn
