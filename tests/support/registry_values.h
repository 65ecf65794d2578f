// Registry values as the tests stage and inspect them: the type and the exact
// stored bytes, bypassing the registry object under test.
#pragma once

#include <cstdint>
#include <string>

namespace drvn::test {

// Registry value types, by their Win32 values.
enum : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

struct RawValue {
  std::uint32_t type = kRegSz;
  std::string data;  // exactly the stored bytes, terminator included where stored with one
  bool operator==(const RawValue&) const = default;
};

// UTF-16LE bytes of a text: how the registry stores string data and names.
inline std::string Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace drvn::test
