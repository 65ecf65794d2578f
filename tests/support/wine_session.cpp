// Keeps the Wine session of a test run up. Without a running program of the
// prefix, every test program boots the session anew (services.exe, plugplay,
// svchost, winedevice, and the desktop for its first window). Under QEMU
// emulation such a boot takes seconds and now and then crashes one of Wine's
// own processes, after which the test's first CreateWindowEx may fail with
// 1400.
//
// Prints "ready" on standard output once a top-level window could be created
// (the desktop works) and its own message-only window exists; then waits
// until it is ended (wineserver -k). Exit code 1: no window could be created.
// A message-only window is not seen by EnumWindows, so no test finds it.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"DrvnWineSession";
  if (!RegisterClassW(&window_class)) return 1;

  HWND probe = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                               nullptr, instance, nullptr);
  if (!probe) return 1;
  DestroyWindow(probe);
  if (!CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                       instance, nullptr)) {
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
