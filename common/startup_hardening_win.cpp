// Linked into each shipped program: what it does first at every start, before
// any other constructor and WinMain (priority 101 is the first that a
// program's own code may take), hence before any protected function of ours
// and before anything of ours can load a DLL.
//
// In this order: the DLL search is restricted to the system directory
// (dll_search_win.h), then the stack protector's guard is seeded
// (stack_guard_win.h), whose random source is looked up by name in a DLL that
// forwards it to another one.
#include "common/dll_search_win.h"
#include "common/stack_guard_win.h"

namespace {

// Not protected: its frame is live while the guard changes.
__attribute__((constructor(101), no_stack_protector)) void HardenStartUp() {
  drvn::UseSystemDllSearchOrder();
  drvn::SeedStackGuard();
}

}  // namespace
