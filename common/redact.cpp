#include "common/redact.h"

#include <cstddef>

namespace drvn {
namespace {

// Texts here are appended piece by piece: a literal + a temporary string
// trips a false -Wrestrict of GCC 12 at -O3.
std::string Length(std::size_t length) {
  std::string text = "[";
  return text.append(std::to_string(length)).append(" chars]");
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringAsciiCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

// Where the authority ends: at the first separator after the scheme's slashes.
std::size_t AuthorityEnd(const std::string& url, std::size_t from) {
  const std::size_t end = url.find_first_of("/\\?#", from);
  return end == std::string::npos ? url.size() : end;
}

}  // namespace

std::string RedactUrl(const std::string& url) {
  const std::size_t hash = url.find('#');
  const std::size_t query = url.find('?');
  const bool has_query = query != std::string::npos && query < hash;
  std::string head = url.substr(0, has_query ? query : hash);

  // "scheme:" then two slashes (either way round) before the authority.
  const std::size_t colon = head.find(':');
  if (colon != std::string::npos && head.size() >= colon + 3 &&
      (head[colon + 1] == '/' || head[colon + 1] == '\\') &&
      (head[colon + 2] == '/' || head[colon + 2] == '\\')) {
    const std::size_t from = colon + 3;
    const std::size_t end = AuthorityEnd(head, from);
    const std::size_t at = head.rfind('@', end);
    if (at != std::string::npos && at >= from && at < end)
      head.replace(from, at - from, Length(at - from));
  }

  std::string out = head;
  if (has_query) {
    const std::size_t query_end = hash == std::string::npos ? url.size() : hash;
    out.append("?").append(Length(query_end - query - 1));
  }
  if (hash != std::string::npos) out.append("#").append(Length(url.size() - hash - 1));
  return out;
}

std::string RedactPath(const std::string& path, const std::string& profile) {
  if (profile.empty() || !StartsWithIgnoringAsciiCase(path, profile)) return path;
  if (path.size() > profile.size() && path[profile.size()] != '\\' && path[profile.size()] != '/')
    return path;  // "C:\Users\taro2" is not under "C:\Users\taro"
  return "%USERPROFILE%" + path.substr(profile.size());
}

std::string RedactParameter(const std::string& text, const std::string& profile) {
  const bool url = text.find("://") != std::string::npos || text.find(":\\\\") != std::string::npos;
  return url ? RedactUrl(text) : RedactPath(text, profile);
}

}  // namespace drvn
