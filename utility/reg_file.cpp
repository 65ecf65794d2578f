/*
 * Turns a registry key tree held in memory into the bytes of a Registry Editor export file.
 * RegFileBytes collects the text as UTF-16 units: AppendKey writes a key's heading and values and
 * then recurses into its subkeys, and AppendValue picks the quoted, dword or hex form for each
 * value. All helpers append to the one string, which is split into bytes, low byte first, only at
 * the end.
 */
#include "utility/reg_file.h"

#include <cstdint>
#include <string>

namespace drvn {
namespace {

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

// Registry Editor breaks a hex line once it reaches this column.
constexpr size_t kHexLineBreak = 77;

void Append(std::u16string& out, const char* ascii) {
  for (; *ascii; ++ascii) out.push_back(static_cast<char16_t>(*ascii));
}

std::u16string Escaped(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

// Low byte first: 42 30 becomes U+3042. The casts to unsigned char keep a byte of 0x80 or more
// from spreading its sign over the high half. An odd last byte is dropped.
std::u16string Units(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return units;
}

// The text of a REG_SZ that the quoted form restores exactly: whole UTF-16
// units, one terminating NUL and no other, and no line break (Registry Editor
// would split the line). Other REG_SZ data are written in hex.
bool QuotableText(const std::string& data, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  text = Units(data);
  if (text.back() != u'\0') return false;
  text.pop_back();
  // The length 3 is needed because the literal starts with a NUL, which would otherwise end it at
  // once and leave nothing to search for.
  return text.find_first_of(std::u16string(u"\0\r\n", 3)) == std::u16string::npos;
}

void AppendHexByte(std::u16string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out.push_back(static_cast<char16_t>(kDigits[byte >> 4]));
  out.push_back(static_cast<char16_t>(kDigits[byte & 0xF]));
}

std::string Hex(std::uint32_t number) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Runs at least once, so type 0 gives "0" and not an empty text. Digits come lowest first, hence
  // the insertion at the front: 0x1a gives "a", then "1a".
  do {
    out.insert(out.begin(), kDigits[number & 0xF]);
    number >>= 4;
  } while (number != 0);
  return out;
}

// "hex:" or "hex(type):" and the bytes; column is where the line stands so far.
void AppendHexData(std::u16string& out, size_t column, std::uint32_t type,
                   const std::string& data) {
  const std::string prefix = type == kRegBinary ? "hex:" : "hex(" + Hex(type) + "):";
  Append(out, prefix.c_str());
  column += prefix.size();
  for (size_t i = 0; i < data.size(); ++i) {
    AppendHexByte(out, static_cast<unsigned char>(data[i]));
    // The last byte takes neither comma nor line break, so the data cannot end in a dangling
    // continuation.
    if (i + 1 == data.size()) break;
    out.push_back(u',');
    column += 3;
    // For an unnamed binary value, "@=hex:" takes 6 columns, so the line breaks after 24 bytes (6
    // + 72 = 78); continuation lines, indented by 2, hold 25 (2 + 75 = 77).
    if (column >= kHexLineBreak) {
      Append(out, "\\\r\n  ");
      column = 2;
    }
  }
}

void AppendValue(std::u16string& out, const TreeValue& value) {
  const size_t line_start = out.size();
  if (value.name.empty()) {
    Append(out, "@=");
  } else {
    out.push_back(u'"');
    out += Escaped(value.name);
    Append(out, "\"=");
  }
  std::u16string text;
  if (value.type == kRegSz && QuotableText(value.data, text)) {
    out.push_back(u'"');
    out += Escaped(text);
    out.push_back(u'"');
  } else if (value.type == kRegDword && value.data.size() == 4) {
    Append(out, "dword:");
    // The data are little-endian but the number is written highest digit first: 01 00 00 00 gives
    // dword:00000001. A REG_DWORD of another size falls through to hex(4).
    for (int i = 3; i >= 0; --i) AppendHexByte(out, static_cast<unsigned char>(value.data[i]));
  } else {
    AppendHexData(out, out.size() - line_start, value.type, value.data);
  }
  Append(out, "\r\n");
}

void AppendKey(std::u16string& out, const std::u16string& path, const KeyTree& key) {
  out.push_back(u'[');
  out += path;
  Append(out, "]\r\n");
  for (const TreeValue& value : key.values) AppendValue(out, value);
  Append(out, "\r\n");
  // Subkeys follow their parent's values and blank line, each under its full path.
  for (const KeyTree& subkey : key.subkeys) AppendKey(out, path + u'\\' + subkey.name, subkey);
}

}  // namespace

std::string RegFileBytes(const std::u16string& key_path, const KeyTree& tree) {
  // The byte order mark is an ordinary unit here, so the loop below writes it as FF FE.
  std::u16string text = u"\uFEFF";
  Append(text, "Windows Registry Editor Version 5.00\r\n\r\n");
  AppendKey(text, key_path, tree);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace drvn
