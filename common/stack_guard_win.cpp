// Linked into each shipped program: the stack protector's guard value and its
// failure handler, in place of libssp's. libssp seeds the guard through
// CryptAcquireContext, which loads a cryptographic provider DLL at every
// start; this seeds it the way the Microsoft compiler's /GS does, from values
// that differ between processes and starts (time, ids, counters, and the
// stack's and this image's randomised addresses), at no cost.
//
// Traps: the guard changes while the start-up code's frames are live, so the
// seeding function and everything it calls before the change must not be
// protected (the C runtime and libgcc are built without the protector; the
// two functions here carry no_stack_protector). A failed check must not unwind or run any
// handler of the damaged process: it ends at once.
#include <windows.h>

#include <cstdint>

extern "C" {

// Never 0, so that a zeroed stack slot does not pass the check.
std::uintptr_t __stack_chk_guard = 0x2B992DDFu;

__attribute__((no_stack_protector)) [[noreturn]] void __stack_chk_fail() {
  HANDLE self = reinterpret_cast<HANDLE>(-1);  // GetCurrentProcess()
  TerminateProcess(self, STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

}  // extern "C"

namespace {

// Runs before every other constructor of the program (priority 101 is the
// first that user code may take), hence before any protected function of ours.
__attribute__((constructor(101), no_stack_protector)) void SeedStackGuard() {
  FILETIME time{};
  GetSystemTimeAsFileTime(&time);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  int on_stack = 0;
  std::uintptr_t guard = __stack_chk_guard;
  guard ^= time.dwLowDateTime ^ time.dwHighDateTime;
  guard ^= GetCurrentProcessId() ^ (GetCurrentThreadId() << 16);
  guard ^= static_cast<std::uintptr_t>(GetTickCount64()) ^ counter.LowPart ^ counter.HighPart;
  guard ^= reinterpret_cast<std::uintptr_t>(&on_stack) ^
           reinterpret_cast<std::uintptr_t>(&__stack_chk_guard);
  if (guard == 0) guard = 0x2B992DDFu;
  __stack_chk_guard = guard;
}

}  // namespace
