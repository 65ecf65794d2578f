// The utility's one window: a fixed-size top-level window of class "TMainWindow"
// titled "DrvnUtility", whose controls show the state check and start the
// commands. Every control is a direct child of the window (the ones drawn inside
// a group box lie over it as its siblings), so GetDlgItem(window, id) finds each
// one and every button's WM_COMMAND goes to the window. The window exists,
// hidden, before its controls do; it is shown once they and the start-up state
// check are done.
//
// Control IDs, fixed for tests that drive the window from outside:
//   btnCancel       IDCANCEL (2)  btnStateRenew   106
//   btnEscStation   101           groupState      110
//   btnResetRock    102           labelState      111
//   btnDelReg       103           groupNotice     112
//   btnCompDelReg   104           labelNotice     113
//   btnHelp         105           labelVersion    114
#pragma once

#include <windows.h>

#include <string>

#include "common/platform.h"
#include "common/win_handles.h"
#include "utility/commands.h"

namespace drvn {

enum ControlId : int {
  kIdCancel = IDCANCEL,
  kIdEscStation = 101,
  kIdResetRock = 102,
  kIdDelReg = 103,
  kIdCompDelReg = 104,
  kIdHelp = 105,
  kIdStateRenew = 106,
  kIdGroupState = 110,
  kIdLabelState = 111,
  kIdGroupNotice = 112,
  kIdLabelNotice = 113,
  kIdLabelVersion = 114,
};

class TMainWindow;

namespace main_window_detail {
// One control at 96 DPI, relative to the window's client area. Controls drawn
// inside a group box are placed at the group's origin plus their offset.
struct ControlLayout {
  HWND TMainWindow::*field;
  int id;
  const wchar_t* class_name;
  DWORD style;
  int left, top, width, height;
  const char* caption;  // UTF-8
};

inline BOOL WINAPI DestroyOwnedWindow(HWND window) { return DestroyWindow(window); }
inline BOOL WINAPI DeleteFont(HFONT font) { return DeleteObject(font); }
inline BOOL WINAPI DestroyOwnedIcon(HICON icon) { return DestroyIcon(icon); }
}  // namespace main_window_detail

class TMainWindow {
 public:
  // Builds the hidden window with its controls, then runs the start-up state
  // check. Throws Error when the window cannot be created.
  TMainWindow(Platform& platform, HINSTANCE instance);
  // Destroys the window if it still exists.
  ~TMainWindow();
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  // Null once the window has been destroyed. Closing the window (Cancel, the
  // close box, a finished repair) only hides it and posts WM_QUIT.
  HWND Handle() const { return window_.get(); }

  // Shows the window, puts the focus on btnCancel and adds the tooltips.
  void Show(int show_command);

  // Lays the window's controls and their font out for dpi from the one
  // table, loads its icons at that DPI's sizes, and moves the window to frame
  // (screen coordinates): at start, and on a change of the monitor's scale
  // (WM_DPICHANGED).
  void ChangeDpi(int dpi, const RECT& frame);

  // Applies the portable state check to the captions and the four repair buttons.
  void CheckState(const std::string& suffix);

  void btnStateRenewClick();
  void btnEscStationClick();
  void btnResetRockClick();
  void btnDelRegClick();
  void btnCompDelRegClick();
  void btnCancelClick();
  void btnHelpClick();

  // The window menu's items for the diagnostic record: a check item that
  // switches it on and off, read anew at each opening of the menu, and one
  // that opens its folder; each says in a box when it fails. Their command IDs
  // are below the system's (0xF000) and multiples of 16, as WM_SYSCOMMAND
  // requires.
  static constexpr UINT kIdRecordSwitch = 0x0010;
  static constexpr UINT kIdRecordFolder = 0x0020;
  void RecordSwitchClick();
  void RecordFolderClick();

 private:
  using UniqueWindow = UniqueOwner<HWND, nullptr, main_window_detail::DestroyOwnedWindow>;
  using UniqueFont = UniqueOwner<HFONT, nullptr, main_window_detail::DeleteFont>;
  using UniqueIcon = UniqueOwner<HICON, nullptr, main_window_detail::DestroyOwnedIcon>;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void AddTooltips();
  // Adds the diagnostic record's items to the window menu, checked as the
  // switch stands.
  void AddRecordMenuItems();
  // Checks the switch item as the switch is stored now.
  void ShowRecordSwitch();
  // Runs the button's command unless one runs already; shows an error that
  // escapes it before the command counts as over.
  void OnCommand(int id);
  void RunCommand(int id);  // the button's click handler
  void Close();
  void CloseAfter(After after);
  WindowHandle Owner() const;

  static constexpr int kControlCount = 12;
  // Every control, in creation order (which is tab order).
  static const main_window_detail::ControlLayout kLayout[kControlCount];

  Platform& platform_;
  UniqueFont font_;  // these three outlive the window, which uses them
  UniqueIcon big_icon_;
  UniqueIcon small_icon_;
  UniqueWindow window_;           // released, not destroyed, once the system has destroyed it
  HWND focus_ = nullptr;          // the control to refocus when the window is activated again
  HWND tooltip_ = nullptr;        // owned by the window; null until the window is shown
  bool command_running_ = false;  // a command's click handler has not returned yet

  HWND btnCancel = nullptr;
  HWND btnDelReg = nullptr;
  HWND btnResetRock = nullptr;
  HWND btnEscStation = nullptr;
  HWND btnHelp = nullptr;
  HWND labelVersion = nullptr;
  HWND groupNotice = nullptr;
  HWND labelNotice = nullptr;
  HWND btnCompDelReg = nullptr;
  HWND groupState = nullptr;
  HWND labelState = nullptr;
  HWND btnStateRenew = nullptr;
};

// Shows the exception being handled in an error box titled "DrvnUtility": the
// UTF-8 text of a std::exception, an empty text for anything else; notes it
// for the diagnostic record first. Call only inside a catch block.
void ShowCurrentException(Platform& platform, HWND owner);

}  // namespace drvn
