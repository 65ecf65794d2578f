// Overruns a buffer on its stack, in a function that the stack protector
// guards, with the shipped programs' guard (common/stack_guard_win.cpp): it
// must end at once with STATUS_STACK_BUFFER_OVERRUN and never return.
#include <windows.h>

#include <cstring>

namespace {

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
  static char text[256];
  std::memset(text, 'x', sizeof(text) - 1);
  // A length the compiler cannot know: 64 bytes more than the tail's.
  Overrun(text, std::strlen(command_tail) + 64);
  return 0;
}
