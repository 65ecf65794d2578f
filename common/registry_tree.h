// A registry key with everything below it, exactly as stored: what a restorable
// copy of a key is made from. Names are UTF-16, as the registry keeps them;
// data are the stored bytes (string types as UTF-16 code units, little endian,
// with whatever terminators they were stored with).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drvn {

struct TreeValue {
  std::u16string name;  // empty for the unnamed value
  std::uint32_t type = 0;
  std::string data;
  bool operator==(const TreeValue&) const = default;
};

struct KeyTree {
  std::u16string name;  // the key's own name; empty for the key the tree was read from
  std::vector<TreeValue> values;
  std::vector<KeyTree> subkeys;
  bool operator==(const KeyTree&) const = default;
};

}  // namespace drvn
