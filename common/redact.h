// What the diagnostic record may show of the user's texts: nothing that can
// carry a secret or the user's name.
#pragma once

#include <string>
#include <vector>

#include "common/platform.h"

namespace drvn {

// The user's traces that the record takes out of what it shows: the profile
// folder and its own name, in every form that a text may carry them, and the
// names by which this computer reaches its own drives. All texts here are
// UTF-8.
class Redactor {
 public:
  // Asks platform, once, for the profile folder, its short (8.3) form, each
  // also as the ANSI code page carries it, and this computer's name. platform
  // must outlive the redactor: its SameTextIgnoringCase compares every name.
  explicit Redactor(Platform& platform);

  // A path as the record shows it. It is compared as Windows resolves it:
  // "/" as "\", a run of separators as one, "." and ".." resolved, the
  // prefixes "\\?\", "\\.\", "\??\" and "\\?\UNC\" dropped, an administrative
  // share of this computer ("\\localhost\C$", "\\127.0.0.1\C$",
  // "\\<its name>\C$") as its drive, names without regard to case (Unicode)
  // or to trailing dots and blanks. A path in the profile folder, or the
  // folder itself, becomes "%USERPROFILE%" followed by the rest as written.
  // Then every segment left that is the profile folder's own name becomes
  // "%USERNAME%". Everything else stays as written.
  //   "C:/Users/Taro/x.dat" -> "%USERPROFILE%/x.dat"
  //   "D:\backup\taro\x"    -> "D:\backup\%USERNAME%\x"
  std::string Path(const std::string& path) const;

  // A URL as the record shows it. The scheme and the host (with its port)
  // stay, unless the host is the profile folder's name; a user name and password, in any form a
  // browser takes (after the scheme any run of "/" and "\"; without a scheme whatever stands before
  // an
  // "@" ahead of the first "/" or "\"), become their length; the path stays
  // segment by segment, each cut at ";" with its parameters as their length,
  // a segment that looks like a token as its length, and one that is the
  // profile folder's name (also %-encoded) as "%USERNAME%"; the query (after
  // "?") and the fragment (after "#") become their lengths. Works on the
  // stored form too, whose "/" are "\". A drive path ("C:\...") is shown as a
  // path.
  //   "https://u:p@h/a;jsessionid=1/b?sid=1#x"
  //     -> "https://[3 chars]@h/a;[12 chars]/b?[5 chars]#[1 chars]"
  std::string Url(const std::string& url) const;

 private:
  struct Resolved;
  void AddProfileForm(const std::string& form);
  Resolved Resolve(const std::string& path) const;
  bool SameName(std::string a, std::string b) const;
  bool IsProfileName(const std::string& segment) const;
  std::string WithoutProfileName(const std::string& text) const;

  Platform& platform_;
  std::string computer_;               // this computer's name; empty when unknown
  std::vector<std::string> profiles_;  // the profile folder in each of its forms
  std::vector<std::string> names_;     // its own name in each of them
};

// "[12 chars]".
std::string LengthShown(std::size_t length);

// True when a segment of a URL looks like a token rather than a word: at
// least 16 characters, letters and digits with at most a quarter of
// "-_.~+=", and either hex digits with at least one decimal digit (hashes,
// UUIDs, numbers) or a change between upper case, lower case and digits at
// every third character or more (base64, random letters).
bool LooksLikeToken(const std::string& segment);

}  // namespace drvn
