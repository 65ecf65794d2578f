// The diagnostic record's name for why a system call failed.
#pragma once

#include <cstdint>
#include <string>

namespace drvn {

// Bit 29 marks an application's own codes: no Win32 error code has it. A
// shell start's own result code n (ShellExecute's SE_ERR_ values, which are no
// Win32 codes) is reported as kShellCode | n.
inline constexpr std::uint32_t kShellCode = 0x20000000;

// Why a call failed, to follow what failed in the record: ": 1223
// ERROR_CANCELLED (the consent prompt was declined)", the code with its name
// and a few words for the common ones, the number alone for the rest; a
// shell's own code as its number and name, ": 31 SE_ERR_NOASSOC (...)".
// Empty for 0, no code known.
std::string FailureCause(std::uint32_t code);

}  // namespace drvn
