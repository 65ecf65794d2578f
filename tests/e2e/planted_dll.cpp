// A DLL planted beside a program under the name of a system DLL (user32.dll,
// shell32.dll). Whenever a process loads it, it appends that process's path
// and a line feed to "planted.log" in its own folder, then refuses to load
// (DllMain fails), so that nothing of it ever runs in the program.
// clang-format off
#include <windows.h>
// clang-format on

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  constexpr wchar_t kLogName[] = L"planted.log";
  wchar_t log_path[MAX_PATH];
  DWORD length = GetModuleFileNameW(instance, log_path, MAX_PATH);
  while (length > 0 && log_path[length - 1] != L'\\') --length;
  if (length == 0 || length + sizeof(kLogName) / sizeof(wchar_t) > MAX_PATH) return FALSE;
  lstrcpyW(log_path + length, kLogName);

  char loader[MAX_PATH + 1];
  DWORD size = GetModuleFileNameA(nullptr, loader, MAX_PATH);
  loader[size++] = '\n';
  HANDLE log = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(log, loader, size, &written, nullptr);
    CloseHandle(log);
  }
  return FALSE;
}
