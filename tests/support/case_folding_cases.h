// What Platform::SameTextIgnoringCase must say of these pairs: the file
// system's comparison of names (Unicode simple case folding, no width or
// compatibility folding). The Win32 platform is held to them under Wine, and
// the fake platform's stand-in natively, so that the redaction's tests with
// the fake stand on what the system does.
#pragma once

namespace drvn::test {

struct CaseFoldingCase {
  const char* a;  // UTF-8
  const char* b;
  bool same;
};

inline constexpr CaseFoldingCase kCaseFoldingCases[] = {
    {"taro", "TARO", true},
    {"Taro Yamada", "tARO yAMADA", true},
    {"taro", "taro2", false},
    {"taro", "tar", false},
    {"", "", true},
    // Latin-1 and Latin Extended-A letters.
    {"\xC3\x89mile", "\xC3\xA9MILE", true},    // Émile, éMILE
    {"\xC5\x81ukasz", "\xC5\x82UKASZ", true},  // Łukasz, łUKASZ
    {"\xC3\x89mile", "Emile", false},          // no accent folding
    // Full-width Latin letters fold among themselves, not to ASCII.
    {"\xEF\xBC\xB4\xEF\xBC\xA1\xEF\xBC\xB2\xEF\xBC\xAF",         // ＴＡＲＯ
     "\xEF\xBD\x94\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8F", true},  // ｔａｒｏ
    {"taro", "\xEF\xBD\x94\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8F", false},
    // Japanese has no case; kana widths stay apart.
    {"\xE5\xA4\xAA\xE9\x83\x8E", "\xE5\xA4\xAA\xE9\x83\x8E", true},   // 太郎
    {"\xE3\x82\xBF\xE3\x83\xAD", "\xEF\xBE\x80\xEF\xBE\x9B", false},  // タロ, ﾀﾛ
    {"TAROYA~1", "taroya~1", true},
};

}  // namespace drvn::test
