// Diagnostic baseline: the empty program plus imports of the system DLLs that
// the controller imports (advapi32, shell32, user32). Nothing is called: the
// branch is never taken, so the figure is what loading those DLLs costs.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_tail, int) {
  if (command_tail == nullptr) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &key);
    ShellExecuteA(nullptr, "open", "", nullptr, nullptr, SW_SHOWNORMAL);
    MessageBoxA(nullptr, "", "", MB_OK);
  }
  return 0;
}
