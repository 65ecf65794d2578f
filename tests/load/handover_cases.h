// Varied launch requests for the resident instance: the controller's
// command-line tail and what the resident must receive for it.
#pragma once

#include <string>

#include "tests/load/resident_log.h"

namespace load {

struct HandoverCase {
  std::string kind;       // what the case stresses, for messages
  std::string tail;       // the controller's command-line tail, code page 932 bytes
  TakenRequest expected;  // execno, URL as given, file-name part of the cache path
};

// Case number n (any n >= 0). Consecutive numbers cycle through blanks inside
// quoted arguments, code page 932 text (including characters whose second
// byte is 0x5C), URLs of about 2000 bytes, URLs with many "/", cache paths with
// folders, quoted stretches inside arguments, and tabs and empty quote pairs
// between arguments. Every URL holds n, so no two requests are alike, and no
// URL holds a "\" (the resident would read it back as "/").
HandoverCase VariedHandover(int n);

// The file-name part of a path: the text after the last "\" or ":" that is not
// the second byte of a code page 932 double-byte character.
std::string FileNamePart(const std::string& path);

}  // namespace load
