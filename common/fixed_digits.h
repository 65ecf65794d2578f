// Numbers as text without the printf family, which would add tens of KiB to
// each program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drvn {

// Appends the last width decimal digits of value, with leading zeros.
inline void AppendFixedDigits(std::string& out, unsigned value, int width) {
  const std::size_t end = out.size() + static_cast<std::size_t>(width);
  out.resize(end);
  for (std::size_t i = end; i > end - static_cast<std::size_t>(width); --i, value /= 10)
    out[i - 1] = static_cast<char>('0' + value % 10);
}

// Appends value in decimal, without leading zeros.
void AppendNumber(std::string& out, std::uint64_t value);

}  // namespace drvn
