// The stack protector's guard of each shipped program, in place of libssp's
// (stack_guard_win.cpp).
#pragma once

namespace drvn {

// Sets the guard to a value from the system's random source, else to one
// mixed from values that differ between processes and starts. Call it once,
// first thing at start and after the DLL search has been restricted
// (startup_hardening_win.cpp). Never fails.
//
// Trap: the guard changes while its caller's frame is live, and a protected
// frame that is live across the change fails its check on return. So this
// function and its caller are not protected; a protected function that the
// caller runs and leaves before the change (the DLL search restriction) is
// fine, as it checks against the guard it began with.
void SeedStackGuard();

}  // namespace drvn
