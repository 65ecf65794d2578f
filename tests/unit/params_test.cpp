/*
 * Checks three ways of taking text apart against tables of input and expected output: a command
 * line split into parameters, the raw text behind the program name, and the file name at the end
 * of a path. Splitting and file names take a predicate for lead bytes; a byte it accepts claims
 * the next one, so a quote or backslash there is only half of a character. The tables run with
 * Cp932Lead, and two single tests repeat an input with NoLead to show what the predicate changes.
 */
#include "controller/params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace drvn {
namespace {

using ::testing::ElementsAreArray;

// Lead bytes of code page 932.
bool Cp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Makes each byte a character of its own, so a quote or backslash counts wherever it stands.
bool NoLead(unsigned char) { return false; }

struct SplitCase {
  const char* name;
  std::string command_line;
  std::vector<std::string> params;  // program name first
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitParamsTest : public ::testing::TestWithParam<SplitCase> {};

// Runs one row through three functions, so the list, the count and the access by index cannot
// drift apart.
TEST_P(SplitParamsTest, SplitsAsTheChecksExpect) {
  const SplitCase& c = GetParam();
  EXPECT_THAT(SplitParams(c.command_line, Cp932Lead), ElementsAreArray(c.params));
  // The count leaves out the program name. An empty line still yields one empty entry for the
  // name, so its count is 0.
  EXPECT_EQ(ParamCount(c.command_line, Cp932Lead), static_cast<int>(c.params.size()) - 1);
  for (size_t i = 1; i < c.params.size(); ++i)
    EXPECT_EQ(ParamStr(c.command_line, static_cast<int>(i), Cp932Lead), c.params[i]) << i;
  // The first index past the end: for "prog" alone this asks for parameter 1.
  EXPECT_EQ(ParamStr(c.command_line, static_cast<int>(c.params.size()), Cp932Lead), "");
}

// An empty pair of quotes adds nothing, so three quotes in a row are one empty pair and an open
// quote with nothing behind it: no parameter. An open quote followed by a blank does give one, the
// blank itself. Control bytes are written in octal because an octal escape ends after three
// digits, while a hex escape would swallow a following letter such as a or b.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitParamsTest,
    ::testing::Values(
        SplitCase{"Plain", "prog 1 url path", {"prog", "1", "url", "path"}},
        SplitCase{"ProgramOnly", "prog", {"prog"}}, SplitCase{"Empty", "", {""}},
        SplitCase{"BlankRuns", "   prog   a  b   ", {"prog", "a", "b"}},
        SplitCase{
            "ControlBytesSeparate", "prog\001a\037b\tc\nd\re", {"prog", "a", "b", "c", "d", "e"}},
        SplitCase{"ExclamationIsNoSeparator", "prog !a", {"prog", "!a"}},
        SplitCase{"QuotedProgramName",
                  "\"C:\\Program Files\\D\\c.exe\" 1",
                  {"C:\\Program Files\\D\\c.exe", "1"}},
        SplitCase{"QuotedBlanksStayInside", "prog \"a b\" c", {"prog", "a b", "c"}},
        SplitCase{"QuotesAnywhereInside", "prog ab\"c d\"ef g", {"prog", "abc def", "g"}},
        SplitCase{"UnclosedQuoteRunsToEnd", "prog \"a b c", {"prog", "a b c"}},
        SplitCase{"EmptyPairSkippedBeforeArgument", "prog \"\" a", {"prog", "a"}},
        SplitCase{"SeveralEmptyPairsSkipped", "prog \"\"\"\"a b", {"prog", "a", "b"}},
        SplitCase{"EmptyPairInsideArgumentDropped", "prog a\"\"b", {"prog", "ab"}},
        SplitCase{"OnlyEmptyPairs", "prog \"\" \"\"", {"prog"}},
        SplitCase{"EmptyPairAmongArgumentsNotCounted",
                  "prog 1 \"\" url path",
                  {"prog", "1", "url", "path"}},
        SplitCase{"LoneQuoteAtEndIsEmpty", "prog a \"", {"prog", "a"}},
        SplitCase{"OpenQuoteWithBlankIsAnArgument", "prog a \" ", {"prog", "a", " "}},
        SplitCase{"TriplePairThenOpenQuote", "prog a \"\"\"", {"prog", "a"}},
        SplitCase{
            "BackslashBeforeClosingQuote", "prog \"C:\\dir\\\" x", {"prog", "C:\\dir\\", "x"}},
        SplitCase{"BackslashBeforeOpeningQuote", "prog a\\\"b c\" d", {"prog", "a\\b c", "d"}},
        SplitCase{"TrailByte5CStaysWhole",
                  "prog \x95\x5C \"\x95\x5C\"",
                  {"prog", "\x95\x5C", "\x95\x5C"}},
        SplitCase{"LeadByteTakesQuoteAsTrail", "prog \"\x81\"x y\" z", {"prog", "\x81\"x y", "z"}},
        SplitCase{"LeadByteAtEnd", "prog a\x81", {"prog", "a\x81"}},
        SplitCase{"LeadByteAtEndOfOpenQuote", "prog \"a\x81", {"prog", "a\x81"}},
        SplitCase{"HighBytesAreNoSeparators", "prog \xB1\xA0\xFF", {"prog", "\xB1\xA0\xFF"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// The quote after 0x81 now closes the section, so x joins unquoted and the blank ends the first
// parameter. The last quote then opens a section that runs to the end and keeps its blank: "y z".
TEST(SplitParamsTest, WithoutLeadBytesAQuoteAfterAHighByteCloses) {
  EXPECT_THAT(SplitParams("prog \"\x81\"x y\" z", NoLead),
              ElementsAreArray(std::vector<std::string>{"prog", "\x81x", "y z"}));
}

// "prog a" has the indexes 0 and 1, so 2 and -1 lie just outside on either side, while 0 is the
// program name.
TEST(ParamStrTest, OutOfRangeIndexGivesEmptyText) {
  EXPECT_EQ(ParamStr("prog a", 2, Cp932Lead), "");
  EXPECT_EQ(ParamStr("prog a", -1, Cp932Lead), "");
  EXPECT_EQ(ParamStr("prog a", 0, Cp932Lead), "prog");
}

struct TailCase {
  const char* name;
  std::string command_line;
  std::string tail;
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class CommandTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTailTest, DropsProgramNameAndBlanks) {
  EXPECT_EQ(CommandTail(GetParam().command_line), GetParam().tail);
}

// The tail is compared byte for byte: quotes, inner blanks and trailing blanks stay. A closing
// quote ends the name even with no blank behind it, so x starts the tail. A control byte does not
// end the name here, though it separates parameters in SplitParams.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTailTest,
    ::testing::Values(TailCase{"QuotedName", "\"C:\\Program Files\\D\\c.exe\" 1 http://x \"c d\"",
                               "1 http://x \"c d\""},
                      TailCase{"PlainName", "C:\\D\\c.exe a b", "a b"},
                      TailCase{"LeadingAndInnerBlanksTabs", " \t c.exe \t a  b ", "a  b "},
                      TailCase{"NameOnly", "c.exe", ""},
                      TailCase{"QuotedNameOnly", "\"c d.exe\"", ""},
                      TailCase{"NameOnlyWithBlanks", "c.exe   ", ""},
                      TailCase{"TextRightAfterClosingQuote", "\"c d.exe\"x y", "x y"},
                      TailCase{"UnclosedQuotedName", "\"c d.exe a", ""},
                      TailCase{"ControlByteIsPartOfName", "c.exe\001a b", "b"},
                      TailCase{"ControlByteAfterBlankKept", "c.exe \001a", "\001a"},
                      TailCase{"EmptyPairsKept", "c.exe \"\" a", "\"\" a"},
                      TailCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<TailCase>& info) { return info.param.name; });

struct FileNameCase {
  const char* name;
  std::string path;
  std::string file_name;
};

void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.name; }

class ExtractFileNameTest : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(ExtractFileNameTest, TakesTextAfterLastSeparator) {
  EXPECT_EQ(ExtractFileName(GetParam().path, Cp932Lead), GetParam().file_name);
}

// Backslash and colon separate, a slash does not. In the 0x95 0x5C rows the second byte belongs to
// the character, so the cut falls at the backslash before it. 0xB1 is no lead byte, so the
// backslash after it does separate.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFileNameTest,
    ::testing::Values(FileNameCase{"FullPath", "C:\\dir\\sub\\cache.dat", "cache.dat"},
                      FileNameCase{"NoFolder", "cache.dat", "cache.dat"},
                      FileNameCase{"EndsInBackslash", "C:\\dir\\", ""},
                      FileNameCase{"EndsInColon", "C:", ""},
                      FileNameCase{"DriveRelative", "C:cache.dat", "cache.dat"},
                      FileNameCase{"UncPath", "\\\\server\\share\\f.dat", "f.dat"},
                      FileNameCase{"SlashIsNoSeparator", "dir/sub/f.dat", "dir/sub/f.dat"},
                      FileNameCase{"TrailByte5CAlone", "\x95\x5C", "\x95\x5C"},
                      FileNameCase{"TrailByte5CInName", "C:\\dir\\\x95\x5C.dat", "\x95\x5C.dat"},
                      FileNameCase{"TrailByte5CInFolder", "C:\\\x95\x5C\\f.dat", "f.dat"},
                      FileNameCase{"LeadByteAtEnd", "C:\\dir\\\x95", "\x95"},
                      FileNameCase{"HalfWidthKanaIsSingle", "C:\\\xB1\\f", "f"},
                      FileNameCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<FileNameCase>& info) { return info.param.name; });

// The same path as in TrailByte5CInName: 0x5C now counts as a backslash, and only ".dat" is left
// behind it.
TEST(ExtractFileNameTest, WithoutLeadBytesEveryBackslashSeparates) {
  EXPECT_EQ(ExtractFileName("C:\\dir\\\x95\x5C.dat", NoLead), ".dat");
}

}  // namespace
}  // namespace drvn
