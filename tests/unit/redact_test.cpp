// What the diagnostic record shows of the user's texts: every form in which a
// path, a URL or a start's arguments may carry the user's name or a secret,
// and what each becomes; and the quoting that keeps each text on its line, as
// it reads, and reversible.
#include "common/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/diagnostic_account.h"
#include "controller/start_shown.h"
#include "tests/support/case_folding_cases.h"
#include "tests/support/fake_platform.h"

namespace drvn {
namespace {

struct Case {
  const char* text;
  const char* shown;
};

// The user of the fake platform: profile C:\Users\taro, on PC-0042.
class RedactTest : public ::testing::Test {
 protected:
  test::FakePlatform platform_;
};

// The cases below stand on the fake's case folding: it must agree with the
// system's on the cases the system is held to (tests/contract).
TEST_F(RedactTest, FakeFoldsCaseAsTheSystemDoes) {
  for (const test::CaseFoldingCase& c : test::kCaseFoldingCases) {
    EXPECT_EQ(platform_.SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(platform_.SameTextIgnoringCase(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// --- Paths ---

TEST_F(RedactTest, PathInTheProfileIsShownFromItWhateverItsSpelling) {
  const Case cases[] = {
      {R"(C:\Users\taro\AppData\Local\x.dat)", R"(%USERPROFILE%\AppData\Local\x.dat)"},
      {R"(C:\Users\taro)", R"(%USERPROFILE%)"},
      {R"(C:\Users\taro\)", R"(%USERPROFILE%\)"},
      // Separators as written after the profile.
      {R"(C:/Users/taro/AppData/Local/x.dat)", R"(%USERPROFILE%/AppData/Local/x.dat)"},
      {R"(C:\Users\taro/x.dat)", R"(%USERPROFILE%/x.dat)"},
      {R"(c:\users\TARO\x.dat)", R"(%USERPROFILE%\x.dat)"},
      // Runs of separators, "." and "..", trailing dots and blanks.
      {R"(C:\\Users\\\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(C:\Users\.\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(C:\Users\hanako\..\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(C:\..\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(C:\Users\taro. .\x.dat)", R"(%USERPROFILE%\x.dat)"},
      // Prefixes of the Win32 and NT namespaces.
      {R"(\\?\C:\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(\\.\C:\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(\??\C:\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      // Administrative shares of this computer.
      {R"(\\localhost\C$\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(\\127.0.0.1\c$\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(\\pc-0042\C$\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(//PC-0042/C$/Users/taro/x.dat)", R"(%USERPROFILE%/x.dat)"},
      {R"(\\?\UNC\localhost\C$\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
      {R"(\\?\unc\PC-0042\c$\Users\taro\x.dat)", R"(%USERPROFILE%\x.dat)"},
  };
  const Redactor redactor(platform_);
  for (const Case& c : cases) EXPECT_EQ(redactor.Path(c.text), c.shown) << c.text;
}

TEST_F(RedactTest, ProfileNameIsTakenOutWhereverItStands) {
  const Case cases[] = {
      // What the handover stores of "C:/Users/taro/AppData/Local/x.dat": a "/"
      // is no separator there, so the folders stay.
      {R"(/Users/taro/AppData/Local/x.dat)", R"(/Users/%USERNAME%/AppData/Local/x.dat)"},
      {R"(D:\backup\taro\x.dat)", R"(D:\backup\%USERNAME%\x.dat)"},
      {R"(\\fileserver\C$\Users\taro\x.dat)", R"(\\fileserver\C$\Users\%USERNAME%\x.dat)"},
      {R"(\\fileserver\taro\x.dat)", R"(\\fileserver\%USERNAME%\x.dat)"},
      {R"(C:\Users\taro\..\hanako\x.dat)", R"(C:\Users\%USERNAME%\..\hanako\x.dat)"},
      {R"(%USERPROFILE%\Documents\TARO\x.dat)", R"(%USERPROFILE%\Documents\%USERNAME%\x.dat)"},
      {R"(taro)", R"(%USERNAME%)"},
      // Not the profile, nor its name.
      {R"(C:\Users\taro2\x.dat)", R"(C:\Users\taro2\x.dat)"},
      {R"(C:\Users\xtaro\x.dat)", R"(C:\Users\xtaro\x.dat)"},
      {R"(D:\Cache\taro.dat)", R"(D:\Cache\taro.dat)"},
      {R"(\\fileserver\share\x.dat)", R"(\\fileserver\share\x.dat)"},
      {"x.dat", "x.dat"},
      {"empty", "empty"},
      {"", ""},
  };
  const Redactor redactor(platform_);
  for (const Case& c : cases) EXPECT_EQ(redactor.Path(c.text), c.shown) << c.text;
}

// The profile's other forms: its short (8.3) name, its ANSI form, and its
// letters in any case, also beyond ASCII.
struct FormCase {
  const char* profile;
  const char* short_form;  // "" when none
  const char* ansi_form;   // "" when the same
  const char* text;
  const char* shown;
};

TEST_F(RedactTest, ProfileIsFoundInItsShortAnsiAndOtherCaseForms) {
  const FormCase cases[] = {
      {R"(C:\Users\Taro Yamada)", R"(C:\Users\TAROYA~1)", "", R"(C:\Users\TAROYA~1\x.dat)",
       R"(%USERPROFILE%\x.dat)"},
      {R"(C:\Users\Taro Yamada)", R"(C:\Users\TAROYA~1)", "", R"(c:/users/taroya~1/x.dat)",
       R"(%USERPROFILE%/x.dat)"},
      {R"(C:\Users\Taro Yamada)", R"(C:\Users\TAROYA~1)", "", R"(D:\old\TAROYA~1\x.dat)",
       R"(D:\old\%USERNAME%\x.dat)"},
      {R"(C:\Users\Taro Yamada)", R"(C:\Users\TAROYA~1)", "", R"(D:\old\taro yamada\x.dat)",
       R"(D:\old\%USERNAME%\x.dat)"},
      // Accented and full-width letters in another case.
      {"C:\\Users\\\xC3\x89mile", "", "", "C:\\USERS\\\xC3\xA9MILE\\x.dat",
       R"(%USERPROFILE%\x.dat)"},
      {"C:\\Users\\\xC3\x89mile", "", "", "D:\\\xC3\xA9mile\\x.dat", R"(D:\%USERNAME%\x.dat)"},
      {"C:\\Users\\\xEF\xBD\x94\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8F", "", "",
       "C:\\Users\\\xEF\xBC\xB4\xEF\xBC\xA1\xEF\xBC\xB2\xEF\xBC\xAF\\x.dat",
       R"(%USERPROFILE%\x.dat)"},
      // The full-width name is not the ASCII one.
      {"C:\\Users\\\xEF\xBD\x94\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8F", "", "",
       R"(C:\Users\taro\x.dat)", R"(C:\Users\taro\x.dat)"},
      // A name the ANSI code page lacks comes through it as its best fit.
      {"C:\\Users\\\xC5\x81ukasz", "", R"(C:\Users\Lukasz)", R"(C:\Users\Lukasz\x.dat)",
       R"(%USERPROFILE%\x.dat)"},
      {"C:\\Users\\\xC5\x81ukasz", "", R"(C:\Users\Lukasz)", "C:\\Users\\\xC5\x82UKASZ\\x.dat",
       R"(%USERPROFILE%\x.dat)"},
      {"C:\\Users\\\xC5\x81ukasz", "", R"(C:\Users\Lukasz)", R"(E:\lukasz)", R"(E:\%USERNAME%)"},
      // A name of characters the ANSI code page lacks altogether.
      {"C:\\Users\\\xE5\xA4\xAA\xE9\x83\x8E", "", R"(C:\Users\??)", R"(C:\Users\??\x.dat)",
       R"(%USERPROFILE%\x.dat)"},
      // A profile on a share.
      {R"(\\server\profiles\taro)", "", "", R"(//SERVER/Profiles/taro/x.dat)",
       R"(%USERPROFILE%/x.dat)"},
  };
  for (const FormCase& c : cases) {
    test::FakePlatform platform;
    platform.user_profile = c.profile;
    if (*c.short_form) platform.short_paths[c.profile] = c.short_form;
    if (*c.ansi_form) platform.ansi_forms[c.profile] = c.ansi_form;
    EXPECT_EQ(Redactor(platform).Path(c.text), c.shown) << c.profile << " / " << c.text;
  }
}

TEST_F(RedactTest, WithoutAProfilePathsStayAsWritten) {
  platform_.user_profile = "";
  const Redactor redactor(platform_);
  EXPECT_EQ(redactor.Path(R"(C:\Users\taro\x)"), R"(C:\Users\taro\x)");
  EXPECT_EQ(redactor.Url("https://h/taro?q"), "https://h/taro?[1 chars]");
}

// --- URLs ---

TEST_F(RedactTest, UrlKeepsSchemeHostAndTheShapeOfTheRest) {
  const Case cases[] = {
      {"https://a.example/p", "https://a.example/p"},
      {"https://a.example:8443/p/q.html", "https://a.example:8443/p/q.html"},
      // Query and fragment as their lengths.
      {"https://a.example/p?sid=12345", "https://a.example/p?[9 chars]"},
      {"https://a.example/p#token", "https://a.example/p#[5 chars]"},
      {"https://a.example/p?a=1#frag", "https://a.example/p?[3 chars]#[4 chars]"},
      {"https://a.example/p#f?not-a-query", "https://a.example/p#[13 chars]"},
      {"https://a.example/p?", "https://a.example/p?[0 chars]"},
      {"https://a.example/mail@host", "https://a.example/mail@host"},
      // Path parameters, as a servlet container writes a session without cookies.
      {"https://h/app;jsessionid=0123ABCD/p", "https://h/app;[19 chars]/p"},
      {"https://h/a;x=1;y=2/b;", "https://h/a;[7 chars]/b;[0 chars]"},
      {"https://h;sid=1/p", "https://h;[5 chars]/p"},
      // Tokens as path segments; words stay.
      {"https://h/s/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl/f",
       "https://h/s/[49 chars]/f"},
      {"https://h/d/5f4dcc3b5aa765d61d8327deb882cf99/x.zip", "https://h/d/[32 chars]/x.zip"},
      {"https://h/u/123e4567-e89b-12d3-a456-426614174000", "https://h/u/[36 chars]"},
      {"https://h/docs/getting-started/release-notes-2024/MyProject2024Report",
       "https://h/docs/getting-started/release-notes-2024/MyProject2024Report"},
      // The profile's name in a path, also %-encoded.
      {"https://h/home/taro/x", "https://h/home/%USERNAME%/x"},
      {"https://h/home/%74ARO/x", "https://h/home/%USERNAME%/x"},
      {"file:///C:/Users/taro/x.html", "file:///C:/Users/%USERNAME%/x.html"},
      {"file://localhost/C:/Users/Taro/x.html", "file://localhost/C:/Users/%USERNAME%/x.html"},
      {R"(C:\Users\taro\x.html)", R"(%USERPROFILE%\x.html)"},
      {"", ""},
      {"empty", "empty"},
  };
  const Redactor redactor(platform_);
  for (const Case& c : cases) EXPECT_EQ(redactor.Url(c.text), c.shown) << c.text;
}

TEST_F(RedactTest, UrlLosesItsUserInfoInEveryFormABrowserTakes) {
  const Case cases[] = {
      {"https://user:pw@a.example/p?x", "https://[7 chars]@a.example/p?[1 chars]"},
      {"https:/u:p@h/x", "https:/[3 chars]@h/x"},
      {"https:u:p@h", "https:[3 chars]@h"},
      {"HTTPS:u:p@h", "HTTPS:[3 chars]@h"},
      {"https:///u:p@h", "https:///[3 chars]@h"},
      {R"(https:/\u:p@h)", R"(https:/\[3 chars]@h)"},
      {"//u:p@h/x", "//[3 chars]@h/x"},
      {"u:p@h/x", "[3 chars]@h/x"},
      {"u:p@h", "[3 chars]@h"},
      {"a@b@h:81/x", "[3 chars]@h:81/x"},
      {"ftp://u:p@h:21", "ftp://[3 chars]@h:21"},
      {"mailto:taro@a.example", "[11 chars]@a.example"},
      {"myapp://u:p@h/x", "myapp://[3 chars]@h/x"},
  };
  const Redactor redactor(platform_);
  for (const Case& c : cases) EXPECT_EQ(redactor.Url(c.text), c.shown) << c.text;
}

// The URL as the handover stores it: every "/" a "\".
TEST_F(RedactTest, StoredUrlIsRedactedAlike) {
  const Case cases[] = {
      {R"(https:\\a.example\p?sid=1)", R"(https:\\a.example\p?[5 chars])"},
      {R"(https:\\u:p@a.example\p)", R"(https:\\[3 chars]@a.example\p)"},
      {R"(https:\\\u:p@h\app;jsessionid=0123ABCD\p)", R"(https:\\\[3 chars]@h\app;[19 chars]\p)"},
      {R"(https:\\h\d\5f4dcc3b5aa765d61d8327deb882cf99)", R"(https:\\h\d\[32 chars])"},
      {R"(file:\\\C:\Users\taro\x.html)", R"(file:\\\C:\Users\%USERNAME%\x.html)"},
  };
  const Redactor redactor(platform_);
  for (const Case& c : cases) EXPECT_EQ(redactor.Url(c.text), c.shown) << c.text;
}

TEST(TokenTest, LongRandomLookingSegmentsAreTokensAndWordsAreNot) {
  for (const char* token : {"eyJhbGciOiJIUzI1NiJ9", "5f4dcc3b5aa765d61d8327deb882cf99",
                            "123e4567-e89b-12d3-a456-426614174000", "20240115123000123",
                            "k3j4h5g6f7d8s9a0q1w2", "dGhpcyBpcyBhIHNlY3JldA=="})
    EXPECT_TRUE(LooksLikeToken(token)) << token;
  for (const char* word :
       {"0123456789abcde", "getting-started", "release-notes-2024", "MyProject2024Report",
        "facade-added-decade", "2024-12-18T09-05-07", "Documentation_Overview",
        "abcdefghijklmnopqrstu", "%E3%81%82%E3%81%84%E3%81%86", "Dravenel-0.35-setup.zip"})
    EXPECT_FALSE(LooksLikeToken(word)) << word;
}

// --- A start's arguments ---

struct ArgumentsCase {
  std::vector<std::string> args;
  const char* shown;
};

TEST_F(RedactTest, RequestIsShownAsTheHandoverShowsItAndAnythingElseAsLengths) {
  const ArgumentsCase cases[] = {
      {{"1", "https://h/p?a=b c&sid=SECRET", R"(C:\Users\taro\c.dat)"},
       R"(3 args: "1", "https://h/p?[16 chars]", "%USERPROFILE%\\c.dat")"},
      {{"3", "https://u:p@h/app;jsessionid=ABC/p", "C:/Users/taro/c.dat"},
       R"(3 args: "3", "https://[3 chars]@h/app;[14 chars]/p", "%USERPROFILE%/c.dat")"},
      {{}, "[0 args]"},
      {{"--token=abc"}, "[1 args: 11 chars]"},
      {{"1", "https://h/p?sid=1", R"(C:\c.dat)", "--token=abc"}, "[4 args: 1, 17, 8, 11 chars]"},
      {{"4", "https://h", "c.dat"}, "[3 args: 1, 9, 5 chars]"},
      {{"--token=abc", "https://h", "c.dat"}, "[3 args: 11, 9, 5 chars]"},
      {{"1", "2"}, "[2 args: 1, 1 chars]"},
  };
  const Redactor redactor(platform_);
  for (const ArgumentsCase& c : cases)
    EXPECT_EQ(ShownArguments(c.args, redactor), c.shown) << c.shown;
}

// --- Quoting ---

// The text that a quoted one stands for; "(unreadable)" when a sequence is
// not one that Quoted writes.
std::string Unquoted(const std::string& quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return "(unreadable)";
  std::string out;
  const auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '"') return "(unreadable)";
    if (c != '\\') {
      out += c;
      continue;
    }
    const char kind = quoted[++i];
    if (kind == '"' || kind == '\\') {
      out += kind;
    } else if (kind == 'x' && i + 2 < quoted.size() && hex(quoted[i + 1]) >= 0 &&
               hex(quoted[i + 2]) >= 0) {
      out += static_cast<char>(hex(quoted[i + 1]) * 16 + hex(quoted[i + 2]));
      i += 2;
    } else if (kind == 'u' && quoted[i + 1] == '{') {
      unsigned long code = 0;
      for (i += 2; i < quoted.size() && quoted[i] != '}'; ++i) code = code * 16 + hex(quoted[i]);
      // As UTF-8: the escaped characters all lie below U+10000.
      if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      }
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      return "(unreadable)";
    }
  }
  return out;
}

TEST(QuotedTest, OneLinePerEventAsItReadsAndReversible) {
  const Case cases[] = {
      {"2", R"("2")"},
      {"a\r\nb\tc\x7F", R"("a\x0D\x0Ab\x09c\x7F")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\x)", R"("C:\\x")"},
      {R"(\")", R"("\\\"")"},
      {"\xE3\x81\x82", "\"\xE3\x81\x82\""},
      // C1 controls: NEL, CSI.
      {"a\xC2\x85"
       "b\xC2\x9B"
       "c",
       R"("a\u{85}b\u{9B}c")"},
      {"\xC2\xA0", "\"\xC2\xA0\""},
      // Line and paragraph separators.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u{2028}b\u{2029}")"},
      // Bidirectional controls: ALM, LRM, RLM, LRE..RLO, LRI..PDI.
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", R"("\u{61C}\u{200E}\u{200F}")"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
       R"("\u{202A}\u{202B}\u{202C}\u{202D}\u{202E}")"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R"("\u{2066}\u{2067}\u{2068}\u{2069}")"},
      // Neighbours that are ordinary characters.
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5", "\"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\""},
      // Bytes that are no well-formed UTF-8: stray, cut short, overlong, a surrogate.
      {"\x80\xFF", R"("\x80\xFF")"},
      {"\xE3\x81", R"("\xE3\x81")"},
      {"\xC0\x8A", R"("\xC0\x8A")"},
      {"\xE0\x80\x8A", R"("\xE0\x80\x8A")"},
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},
      {"\xF4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    const std::string quoted = Quoted(c.text);
    EXPECT_EQ(quoted, c.shown) << c.text;
    EXPECT_EQ(Unquoted(quoted), c.text) << quoted;
  }
  EXPECT_EQ(Quoted("abcdef", 4), R"("abcd" (2 more bytes))");
  // Never half a character: "あい" cut within its second character.
  EXPECT_EQ(Quoted("\xE3\x81\x82\xE3\x81\x84", 4), "\"\xE3\x81\x82\" (3 more bytes)");
}

}  // namespace
}  // namespace drvn
