// Floor of the controller's start path: reads rockdata and starts
// Dravenel.exe of the current directory through the shell, passing the
// command-line tail on, with plain Win32 calls and nothing but kernel32,
// advapi32 and shell32 (and the C run-time) imported.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_tail, int) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\JavaSoft\\Prefs\\drvn", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return 1;
  }
  char state[16] = {};
  DWORD size = sizeof(state) - 1;
  RegQueryValueExA(key, "rockdata", nullptr, nullptr, reinterpret_cast<BYTE*>(state), &size);
  RegCloseKey(key);

  char dir[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, dir);
  if (length == 0 || length >= MAX_PATH) return 1;
  const std::string program = std::string(dir, length) + "\\Dravenel.exe";
  ShellExecuteA(nullptr, "open", program.c_str(), command_tail, nullptr, SW_SHOWNORMAL);
  return 0;
}
