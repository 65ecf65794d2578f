// Floor of the controller's handover path: what any program must do for it,
// with plain Win32 calls and nothing but kernel32, advapi32 and user32 (and
// the C run-time) imported. Takes the controllers' named mutex, reads
// rockdata, writes the three request values from its arguments (execution
// number, URL with "/" as "\", the file name of the cache path), lets the
// resident instance come to the front and writes rockdata "1", then polls
// rockdata as often as the controller does until the resident instance has
// taken the request up and processed it. No checks, no messages.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "bench/floor_wait.h"

namespace {

constexpr char kNode[] = "Software\\JavaSoft\\Prefs\\drvn";

void Write(HKEY key, const char* name, const char* text) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(std::strlen(text) + 1));
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc != 4) return 1;
  HANDLE lock = CreateMutexA(nullptr, FALSE, "Local\\DrvnControllerLaunchRequestHandover");
  if (!lock || WaitForSingleObject(lock, 8000) != WAIT_OBJECT_0) return 1;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kNode, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return 1;
  }
  char state[16] = {};
  DWORD size = sizeof(state) - 1;
  RegQueryValueExA(key, "rockdata", nullptr, nullptr, reinterpret_cast<BYTE*>(state), &size);

  char* url = __argv[2];
  for (char* c = url; *c; ++c)
    if (*c == '/') *c = '\\';
  const char* cache = __argv[3];
  for (const char* c = cache; *c; ++c)
    if (*c == '\\' || *c == ':') cache = c + 1;
  Write(key, "execno", __argv[1]);
  Write(key, "paramurl", url);
  Write(key, "localcachename", cache);
  AllowSetForegroundWindow(ASFW_ANY);
  Write(key, "rockdata", "1");
  WaitWhilePending(key, 5000, 20);
  WaitWhileProcessing(key, 20);
  RegCloseKey(key);
  ReleaseMutex(lock);
  CloseHandle(lock);
  return 0;
}
