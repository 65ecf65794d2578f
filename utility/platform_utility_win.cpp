#include "utility/platform_utility_win.h"

#include <windows.h>


namespace drvn {
namespace {

bool wait_in_progress = false;  // the utility has one thread

// Input, and what input would otherwise start: a click, a key, a command, a close.
bool IsDropped(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_COMMAND ||
         message == WM_SYSCOMMAND || message == WM_CLOSE;
}

// Dispatches what is queued, dropping input. A quit message is posted again
// for the message loop, after the wait.
void DispatchAllButInput(bool& quit, WPARAM& quit_code) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      quit_code = message.wParam;
    } else if (!IsDropped(message.message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// Waits at most timeout_ms for the object (none: just the time), keeping the
// window alive; a MsgWaitForMultipleObjects result.
DWORD WaitKeepingWindowAlive(HANDLE object, DWORD timeout_ms) {
  const ULONGLONG start = GetTickCount64();
  wait_in_progress = true;
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
  bool quit = false;
  WPARAM quit_code = 0;
  const DWORD count = object ? 1 : 0;
  DWORD result;
  for (;;) {
    const ULONGLONG elapsed = GetTickCount64() - start;
    const DWORD remaining = elapsed >= timeout_ms ? 0 : static_cast<DWORD>(timeout_ms - elapsed);
    result = MsgWaitForMultipleObjects(count, &object, FALSE, remaining, QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + count) break;  // the object, abandoned, time-out or failure
    DispatchAllButInput(quit, quit_code);
  }
  wait_in_progress = false;
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return result;
}

}  // namespace

bool LockWaitInProgress() { return wait_in_progress; }

DWORD UtilityPlatform::WaitOnLock(HANDLE mutex, DWORD timeout_ms) {
  return WaitKeepingWindowAlive(mutex, timeout_ms);
}

void UtilityPlatform::Sleep(unsigned milliseconds) {
  WaitKeepingWindowAlive(nullptr, milliseconds);
}

}  // namespace drvn
