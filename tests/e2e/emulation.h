// How this test run's 32-bit Windows programs are executed, and every place
// where that changes what a test can observe.
//
// Where the kernel refuses 32-bit processes, scripts/setup.sh has QEMU's user
// mode run them, and scripts/wine-env.sh tells the tests so through
// DRVN_32BIT_EMULATED=1. QEMU runs the programs' ordinary instructions as a
// processor does; the differences below are the ones our tests meet. Each test
// keeps the Windows expectation and applies the emulator's difference only
// when the run says it is emulated: a native run that claimed emulation, or an
// emulated run that did not, fails.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace e2e {

// True when this run's 32-bit processes are emulated by QEMU's user mode.
inline bool ProcessorEmulated() {
  const char* flag = std::getenv("DRVN_32BIT_EMULATED");
  return flag && std::strcmp(flag, "1") == 0;
}

// Says on the test's output that it checks the emulator's behaviour there.
inline void SayEmulated(const char* what) {
  std::printf("[ EMULATED ] under QEMU emulation: %s\n", what);
  std::fflush(stdout);
}

// How a fail-fast (interrupt 0x29) ends a process that no debugger watches.
//
// On Windows (and Wine on a real processor) it ends the process at once with
// STATUS_STACK_BUFFER_OVERRUN, and no handler of the process sees it.
// QEMU's user mode does not know the interrupt: it reports an illegal
// instruction at the `int 0x29`, which Wine raises as an ordinary exception.
// That is offered to the vectored handlers and the unhandled-exception filter,
// and, unhandled, ends the process with STATUS_ILLEGAL_INSTRUCTION.
struct FailFastEnding {
  DWORD exit_code;
  // Handlers see the ending, and only as an illegal instruction at the
  // interrupt itself.
  bool handlers_see_illegal_instruction;
};

inline FailFastEnding ExpectedFailFastEnding() {
  if (ProcessorEmulated()) return {STATUS_ILLEGAL_INSTRUCTION, true};
  return {STATUS_STACK_BUFFER_OVERRUN, false};
}

// Under QEMU a process started under a debugger (DEBUG_ONLY_THIS_PROCESS)
// never runs its own code: Wine's process start-up fails in
// server_init_process_done, and the debugger sees the process end.
inline bool DebuggedProcessesRun() { return !ProcessorEmulated(); }

}  // namespace e2e
