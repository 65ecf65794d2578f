/*
 * Builds numbered test requests in two forms at once: the raw command-line tail and the fields
 * expected from it. Make picks a shape by number and writes the tail beside its unquoted parts, so
 * the expectation never comes from parsing the tail. VariedHandover then cuts the cache path down
 * with FileNamePart, which steps over double-byte characters. No state is kept, so a number gives
 * the same case in any order of calls.
 */
#include "tests/load/handover_cases.h"

namespace load {
namespace {

// Code page 932 texts. The first four end in the byte of "\".
constexpr char kHyou[] = "\x95\x5C";  // 表
constexpr char kSo[] = "\x83\x5C";    // ソ
constexpr char kNou[] = "\x94\x5C";   // 能
constexpr char kYo[] = "\x97\x5C";    // 予

// キャッシュ
constexpr char kCache[] = "\x83\x4C\x83\x83\x83\x62\x83\x56\x83\x85";
// ｶﾀｶﾅ, four half-width (single-byte) katakana
constexpr char kHalfKana[] = "\xB6\xC0\xB6\xC5";

// The gap 0xA0 to 0xDF holds the single-byte katakana, so kHalfKana's bytes do not swallow their
// neighbour.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

struct Parts {
  std::string kind, exec_no, url, cache_path, tail;
};

// For n = 10 the shape is 10 % 8 = 2 and exec_no is 1 + 10 % 3 = 2. As 8 and 3 share no factor, 24
// consecutive numbers pair each shape with each exec_no.
Parts Make(int n) {
  const std::string id = std::to_string(n);
  const std::string exec_no = std::to_string(1 + n % 3);
  // The three arguments as they are, one blank between them.
  const auto plain = [&](const std::string& kind, const std::string& url, const std::string& path) {
    return Parts{kind, exec_no, url, path, exec_no + " " + url + " " + path};
  };
  switch (n % 8) {
    case 0:
      return plain("plain", "http://example.com/p/" + id + ".html", "C:\\cache\\f" + id + ".dat");
    case 1: {
      const std::string url = "http://h/a b/c  d?q=" + id + " x";
      const std::string path = "C:\\My Cache\\sub dir\\file " + id + ".dat";
      return {"blanks in quotes", exec_no, url, path,
              exec_no + " \"" + url + "\" \"" + path + "\""};
    }
    case 2:
      return plain("code page 932",
                   std::string("http://h/") + kHyou + "/" + kSo + "/" + kNou + "/" + id + kYo,
                   std::string("C:\\") + kCache + "\\" + kHyou + "\\" + kYo + id + kSo);
    case 3: {
      std::string url = "http://long.example/" + id + "/";
      // For n = 3 this starts at 22 bytes and stops at 1991, after segment188; the suffix makes it
      // 1997.
      for (int i = 0; url.size() < 1990; ++i) url += "segment" + std::to_string(i) + "/";
      url += "?end=" + id;
      return plain("long URL", url, "C:\\c\\long" + id + ".dat");
    }
    case 4:
      return plain("many slashes", "http://h/" + std::string(300, '/') + id + "/a/b/c/",
                   "C:\\d\\" + id + ".txt");
    case 5:
      return plain("deep cache path", "https://h.example/x?y=" + id,
                   "D:\\a\\b\\c\\d\\e\\f\\g\\h\\" + id + ".bin");
    case 6: {
      const std::string url = "http://h/q?a=1&b=" + id + "#f";
      return {"quoted stretch, tabs, empty pairs", exec_no, url, "C:\\c\\" + id + ".dat",
              exec_no + "\t\"http://h/q\"?a=1&b=" + id + "#f\t\"\"\"\"C:\\c\\" + id + ".dat"};
    }
    default: {
      const std::string url =
          std::string("http://h/") + kHalfKana + "/%E8%A1%A8;x=" + id + ",~!$'()*+" + kHyou;
      // The final "\" leaves no file name, and puts a 0x5C byte right before the closing quote, as
      // kHyou does in the URL.
      const std::string path = std::string("C:\\") + kHalfKana + " " + kSo + "\\" + id + "\\";
      return {"half-width kana, empty file name", exec_no, url, path,
              exec_no + " \"" + url + "\" \"" + path + "\""};
    }
  }
}

}  // namespace

HandoverCase VariedHandover(int n) {
  const Parts parts = Make(n);
  return {parts.kind, parts.tail,
          TakenRequest{parts.exec_no, parts.url, FileNamePart(parts.cache_path)}};
}

std::string FileNamePart(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    // A lead byte at the very end has no partner to skip.
    if (IsLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
      ++i;
    } else if (path[i] == '\\' || path[i] == ':') {
      start = i + 1;
    }
  }
  return path.substr(start);
}

}  // namespace load
