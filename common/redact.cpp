#include "common/redact.h"

#include <cstddef>

#include "common/diagnostic_account.h"

namespace drvn {
namespace {

constexpr std::size_t kNone = std::string::npos;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAscii(const std::string& text, std::size_t at, const char* word) {
  for (std::size_t i = 0; word[i] != '\0'; ++i)
    if (at + i >= text.size() || LowerAscii(text[at + i]) != LowerAscii(word[i])) return false;
  return true;
}

// The text with every "/" a "\": the same length, so that a place in it is
// the same place in the text as written.
std::string BackslashView(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// The scheme's length with its ":" ("https:" 6), or kNone: a letter, then
// letters, digits, "+", "-" or ".", then ":".
std::size_t SchemeEnd(const std::string& url) {
  if (url.empty() || !IsAsciiLetter(url[0])) return kNone;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i + 1;
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return kNone;
  }
  return kNone;
}

// The schemes whose authority a browser finds even without slashes after
// the ":" ("https:u:p@h").
bool IsSpecialScheme(const std::string& scheme) {
  for (const char* special : {"http:", "https:", "ftp:", "ws:", "wss:", "file:"})
    if (scheme.size() == std::char_traits<char>::length(special) && SameAscii(scheme, 0, special))
      return true;
  return false;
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

}  // namespace

// A path as Windows resolves it: view is the text with every "/" a "\".
// names hold where each name below the root stands in the text.
struct Redactor::Parsed {
  std::string root;  // "c:" (the drive in lower case), "\\" (a share), "\" or ""
  struct Name {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Name> names;
};

std::string LengthShown(std::size_t length) {
  // Appended piece by piece: a literal + a temporary string trips a false
  // -Wrestrict of GCC 12 at -O3.
  std::string text = "[";
  return text.append(std::to_string(length)).append(" chars]");
}

bool LooksLikeToken(const std::string& segment) {
  if (segment.size() < 16) return false;
  std::size_t others = 0, digits = 0, hex_letters = 0, alnum = 0, changes = 0;
  int last_class = -1;  // 0 digit, 1 upper case, 2 lower case
  for (const char c : segment) {
    int char_class = -1;
    if (IsDigit(c)) {
      char_class = 0;
      ++digits;
    } else if (c >= 'A' && c <= 'Z') {
      char_class = 1;
    } else if (c >= 'a' && c <= 'z') {
      char_class = 2;
    } else if (c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '=') {
      ++others;
    } else {
      return false;
    }
    if (char_class < 0) {
      last_class = -1;
      continue;
    }
    ++alnum;
    if (char_class > 0 && HexValue(c) >= 0) ++hex_letters;
    if (last_class >= 0 && last_class != char_class) ++changes;
    last_class = char_class;
  }
  if (others * 4 > segment.size()) return false;
  if (digits > 0 && digits + hex_letters == alnum) return true;
  return changes * 3 >= alnum;
}

Redactor::Redactor(Platform& platform) : platform_(platform) {
  computer_names_ = {"localhost", "127.0.0.1", "::1", platform.ComputerName()};
  const std::string profile = platform.UserProfileDir();
  if (!profile.empty()) {
    const std::string short_profile = platform.ShortPath(profile);
    std::vector<std::string> forms{profile};
    for (const std::string& form :
         {short_profile, platform.ThroughAnsi(profile),
          short_profile.empty() ? std::string() : platform.ThroughAnsi(short_profile)}) {
      bool known = form.empty();
      for (const std::string& other : forms) known = known || form == other;
      if (!known) forms.push_back(form);
    }
    for (const std::string& form : forms) {
      const std::string view = BackslashView(form);
      const Parsed parsed = Parse(view);
      // A form with another number of names would pair names wrongly.
      if (parsed.names.empty() ||
          (!profile_names_.empty() && parsed.names.size() != profile_names_.size()))
        continue;
      profile_names_.resize(parsed.names.size());
      profile_roots_.push_back(parsed.root);
      for (std::size_t i = 0; i < parsed.names.size(); ++i)
        profile_names_[i].push_back(
            form.substr(parsed.names[i].begin, parsed.names[i].end - parsed.names[i].begin));
    }
  }
}

// The trailing dots and blanks of a name are not part of it for Windows.
bool Redactor::SameName(std::string a, std::string b) const {
  for (std::string* name : {&a, &b})
    while (name->size() > 1 && (name->back() == '.' || name->back() == ' ')) name->pop_back();
  return platform_.SameTextIgnoringCase(a, b);
}

bool Redactor::IsProfileName(const std::string& segment) const {
  if (profile_names_.empty() || segment.empty() || segment == "." || segment == "..") return false;
  for (const std::string& form : profile_names_.back())
    if (SameName(segment, form)) return true;
  return false;
}

bool Redactor::IsThisComputer(const std::string& host) const {
  for (const std::string& name : computer_names_)
    if (!name.empty() && platform_.SameTextIgnoringCase(host, name)) return true;
  return false;
}

Redactor::Parsed Redactor::Parse(const std::string& view) const {
  Parsed parsed;
  std::size_t at = 0;
  bool share = false;
  if (SameAscii(view, 0, "\\\\?\\") || SameAscii(view, 0, "\\\\.\\") ||
      SameAscii(view, 0, "\\??\\")) {
    at = 4;
    if (SameAscii(view, at, "UNC\\")) {
      at += 4;
      share = true;
    }
  } else if (SameAscii(view, 0, "\\\\")) {
    at = 2;
    share = true;
  }
  // The names as written, separators folded.
  std::vector<Parsed::Name> names;
  for (std::size_t i = at; i < view.size();) {
    if (view[i] == '\\') {
      ++i;
      continue;
    }
    const std::size_t end = view.find('\\', i);
    names.push_back({i, end == kNone ? view.size() : end});
    i = names.back().end;
  }
  const auto text_of = [&](std::size_t i) {
    return view.substr(names[i].begin, names[i].end - names[i].begin);
  };
  std::size_t first = 0;  // the first name below the root
  if (share) {
    parsed.root = "\\\\";
    // The server and the share are names that ".." never goes above.
    if (names.size() >= 2 && IsThisComputer(text_of(0))) {
      const std::string drive = text_of(1);
      if (drive.size() == 2 && IsAsciiLetter(drive[0]) && drive[1] == '$') {
        parsed.root = {LowerAscii(drive[0]), ':'};
        first = 2;
      }
    }
    if (first == 0) {
      const std::size_t kept = names.size() < 2 ? names.size() : 2;
      parsed.names.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(kept));
      first = kept;
    }
  } else if (!names.empty() && names[0].begin == at && names[0].end == at + 2 &&
             IsAsciiLetter(view[at]) && view[at + 1] == ':') {
    parsed.root = {LowerAscii(view[at]), ':'};
    first = 1;
  } else if (at < view.size() && view[at] == '\\') {
    parsed.root = "\\";
  }
  const std::size_t floor = parsed.names.size();
  for (std::size_t i = first; i < names.size(); ++i) {
    const std::string name = text_of(i);
    if (name == ".") continue;
    if (name == "..") {
      if (parsed.names.size() > floor) parsed.names.pop_back();
      continue;
    }
    parsed.names.push_back(names[i]);
  }
  return parsed;
}

std::string Redactor::WithoutProfileName(const std::string& text) const {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (IsSeparator(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string segment = text.substr(i, end - i);
    out += IsProfileName(segment) ? "%USERNAME%" : segment;
    i = end;
  }
  return out;
}

std::string Redactor::Path(const std::string& path) const {
  if (profile_names_.empty()) return path;
  const std::string view = BackslashView(path);
  const Parsed parsed = Parse(view);
  const std::size_t depth = profile_names_.size();
  bool in_profile = parsed.names.size() >= depth;
  if (in_profile) {
    in_profile = false;
    for (const std::string& root : profile_roots_)
      in_profile = in_profile || SameName(parsed.root, root);
  }
  for (std::size_t i = 0; in_profile && i < depth; ++i) {
    const std::string name =
        path.substr(parsed.names[i].begin, parsed.names[i].end - parsed.names[i].begin);
    bool same = false;
    for (const std::string& form : profile_names_[i]) same = same || SameName(name, form);
    in_profile = same;
  }
  if (!in_profile) return WithoutProfileName(path);
  return "%USERPROFILE%" + WithoutProfileName(path.substr(parsed.names[depth - 1].end));
}

// Segment by segment, separators as written.
std::string Redactor::UrlPath(const std::string& path) const {
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    if (IsSeparator(path[i])) {
      out += path[i++];
      continue;
    }
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::size_t semicolon = path.find(';', i);
    const std::size_t name_end = semicolon < end ? semicolon : end;
    const std::string name = path.substr(i, name_end - i);
    if (IsProfileName(PercentDecoded(name)))
      out += "%USERNAME%";
    else if (LooksLikeToken(name))
      out += LengthShown(name.size());
    else
      out += name;
    if (name_end < end) out.append(";").append(LengthShown(end - name_end - 1));
    i = end;
  }
  return out;
}

std::string Redactor::Url(const std::string& url) const {
  const std::size_t hash = url.find('#');
  const std::size_t query = url.find('?');
  const bool has_query = query != kNone && query < hash;
  const std::string head = url.substr(0, has_query ? query : hash);

  std::string out;
  if (head.size() >= 2 && IsAsciiLetter(head[0]) && head[1] == ':' &&
      (head.size() == 2 || IsSeparator(head[2]))) {
    out = Path(head);
  } else {
    std::size_t at = SchemeEnd(head);
    if (at != kNone && !(at < head.size() && IsSeparator(head[at])) &&
        !IsSpecialScheme(head.substr(0, at)))
      at = kNone;  // "u:p@h": a user name, not a scheme
    if (at == kNone) at = 0;
    while (at < head.size() && IsSeparator(head[at])) ++at;
    out = head.substr(0, at);
    std::size_t authority_end = at;
    while (authority_end < head.size() && !IsSeparator(head[authority_end])) ++authority_end;
    const std::size_t user_end = head.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    std::size_t host = at;
    if (user_end != kNone && user_end >= at && user_end < authority_end) {
      out.append(LengthShown(user_end - at)).append("@");
      host = user_end + 1;
    }
    const std::size_t semicolon = head.find(';', host);
    const std::size_t host_end = semicolon < authority_end ? semicolon : authority_end;
    const std::string host_name = head.substr(host, host_end - host);
    const std::string bare_host = host_name.substr(0, host_name.rfind(':'));
    out += IsProfileName(bare_host) ? "%USERNAME%" + host_name.substr(bare_host.size()) : host_name;
    if (host_end < authority_end) out.append(";").append(LengthShown(authority_end - host_end - 1));
    out += UrlPath(head.substr(authority_end));
  }

  if (has_query) {
    const std::size_t query_end = hash == kNone ? url.size() : hash;
    out.append("?").append(LengthShown(query_end - query - 1));
  }
  if (hash != kNone) out.append("#").append(LengthShown(url.size() - hash - 1));
  return out;
}

std::string Redactor::Arguments(const std::vector<std::string>& args) const {
  if (args.size() == 3 && (args[0] == "1" || args[0] == "2" || args[0] == "3"))
    return "3 args: " + Quoted(args[0]) + ", " + Quoted(Url(args[1])) + ", " +
           Quoted(Path(args[2]));
  std::string out = "[";
  out.append(std::to_string(args.size())).append(" args");
  for (std::size_t i = 0; i < args.size(); ++i)
    out.append(i == 0 ? ": " : ", ").append(std::to_string(args[i].size()));
  return out.append(args.empty() ? "]" : " chars]");
}

}  // namespace drvn
