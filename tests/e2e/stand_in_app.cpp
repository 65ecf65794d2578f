// Takes the main application's place in the end-to-end tests: a windowless
// program that appends how it was started (raw command line, current
// directory) to the file named by kStandInLogVariable, in the format that
// ReadStandInLog parses, and exits with 0. Without the variable it does nothing.
#include <windows.h>

#include <string>

#include "tests/e2e/ui_automation.h"

namespace {

std::string Field(const char* tag, const std::string& bytes) {
  return std::string(tag) + ":" + std::to_string(bytes.size()) + ":" + bytes + "\n";
}

std::string CurrentDir() {
  char dir[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryA(sizeof(dir), dir);
  return n > 0 && n < sizeof(dir) ? std::string(dir, n) : std::string();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char log_path[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableA(e2e::kStandInLogVariable, log_path, sizeof(log_path));
  if (n == 0 || n >= sizeof(log_path)) return 0;

  const std::string record = Field("cmd", GetCommandLineA()) + Field("cwd", CurrentDir());
  HANDLE log = CreateFileA(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(log, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(log);
  return 0;
}
