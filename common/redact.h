// What the diagnostic record may show of the user's texts: nothing that can
// carry a secret or the user's name.
#pragma once

#include <string>

namespace drvn {

// A URL without what may carry a session token or a password: its query
// (after "?") and its fragment (after "#") are replaced by their lengths, and
// so is a user name and password before "@" in its authority. Works on the
// stored form too, whose "/" are "\".
//   "https://a.example/p?sid=1#x" -> "https://a.example/p?[5 chars]#[1 chars]"
std::string RedactUrl(const std::string& url);

// A path under the user's profile folder as "%USERPROFILE%\rest"; any other
// path as it is. The profile is matched without regard to ASCII case, and only
// as a whole folder name; an empty profile matches nothing.
std::string RedactPath(const std::string& path, const std::string& profile);

// One parameter of the command line: a URL (it holds "://" or ":\\") is
// redacted as a URL, anything else as a path.
std::string RedactParameter(const std::string& text, const std::string& profile);

}  // namespace drvn
