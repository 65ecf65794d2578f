/*
 * Formats an error code as the tail of a record line: a linear search of one small table, with the
 * bare number as fallback.
 */
#include "common/failure_text.h"

#include "common/fixed_digits.h"

namespace drvn {
namespace {

struct KnownFailure {
  std::uint32_t code;
  const char* text;  // name and words
};

// Small on purpose: each entry is carried by both programs.
constexpr KnownFailure kKnown[] = {
    {2, "ERROR_FILE_NOT_FOUND (no such file)"},
    {3, "ERROR_PATH_NOT_FOUND (no such folder)"},
    {5, "ERROR_ACCESS_DENIED (access is denied)"},
    {32, "ERROR_SHARING_VIOLATION (the file is in use)"},
    {87, "ERROR_INVALID_PARAMETER"},
    {112, "ERROR_DISK_FULL (the disk is full)"},
    {193, "ERROR_BAD_EXE_FORMAT (no program for this Windows)"},
    {1155, "ERROR_NO_ASSOCIATION (no program for the file type)"},
    {1223, "ERROR_CANCELLED (the consent prompt was declined)"},
    {1260, "ERROR_ACCESS_DISABLED_BY_POLICY (a policy blocks the program)"},
    {kShellCode | 31, "SE_ERR_NOASSOC (no program for the file type)"},
};

}  // namespace

std::string FailureCause(std::uint32_t code) {
  std::string text;
  if (code == 0) return text;
  text = ": ";
  // The number is printed without bit 29, but the search below uses the whole code, so Win32 code
  // 31 does not get the shell's name for 31.
  AppendNumber(text, code & ~kShellCode);
  for (const KnownFailure& known : kKnown)
    if (known.code == code) return text.append(" ").append(known.text);
  // Tells kShellCode | 5, printed as 5, from Win32 error 5.
  if (code & kShellCode) text += " (the shell's code)";
  return text;
}

}  // namespace drvn
