// Misuses the standard library in the way its command tail names, with the
// shipped programs' error raisers (common/terminate_win.cpp) linked ahead of
// the library, and tells by its exit code what the misuse raised: 10
// drvn::Error with a text that a user can be shown (not empty, no printf
// format), 20 std::bad_alloc, 30 anything else, 0 nothing, 1 an unknown case.
#include <windows.h>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/registry.h"

namespace {

// Keeps the compiler from seeing the values, and the misuse, coming.
template <typename T>
T Opaque(T value) {
  __asm__ volatile("" : "+r"(value));
  return value;
}

void Misuse(const char* name) {
  if (std::strcmp(name, "string-at") == 0) {  // out of range, with a format
    std::string text = "ab";
    (void)text.at(Opaque<std::size_t>(5));
  } else if (std::strcmp(name, "string-reserve") == 0) {  // length
    std::string text;
    text.reserve(Opaque(text.max_size()) + 1);
  } else if (std::strcmp(name, "string-null") == 0) {  // logic
    std::string text(Opaque<const char*>(nullptr));
  } else if (std::strcmp(name, "bitset-digits") == 0) {  // invalid argument
    std::bitset<4> bits(std::string(Opaque<const char*>("12")));
  } else if (std::strcmp(name, "array-length") == 0) {  // size beyond the address space
    std::allocator<std::uint32_t> allocator;
    allocator.deallocate(allocator.allocate(Opaque(SIZE_MAX / 4 + 1)), 0);
  } else if (std::strcmp(name, "allocate-too-much") == 0) {  // more than the allocator can give
    std::allocator<std::uint32_t> allocator;
    allocator.deallocate(allocator.allocate(Opaque<std::size_t>(PTRDIFF_MAX / 4 + 1)), 0);
  } else {
    ExitProcess(1);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_tail, int) {
  try {
    Misuse(command_tail);
  } catch (const drvn::Error& error) {
    const char* text = error.what();
    return text[0] != '\0' && !std::strchr(text, '%') ? 10 : 30;
  } catch (const std::bad_alloc&) {
    return 20;
  } catch (...) {
    return 30;
  }
  return 0;
}
