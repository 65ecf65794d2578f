// Linked into each shipped program: the stack protector's guard value and its
// failure handler, in place of libssp's. libssp seeds the guard through
// CryptAcquireContext, which loads a cryptographic provider DLL at every
// start; this seeds it from the system's random source (RtlGenRandom,
// exported by advapi32, which the programs import for the registry anyway).
// Only if that fails does it mix values that differ between processes and
// starts (time, ids, counters, and the stack's and this image's randomised
// addresses).
//
// RtlGenRandom is looked up at run time, after the DLL search has been
// restricted to the system directory (startup_hardening_win.cpp): from
// Windows 7 on advapi32 forwards it to cryptbase.dll, which is no known DLL,
// so an import of it would have the loader look for cryptbase.dll in the
// program's folder before the program's first line runs.
//
// A failed check ends the process as the Microsoft compiler's /GS does: by
// fail-fast (__fastfail with the stack cookie code) from Windows 8 on, which
// reaches Windows Error Reporting and no handler of the process; before
// Windows 8, where the processor feature that announces it is absent (the
// instruction would raise an access violation that handlers see), through
// TerminateProcess. Either way the exit code is STATUS_STACK_BUFFER_OVERRUN.
//
// Traps: the guard changes while the start-up code's frames are live, so no
// frame that is live across the change may be protected (stack_guard_win.h;
// the C runtime, libgcc and the system's DLLs are built without our
// protector). A failed check must not unwind or run any handler of the
// damaged process: it ends at once, so the failure handler is not protected
// either.
#include "common/stack_guard_win.h"

#include <windows.h>

#include <cstdint>

extern "C" {

// Never 0, so that a zeroed stack slot does not pass the check.
std::uintptr_t __stack_chk_guard = 0x2B992DDFu;

__attribute__((no_stack_protector)) [[noreturn]] void __stack_chk_fail() {
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    // __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE), which MinGW lacks:
    // interrupt 0x29 with the code in ECX (RCX). It does not return.
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
  }
  HANDLE self = reinterpret_cast<HANDLE>(-1);  // GetCurrentProcess()
  TerminateProcess(self, STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

}  // extern "C"

namespace drvn {

__attribute__((no_stack_protector)) void SeedStackGuard() {
  // RtlGenRandom: true when the buffer has been filled.
  using GenRandom = BOOLEAN(WINAPI*)(PVOID buffer, ULONG length);
  HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");  // a known DLL: the system's copy
  const auto gen_random =
      advapi32 ? reinterpret_cast<GenRandom>(
                     reinterpret_cast<void*>(GetProcAddress(advapi32, "SystemFunction036")))
               : nullptr;
  std::uintptr_t guard = 0;
  if (!gen_random || !gen_random(&guard, sizeof(guard)) || guard == 0) {
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    int on_stack = 0;
    guard = __stack_chk_guard;
    guard ^= time.dwLowDateTime ^ time.dwHighDateTime;
    guard ^= GetCurrentProcessId() ^ (GetCurrentThreadId() << 16);
    guard ^= static_cast<std::uintptr_t>(GetTickCount64()) ^ counter.LowPart ^ counter.HighPart;
    guard ^= reinterpret_cast<std::uintptr_t>(&on_stack) ^
             reinterpret_cast<std::uintptr_t>(&__stack_chk_guard);
    if (guard == 0) guard = 0x2B992DDFu;
  }
  __stack_chk_guard = guard;
}

}  // namespace drvn
