#include "common/redact.h"

#include <cstddef>

#include "common/fixed_digits.h"

namespace drvn {
namespace {

constexpr std::size_t kNone = std::string::npos;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// True when word (ASCII) stands at text[at], without regard to case.
bool HasAt(const std::string& text, std::size_t at, const char* word) {
  for (; *word != '\0'; ++word, ++at)
    if (at >= text.size() || LowerAscii(text[at]) != LowerAscii(*word)) return false;
  return true;
}

// Where the run of characters that are not separators, from at, ends.
std::size_t SegmentEnd(const std::string& text, std::size_t at) {
  while (at < text.size() && !IsSeparator(text[at])) ++at;
  return at;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char lower = LowerAscii(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// "%74aro" -> "taro"; a "%" without two hex digits after it stays.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Where a URL's scheme and its ":" end ("https:" 6), or 0: a letter, then
// letters, digits, "+", "-" or ".", then ":". A scheme counts when a
// separator follows it or it is one whose authority a browser finds even
// without ("https:u:p@h"); else "u:" of "u:p@h" is a user name.
std::size_t SchemeEnd(const std::string& url) {
  std::size_t end = 0;
  while (end < url.size() &&
         (IsAsciiLetter(url[end]) || (end > 0 && (IsDigit(url[end]) || url[end] == '+' ||
                                                  url[end] == '-' || url[end] == '.'))))
    ++end;
  if (end == 0 || end >= url.size() || url[end] != ':') return 0;
  ++end;
  if (end < url.size() && IsSeparator(url[end])) return end;
  for (const char* special : {"http:", "https:", "ftp:", "ws:", "wss:", "file:"})
    if (std::char_traits<char>::length(special) == end && HasAt(url, 0, special)) return end;
  return 0;
}

}  // namespace

// A path as Windows resolves it: its root ("c:" for a drive, its letter in
// lower case; "\\" for a share, whose server and share are the first names;
// "\" or nothing) and its names with "." and ".." resolved, each with where
// it ends in the text.
struct Redactor::Resolved {
  std::string root;
  std::vector<std::string> names;
  std::vector<std::size_t> ends;
};

Redactor::Redactor(Platform& platform) : platform_(platform), computer_(platform.ComputerName()) {
  const std::string profile = platform.UserProfileDir();
  if (profile.empty()) return;
  const std::string short_profile = platform.ShortPath(profile);
  AddProfileForm(profile);
  AddProfileForm(short_profile);
  AddProfileForm(platform.ThroughAnsi(profile));
  AddProfileForm(platform.ThroughAnsi(short_profile));
}

void Redactor::AddProfileForm(const std::string& form) {
  const Resolved resolved = Resolve(form);
  if (resolved.names.empty()) return;
  for (const std::string& known : profiles_)
    if (known == form) return;
  profiles_.push_back(form);
  names_.push_back(resolved.names.back());
}

// The trailing dots and blanks of a name are not part of it for Windows.
bool Redactor::SameName(std::string a, std::string b) const {
  for (std::string* name : {&a, &b})
    while (name->size() > 1 && (name->back() == '.' || name->back() == ' ')) name->pop_back();
  return platform_.SameTextIgnoringCase(a, b);
}

bool Redactor::IsProfileName(const std::string& segment) const {
  if (segment == "." || segment == "..") return false;
  for (const std::string& name : names_)
    if (SameName(segment, name)) return true;
  return false;
}

Redactor::Resolved Redactor::Resolve(const std::string& path) const {
  Resolved resolved;
  std::size_t at = 0;
  bool share = false;
  // "\\?\", "\\.\" or "\??\", with either separator.
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3]) &&
      ((IsSeparator(path[1]) && (path[2] == '?' || path[2] == '.')) ||
       (path[1] == '?' && path[2] == '?'))) {
    at = 4;
    share = HasAt(path, at, "UNC") && at + 3 < path.size() && IsSeparator(path[at + 3]);
    if (share) at += 3;
  } else {
    share = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  }
  std::size_t floor = 0;  // how many names ".." never goes above
  if (share) {
    // assign(n, c), not a literal: a false -Wrestrict of GCC 12 at -O3.
    resolved.root.assign(2, '\\');
    floor = 2;
  } else if (path.size() >= at + 2 && IsAsciiLetter(path[at]) && path[at + 1] == ':' &&
             (path.size() == at + 2 || IsSeparator(path[at + 2]))) {
    resolved.root = {LowerAscii(path[at]), ':'};
    at += 2;
  } else if (at < path.size() && IsSeparator(path[at])) {
    resolved.root.assign(1, '\\');
  }
  while (at < path.size()) {
    const std::size_t end = SegmentEnd(path, at);
    const std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == ".." && resolved.names.size() > floor) {
      resolved.names.pop_back();
      resolved.ends.pop_back();
    } else if (name != "..") {
      resolved.names.push_back(name);
      resolved.ends.push_back(end);
    }
    // An administrative share of this computer is its drive.
    if (floor == 2 && resolved.names.size() == 2) {
      const std::string& drive = resolved.names[1];
      const std::string& host = resolved.names[0];
      if (drive.size() == 2 && IsAsciiLetter(drive[0]) && drive[1] == '$' &&
          (host == "127.0.0.1" || host == "::1" ||
           platform_.SameTextIgnoringCase(host, "localhost") ||
           (!computer_.empty() && platform_.SameTextIgnoringCase(host, computer_)))) {
        resolved.root = {LowerAscii(drive[0]), ':'};
        resolved.names.clear();
        resolved.ends.clear();
        floor = 0;
      }
    }
  }
  return resolved;
}

std::string Redactor::WithoutProfileName(const std::string& text) const {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = SegmentEnd(text, at);
    const std::string segment = text.substr(at, end - at);
    out += !segment.empty() && IsProfileName(segment) ? "%USERNAME%" : segment;
    if (end < text.size()) out += text[end];
    at = end + 1;
  }
  return out;
}

std::string Redactor::Path(const std::string& path) const {
  if (profiles_.empty()) return path;
  const Resolved resolved = Resolve(path);
  for (const std::string& profile : profiles_) {
    const Resolved form = Resolve(profile);
    const std::size_t depth = form.names.size();
    bool in_profile = resolved.names.size() >= depth && resolved.root == form.root;
    for (std::size_t i = 0; in_profile && i < depth; ++i)
      in_profile = SameName(resolved.names[i], form.names[i]);
    if (in_profile)
      return "%USERPROFILE%" + WithoutProfileName(path.substr(resolved.ends[depth - 1]));
  }
  return WithoutProfileName(path);
}

std::string Redactor::Url(const std::string& url) const {
  const std::size_t hash = url.find('#');
  const std::size_t query = url.find('?');
  const bool has_query = query != kNone && query < hash;
  const std::string head = url.substr(0, has_query ? query : hash);

  std::string out;
  if (head.size() >= 2 && IsAsciiLetter(head[0]) && head[1] == ':' &&
      (head.size() == 2 || IsSeparator(head[2]))) {
    out = Path(head);  // a drive path
  } else {
    std::size_t at = SchemeEnd(head);
    while (at < head.size() && IsSeparator(head[at])) ++at;
    out = head.substr(0, at);
    // The authority: a user name and password before its last "@", then the
    // host and port.
    const std::size_t authority_end = SegmentEnd(head, at);
    for (std::size_t i = at; i < authority_end; ++i)
      if (head[i] == '@') at = i + 1;
    if (at > out.size()) out.append(LengthShown(at - out.size() - 1)).append("@");
    // Then segment by segment, the host first.
    for (bool host = true; at <= head.size(); host = false) {
      const std::size_t end = SegmentEnd(head, at);
      const std::size_t semicolon = head.find(';', at);
      const std::size_t name_end = semicolon < end ? semicolon : end;
      const std::string name = head.substr(at, name_end - at);
      const std::size_t port = host ? name.rfind(':') : kNone;
      if (IsProfileName(PercentDecoded(name.substr(0, port))))
        out.append("%USERNAME%").append(port == kNone ? std::string() : name.substr(port));
      else if (!host && LooksLikeToken(name))
        out += LengthShown(name.size());
      else
        out += name;
      if (name_end < end) out.append(";").append(LengthShown(end - name_end - 1));
      if (end < head.size()) out += head[end];
      at = end + 1;
    }
  }

  if (has_query) {
    const std::size_t query_end = hash == kNone ? url.size() : hash;
    out.append("?").append(LengthShown(query_end - query - 1));
  }
  if (hash != kNone) out.append("#").append(LengthShown(url.size() - hash - 1));
  return out;
}

std::string LengthShown(std::size_t length) {
  // Appended piece by piece: a literal + a temporary string trips a false
  // -Wrestrict of GCC 12 at -O3.
  std::string text = "[";
  AppendNumber(text, length);
  return text.append(" chars]");
}

bool LooksLikeToken(const std::string& segment) {
  if (segment.size() < 16) return false;
  std::size_t others = 0, digits = 0, hex_letters = 0, alnum = 0, changes = 0;
  int last_class = -1;  // 0 digit, 1 upper case, 2 lower case
  for (const char c : segment) {
    const int char_class = IsDigit(c)             ? 0
                           : c >= 'A' && c <= 'Z' ? 1
                           : c >= 'a' && c <= 'z' ? 2
                                                  : -1;
    if (char_class < 0) {
      if (c != '-' && c != '_' && c != '.' && c != '~' && c != '+' && c != '=') return false;
      ++others;
      last_class = -1;
      continue;
    }
    ++alnum;
    if (char_class == 0)
      ++digits;
    else if (HexValue(c) >= 0)
      ++hex_letters;
    if (last_class >= 0 && last_class != char_class) ++changes;
    last_class = char_class;
  }
  if (others * 4 > segment.size()) return false;
  if (digits > 0 && digits + hex_letters == alnum) return true;
  return changes * 3 >= alnum;
}

}  // namespace drvn
