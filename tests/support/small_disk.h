// The small file system on which the tests stage a full disk: scripts/test.sh
// mounts one (a tmpfs of 256 KB) and names it as a DOS path in
// DRVN_E2E_SMALL_DISK. Windows only.
#pragma once

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

namespace drvn::test {

// The small file system's path; nothing, and a line saying that the caller
// checks nothing, when none is named. Callers return rather than GTEST_SKIP:
// under Wine the test after a skipped one crashes.
inline std::optional<std::string> SmallDisk() {
  char small[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("DRVN_E2E_SMALL_DISK", small, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    std::printf("not run: DRVN_E2E_SMALL_DISK names no small file system\n");
    return std::nullopt;
  }
  return std::string(small, n);
}

// Fills the disk with the file filler, then frees 4 KB of it: less than any
// copy needs. False when the disk could not be filled.
inline bool FillDiskBut4K(const std::string& filler) {
  HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string chunk(4096, 'f');
  DWORD written = 0;
  LONG size = 0;
  while (WriteFile(file, chunk.data(), 4096, &written, nullptr) && written == 4096) size += 4096;
  SetFilePointer(file, size - 4096, nullptr, FILE_BEGIN);
  const bool freed = size > 4096 && SetEndOfFile(file);
  CloseHandle(file);
  return freed;
}

}  // namespace drvn::test
