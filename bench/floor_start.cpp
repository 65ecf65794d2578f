// Floor of the controller's start path: what any program must do for it, with
// plain Win32 calls and nothing but kernel32, advapi32 and shell32 (and the C
// run-time) imported. Takes the controllers' named mutex, reads rockdata,
// starts Dravenel.exe of the current directory through the shell, passing the
// command-line tail on, then polls rockdata as often as the controller does
// until the started application has answered and processed its request
// (floor_wait.h). No checks, no messages.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "bench/floor_wait.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_tail, int) {
  HANDLE lock = CreateMutexA(nullptr, FALSE, "Local\\DrvnControllerLaunchRequestHandover");
  if (!lock || WaitForSingleObject(lock, 8000) != WAIT_OBJECT_0) return 1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\JavaSoft\\Prefs\\drvn", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return 1;
  }
  char state[16] = {};
  DWORD size = sizeof(state) - 1;
  RegQueryValueExA(key, "rockdata", nullptr, nullptr, reinterpret_cast<BYTE*>(state), &size);

  char dir[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, dir);
  if (length == 0 || length >= MAX_PATH) return 1;
  const std::string program = std::string(dir, length) + "\\Dravenel.exe";
  if (reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", program.c_str(), command_tail,
                                              nullptr, SW_SHOWNORMAL)) > 32) {
    WaitWhilePending(key, 60000, 50);
    WaitWhileProcessing(key, 50);
  }
  RegCloseKey(key);
  ReleaseMutex(lock);
  CloseHandle(lock);
  return 0;
}
