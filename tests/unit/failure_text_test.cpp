// The diagnostic record's names for why a system call failed.
#include "common/failure_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace drvn {
namespace {

struct FailureCase {
  std::uint32_t code;
  const char* cause;
};

// The common codes by name and meaning, the rest by number; a shell's own
// code never reads as the Win32 code of the same number.
TEST(FailureCauseTest, CommonCodesAreNamedAndTheRestNumbered) {
  const FailureCase cases[] = {
      {0, ""},
      {2, ": 2 ERROR_FILE_NOT_FOUND (no such file)"},
      {3, ": 3 ERROR_PATH_NOT_FOUND (no such folder)"},
      {5, ": 5 ERROR_ACCESS_DENIED (access is denied)"},
      {32, ": 32 ERROR_SHARING_VIOLATION (the file is in use)"},
      {87, ": 87 ERROR_INVALID_PARAMETER"},
      {112, ": 112 ERROR_DISK_FULL (the disk is full)"},
      {193, ": 193 ERROR_BAD_EXE_FORMAT (no program for this Windows)"},
      {1155, ": 1155 ERROR_NO_ASSOCIATION (no program for the file type)"},
      {1223, ": 1223 ERROR_CANCELLED (the consent prompt was declined)"},
      {1260, ": 1260 ERROR_ACCESS_DISABLED_BY_POLICY (a policy blocks the program)"},
      {kShellCode | 31, ": 31 SE_ERR_NOASSOC (no program for the file type)"},
      {31, ": 31"},
      {kShellCode | 27, ": 27 (the shell's code)"},
      {1018, ": 1018"},
      {4294967295u & ~kShellCode, ": 3758096383"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(FailureCause(c.code), c.cause) << c.code;
}

}  // namespace
}  // namespace drvn
