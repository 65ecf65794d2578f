// Forced into GoogleTest's own sources in the Windows build
// (tests/CMakeLists.txt). GoogleTest copies every failure it prints to a
// debugger with OutputDebugStringA, which Wine raises as an exception
// (0x40010006). Under QEMU's i386 user mode any Windows exception in a
// process with a second thread ends that process, so the first failed
// expectation would end the test program without a report. The failure is
// printed on standard output all the same; only the debugger's copy goes.
// tests/selfcheck checks that no test program imports OutputDebugStringA and
// that a failure is reported and the next case runs.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

inline void drvn_no_debug_output(const char*) {}

// After <windows.h>, whose later inclusions are empty: GoogleTest calls it as
// ::OutputDebugStringA(text).
#define OutputDebugStringA drvn_no_debug_output
