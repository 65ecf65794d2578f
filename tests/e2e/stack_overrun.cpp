// Overruns a buffer on its stack, in a function that the stack protector
// guards, with the shipped programs' guard (common/stack_guard_win.cpp): it
// must end at once with STATUS_STACK_BUFFER_OVERRUN and never return.
//
// It leaves files in its current directory as evidence of what ran: "started"
// right before the overrun, "returned" after it, "vectored" from a vectored
// exception handler and "unhandled" from the unhandled-exception filter. Only
// "started" may appear. A handler's file holds what it saw: the exception code
// in hex, and "int29" when the faulting instruction is the fail-fast's
// interrupt 0x29 (else "other"), e.g. "c000001d int29".
//
// With the command tail "guard" it writes the stack guard's value (hex) to the
// file "guard" instead and ends with 0.
#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

void Mark(const char* name, const char* text = "") {
  HANDLE file =
      CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  CloseHandle(file);
}

void MarkSeen(const char* name, const EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const auto* at = static_cast<const unsigned char*>(record.ExceptionAddress);
  const bool interrupt_29 = at && !IsBadReadPtr(at, 2) && at[0] == 0xCD && at[1] == 0x29;
  char text[32];
  wsprintfA(text, "%08lx %s", static_cast<unsigned long>(record.ExceptionCode),
            interrupt_29 ? "int29" : "other");
  Mark(name, text);
}

LONG WINAPI OnVectoredException(EXCEPTION_POINTERS* pointers) {
  MarkSeen("vectored", pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  MarkSeen("unhandled", pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

// The overrun is the point.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

__attribute__((noinline)) void Overrun(const char* text, std::size_t length) {
  char buffer[16];
  std::memcpy(buffer, text, length);
  __asm__ volatile("" : : "r"(buffer) : "memory");  // the copy must happen
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_tail, int) {
  if (std::strcmp(command_tail, "guard") == 0) {
    char text[2 * sizeof(__stack_chk_guard) + 1] = {};
    for (std::size_t i = 0; i < 2 * sizeof(__stack_chk_guard); ++i)
      text[i] =
          "0123456789abcdef"[(__stack_chk_guard >> (4 * (2 * sizeof(__stack_chk_guard) - 1 - i))) &
                             15];
    Mark("guard", text);
    return 0;
  }
  AddVectoredExceptionHandler(1, OnVectoredException);
  SetUnhandledExceptionFilter(OnUnhandledException);
  static char text[256];
  std::memset(text, 'x', sizeof(text) - 1);
  Mark("started");
  // A length the compiler cannot know: 64 bytes more than the tail's.
  Overrun(text, std::strlen(command_tail) + 64);
  Mark("returned");
  return 0;
}
