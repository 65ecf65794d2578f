// Imports user32 and shell32 the ordinary way (through its import table) and
// calls neither: run from a folder with planted copies of those DLLs, it shows
// that the test's set-up would catch a program that loads them.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_tail, int) {
  if (command_tail == nullptr) {
    ShellExecuteA(nullptr, "open", "", nullptr, nullptr, SW_SHOWNORMAL);
    MessageBoxA(nullptr, "", "", MB_OK);
  }
  return 0;
}
