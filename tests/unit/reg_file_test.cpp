#include "utility/reg_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/registry_values.h"

namespace drvn::test {
namespace {

using namespace std::literals;

// UTF-8 of UTF-16LE bytes (the basic plane is enough here), for readable diffs.
std::string Utf8(const std::string& le) {
  std::string out;
  for (size_t i = 0; i + 1 < le.size(); i += 2) {
    const unsigned c = static_cast<unsigned char>(le[i]) | static_cast<unsigned char>(le[i + 1])
                                                               << 8;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

constexpr char16_t kPath[] = u"HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn";
constexpr char kHead[] =
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn]\r\n";

// The lines that one value of the node gives.
std::string ValueLines(const TreeValue& value) {
  KeyTree tree;
  tree.values.push_back(value);
  const std::string file = Utf8(RegFileBytes(kPath, tree));
  EXPECT_EQ(file.rfind(kHead, 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 4), "\r\n\r\n") << file;
  return file.substr(sizeof(kHead) - 1, file.size() - (sizeof(kHead) - 1) - 2);
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct ValueCase {
  const char* name;
  TreeValue value;
  std::string lines;  // UTF-8, CRLF included
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class RegFileValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RegFileValueTest, WritesTheValueAsRegistryEditorDoes) {
  EXPECT_EQ(ValueLines(GetParam().value), GetParam().lines);
}

// Data of a failure-actions value as Registry Editor exports it: 19 bytes on
// the first line after a 21-column name, 25 on each following one.
const std::string kFailureActions =
    "\x80\x51\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x14\x00\x00\x00\x01\x00"
    "\x00\x00\x60\xea\x00\x00\x01\x00\x00\x00\x60\xea\x00\x00\x01\x00\x00\x00\x60\xea\x00\x00"s;

const ValueCase kValueCases[] = {
    {"Text", {u"rockdata", kRegSz, Le(u"1\0"s)}, "\"rockdata\"=\"1\"\r\n"},
    {"Unnamed", {u"", kRegSz, Le(u"v\0"s)}, "@=\"v\"\r\n"},
    {"EmptyText", {u"e", kRegSz, Le(u"\0"s)}, "\"e\"=\"\"\r\n"},
    {"QuotesBackslashesEquals",
     {u"a\"b\\c=d", kRegSz, Le(u"x\\\\y\"z=\0"s)},
     "\"a\\\"b\\\\c=d\"=\"x\\\\\\\\y\\\"z=\"\r\n"},
    {"Japanese", {u"銘柄", kRegSz, Le(u"日本語ソ\0"s)}, "\"銘柄\"=\"日本語ソ\"\r\n"},
    // REG_SZ data that the quoted form would change go in hex.
    {"TextOfSizeZero", {u"z", kRegSz, ""}, "\"z\"=hex(1):\r\n"},
    {"TextWithoutTerminator", {u"t", kRegSz, Le(u"ab")}, "\"t\"=hex(1):61,00,62,00\r\n"},
    {"TextWithInnerNul",
     {u"t", kRegSz, Le(u"a\0b\0"s)},
     "\"t\"=hex(1):61,00,00,00,62,00,00,00\r\n"},
    {"TextWithLineBreak",
     {u"t", kRegSz, Le(u"a\r\n\0"s)},
     "\"t\"=hex(1):61,00,0d,00,0a,00,00,00\r\n"},
    {"TextOfOddSize", {u"t", kRegSz, "a\0\0"s}, "\"t\"=hex(1):61,00,00\r\n"},
    // Text of odd size whose last whole unit is a NUL: every byte is kept.
    {"TextOfOddSizeAfterANul",
     {u"t", kRegSz, Le(u"a\0"s) + "\x42"},
     "\"t\"=hex(1):61,00,00,00,42\r\n"},
    {"TextOfOddSizeEndingInNuls",
     {u"t", kRegSz, Le(u"a\0"s) + '\0'},
     "\"t\"=hex(1):61,00,00,00,00\r\n"},
    {"NulsOfOddSize", {u"t", kRegSz, "\0\0\0"s}, "\"t\"=hex(1):00,00,00\r\n"},
    {"ExpandTextOfOddSize",
     {u"x", kRegExpandSz, Le(u"%A%\0"s) + '\0'},
     "\"x\"=hex(2):25,00,41,00,25,00,00,00,00\r\n"},
    {"MultiTextOfOddSize",
     {u"m", kRegMultiSz, Le(u"a\0\0"s) + "\x01"},
     "\"m\"=hex(7):61,00,00,00,00,00,01\r\n"},
    {"Dword", {u"d", kRegDword, "\x78\x56\x34\x12"s}, "\"d\"=dword:12345678\r\n"},
    {"DwordOfOtherSize", {u"d", kRegDword, "\1\2\3"s}, "\"d\"=hex(4):01,02,03\r\n"},
    {"Qword", {u"q", kRegQword, "\1\0\0\0\0\0\0\x80"s}, "\"q\"=hex(b):01,00,00,00,00,00,00,80\r\n"},
    {"ExpandText", {u"x", kRegExpandSz, Le(u"%A%\0"s)}, "\"x\"=hex(2):25,00,41,00,25,00,00,00\r\n"},
    {"MultiText",
     {u"m", kRegMultiSz, Le(u"a\0b\0\0"s)},
     "\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"},
    {"Binary", {u"b", kRegBinary, "\x00\xff\x10"s}, "\"b\"=hex:00,ff,10\r\n"},
    {"EmptyBinary", {u"b", kRegBinary, ""}, "\"b\"=hex:\r\n"},
    {"None", {u"n", kRegNone, "\x01"s}, "\"n\"=hex(0):01\r\n"},
    {"EmptyNone", {u"n", kRegNone, ""}, "\"n\"=hex(0):\r\n"},
    {"OtherType", {u"o", 0x12345u, "\xab"s}, "\"o\"=hex(12345):ab\r\n"},
    {"UnnamedBinary", {u"", kRegBinary, "\x01"s}, "@=hex:01\r\n"},
    {"WrappedLikeRegistryEditor",
     {u"FailureActions", kRegBinary, kFailureActions},
     "\"FailureActions\"=hex:80,51,01,00,00,00,00,00,00,00,00,00,03,00,00,00,14,00,00,\\\r\n"
     "  00,01,00,00,00,60,ea,00,00,01,00,00,00,60,ea,00,00,01,00,00,00,60,ea,00,00\r\n"},
    // The escaped name counts towards the first line's width: 27 columns
    // before the data leave room for 17 bytes.
    {"WrapCountsEscapes",
     {std::u16string(10, u'\\'), kRegBinary, std::string(25, '\x11')},
     "\"" + std::string(20, '\\') + "\"=hex:" + Repeat("11,", 17) + "\\\r\n  " + Repeat("11,", 7) +
         "11\r\n"},
    // The last byte never starts a continuation, even at the end of a full line.
    {"LastLineFull",
     {u"", kRegBinary, std::string(74, '\x22')},
     "@=hex:" + Repeat("22,", 24) + "\\\r\n  " + Repeat("22,", 25) + "\\\r\n  " +
         Repeat("22,", 24) + "22\r\n"},
    {"OneMoreByteContinues",
     {u"", kRegBinary, std::string(75, '\x22')},
     "@=hex:" + Repeat("22,", 24) + "\\\r\n  " + Repeat("22,", 25) + "\\\r\n  " +
         Repeat("22,", 25) + "\\\r\n  22\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Values, RegFileValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys in tree order, each after its parent with the full path; a blank line
// after every key, an empty key included.
TEST(RegFileTest, WritesEveryKeyWithItsFullPathParentsFirst) {
  KeyTree tree;
  tree.values = {{u"rockdata", kRegSz, Le(u"1\0"s)}};
  KeyTree stock{u"在庫", {{u"", kRegDword, "\2\0\0\0"s}}, {}};
  stock.subkeys.push_back(KeyTree{u"a b", {}, {KeyTree{u"c", {{u"n", kRegSz, Le(u"x\0"s)}}, {}}}});
  tree.subkeys.push_back(stock);
  tree.subkeys.push_back(KeyTree{u"z", {}, {}});

  const std::string bytes = RegFileBytes(kPath, tree);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with its byte-order mark";
  EXPECT_EQ(Utf8(bytes),
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn]\r\n"
            "\"rockdata\"=\"1\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn\\在庫]\r\n"
            "@=dword:00000002\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn\\在庫\\a b]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn\\在庫\\a b\\c]\r\n"
            "\"n\"=\"x\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn\\z]\r\n"
            "\r\n");
}

}  // namespace
}  // namespace drvn::test
