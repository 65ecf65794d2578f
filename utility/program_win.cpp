// DrvnUtility's entry: the single-instance guard, the window and its message loop.
#include <windows.h>
// Needs <windows.h> first.
#include <commctrl.h>

#include "common/diagnostics.h"
#include "common/recording_platform.h"
#include "common/startup_marks.h"
#include "common/version.h"
#include "common/win_handles.h"
#include "utility/main.h"
#include "utility/messages.h"
#include "utility/platform_utility_win.h"

namespace {

constexpr char kMutexName[] = "DrvnUtilityExe";
constexpr DWORD kMutexAllAccess = 0x1F0001;

// Builds the window (its constructor runs the start-up state check), shows it
// and runs the message loop until the window has been closed; then ends the
// process with exit code 0, the mutex released, without returning: the
// closed window is hidden, and the end of the process removes it with its
// controls faster than destroying them would (TMainWindow::Close). Every
// error ends here in an error box without owner, and the function returns.
void RunWindow(HINSTANCE instance, int show_command, HANDLE mutex) {
  drvn::UtilityPlatform platform;
  drvn::DiagnosticAccount account(platform, "DrvnUtility " DRVN_VERSION_TEXT(DRVN_UTILITY_VERSION));
  drvn::RecordingPlatform recorded(platform, account, drvn::kUtilityBoxes);
  try {
    // Tooltips are the only common control the window uses.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    DRVN_STARTUP_MARK(kStepCommonControls);
    drvn::TMainWindow window(recorded, instance);
    window.Show(show_command);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // Esc, Tab, Enter and the access keys, as in a dialog.
      if (window.Handle() && IsDialogMessageW(window.Handle(), &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    DRVN_STARTUP_MARK(kStepLoopEnded);
    ReleaseMutex(mutex);
    account.Add("end: window closed, exit code 0");
    drvn::KeepAccount(platform, account);
    DRVN_STARTUP_MARK(kStepExiting);
    ExitProcess(0);
  } catch (...) {
    // A window destroyed on the way out has posted WM_QUIT, which would end the
    // error box at once.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    drvn::ShowCurrentException(recorded, nullptr);
  }
  account.Add("end: exit code 0");
  drvn::KeepAccount(platform, account);
}

}  // namespace

// Exit code 1, with no window and no message, when another instance holds the
// mutex; otherwise 0 once the window has closed, or after an error box.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
  DRVN_STARTUP_MARK(kStepEntered);
  if (drvn::UniqueHandle other{OpenMutexA(kMutexAllAccess, FALSE, kMutexName)}) return 1;
  drvn::UniqueHandle mutex{CreateMutexA(nullptr, TRUE, kMutexName)};
  // Another instance created the mutex between the two calls: it runs, not we.
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  DRVN_STARTUP_MARK(kStepSingleInstance);

  RunWindow(instance, show_command, mutex.get());

  ReleaseMutex(mutex.get());
  return 0;
}
