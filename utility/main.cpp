#include "utility/main.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/diagnostics.h"
#include "common/platform_win.h"
#include "common/startup_marks.h"
#include "utility/messages.h"
#include "utility/platform_utility_win.h"
#include "utility/state.h"

namespace drvn {

namespace {

constexpr wchar_t kClassName[] = L"TMainWindow";
constexpr int kIconId = 1;
constexpr int kDesignDpi = 96;
constexpr int kClientWidth = 309;
constexpr int kClientHeight = 332;
constexpr int kFontHeight = -11;
// Single fixed border with the system menu and close box only. No
// WS_CLIPCHILDREN: a group box paints only its frame, the window its inside.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU;
constexpr DWORD kWindowExStyle = 0;

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kGroup = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD kWrappedLabel = WS_CHILD | WS_VISIBLE | SS_LEFT;  // SS_LEFT wraps words
constexpr DWORD kCentredLabel = WS_CHILD | WS_VISIBLE | SS_CENTER;

// The buttons that show a tooltip, and its text (UTF-8).
struct Tooltip {
  int id;
  const char* text;
};
constexpr Tooltip kTooltips[] = {
    {kIdStateRenew, "[ Dravenel ] の動作状況を再チェックして更新します！"},
    {kIdEscStation, "[ Dravenel ] の常駐を解除して、終了します！"},
    {kIdResetRock, "[ Dravenel ] の起動用制御データをリセットします！"},
    {kIdDelReg, "[ Dravenel ] が使用しているレジストリデータをすべて削除します！"},
    {kIdCompDelReg, "[ Dravenel ] が使用しているレジストリデータを強制的にすべて削除します！"},
};

constexpr int kStateLeft = 16, kStateTop = 11;
constexpr int kNoticeLeft = 16, kNoticeTop = 90;

// Scales a position or size designed at 96 DPI; edges are scaled, not extents,
// so that neighbouring controls keep meeting where they met.
int Scale(int value, int dpi) { return MulDiv(value, dpi, kDesignDpi); }

RECT ControlRect(const main_window_detail::ControlLayout& control, int dpi) {
  return RECT{Scale(control.left, dpi), Scale(control.top, dpi),
              Scale(control.left + control.width, dpi), Scale(control.top + control.height, dpi)};
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}

// The program's icon at the size of size_metric for dpi; the system's sizes
// are those of the screen's DPI.
HICON LoadAppIcon(HINSTANCE instance, int size_metric, int dpi) {
  const int size = MulDiv(GetSystemMetrics(size_metric), dpi, ScreenDpi());
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// A user32 function that older systems lack (Windows 10 1607 added these);
// null where it is missing.
FARPROC NewerUser32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? GetProcAddress(user32, name) : nullptr;
}

// The DPI of the monitor the window is on (per-monitor awareness); where the
// system cannot tell, the screen's.
int WindowDpi(HWND window) {
  const auto get_dpi = reinterpret_cast<UINT(WINAPI*)(HWND)>(
      reinterpret_cast<void*>(NewerUser32("GetDpiForWindow")));
  const int dpi = get_dpi ? static_cast<int>(get_dpi(window)) : 0;
  return dpi > 0 ? dpi : ScreenDpi();
}

// The window's outer size for the client area at dpi, with the frame of that DPI.
SIZE FrameSize(int dpi) {
  RECT frame{0, 0, Scale(kClientWidth, dpi), Scale(kClientHeight, dpi)};
  const auto adjust_for_dpi = reinterpret_cast<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>(
      reinterpret_cast<void*>(NewerUser32("AdjustWindowRectExForDpi")));
  if (!adjust_for_dpi || !adjust_for_dpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dpi)) {
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  }
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

HFONT NewFont(int dpi) {
  return CreateFontW(Scale(kFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
}

void SetText(HWND window, const std::string& utf8) { SetWindowTextW(window, Widen(utf8).c_str()); }

// Registers two tools for the button: one on the button itself, and one on
// the parent's area of the button, which is what receives the mouse while the
// button is disabled, so that the tooltip shows in both states.
void AddTooltip(HWND tooltip, HWND parent, HWND button, const RECT& rect, const char* text) {
  std::wstring wide = Widen(text);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = parent;
  tool.uId = reinterpret_cast<UINT_PTR>(button);
  tool.lpszText = wide.data();
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

  tool.uFlags = TTF_SUBCLASS;
  tool.uId = static_cast<UINT_PTR>(GetDlgCtrlID(button));
  tool.rect = rect;
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace

// Creation order is tab order: the dialog manager walks siblings in Z-order.
// Each group box comes after the controls drawn over it, so that it lies
// beneath them. Tab order: btnCancel, btnEscStation, btnResetRock,
// btnDelReg, btnCompDelReg, btnHelp, btnStateRenew.
const main_window_detail::ControlLayout TMainWindow::kLayout[kControlCount] = {
    {&TMainWindow::btnCancel, kIdCancel, L"BUTTON", kButton, 16, 291, 132, 25, "キャンセル"},
    {&TMainWindow::btnEscStation, kIdEscStation, L"BUTTON", kButton, 161, 95, 132, 25,
     "常駐の強制解除(&E)"},
    {&TMainWindow::btnResetRock, kIdResetRock, L"BUTTON", kButton, 161, 136, 132, 25,
     "制御用データのリセット(&R)"},
    {&TMainWindow::btnDelReg, kIdDelReg, L"BUTTON", kButton, 161, 177, 132, 25,
     "設定データの削除(&D)"},
    {&TMainWindow::btnCompDelReg, kIdCompDelReg, L"BUTTON", kButton, 161, 218, 132, 25,
     "設定データの強制削除"},
    {&TMainWindow::btnHelp, kIdHelp, L"BUTTON", kButton, 161, 291, 132, 25, "ヘルプ(&H)"},
    {&TMainWindow::labelState, kIdLabelState, L"STATIC", kWrappedLabel, kStateLeft + 15,
     kStateTop + 25, 184, 25, kStateUnknown},
    {&TMainWindow::btnStateRenew, kIdStateRenew, L"BUTTON", kButton, kStateLeft + 214,
     kStateTop + 26, 48, 25, "更新(&N)"},
    {&TMainWindow::groupState, kIdGroupState, L"BUTTON", kGroup, kStateLeft, kStateTop, 277, 68,
     "[ Dravenel ] の動作状況"},
    {&TMainWindow::labelNotice, kIdLabelNotice, L"STATIC", kWrappedLabel, kNoticeLeft + 7,
     kNoticeTop + 32, 118, 91,
     "[ Dravenel ] の現在の動作状況によっては、予期せぬ結果を招く恐れがありますので、"
     "必ずヘルプを参照して、機能を御理解頂いた上でご使用下さい！"},
    {&TMainWindow::groupNotice, kIdGroupNotice, L"BUTTON", kGroup, kNoticeLeft, kNoticeTop, 132,
     154, "注意！"},
    {&TMainWindow::labelVersion, kIdLabelVersion, L"STATIC", kCentredLabel, 88, 261, 132, 13,
     "DrvnUtility version 0.03"},
};

TMainWindow::TMainWindow(Platform& platform, HINSTANCE instance) : platform_(platform) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &TMainWindow::WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);  // a failure shows as a failure to create the window

  const SIZE frame = FrameSize(ScreenDpi());
  const int width = frame.cx;
  const int height = frame.cy;
  // Centred on the whole desktop (all monitors), never above or left of it.
  const int desktop_left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int desktop_top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int x =
      std::max(desktop_left, desktop_left + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2);
  const int y =
      std::max(desktop_top, desktop_top + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2);

  // WindowProc takes ownership of the handle at WM_NCCREATE.
  CreateWindowExW(kWindowExStyle, kClassName, Widen(kUtilityTitle).c_str(), kWindowStyle, x, y,
                  width, height, nullptr, nullptr, instance, this);
  if (!window_) {
    throw Error("CreateWindowExW failed, error " + std::to_string(GetLastError()));
  }
  HWND window = window_.get();
  DRVN_STARTUP_MARK(kStepWindowCreated);

  for (const main_window_detail::ControlLayout& control : kLayout) {
    HWND child = CreateWindowExW(
        0, control.class_name, Widen(control.caption).c_str(), control.style, 0, 0, 0, 0, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
    if (!child) {
      const DWORD error = GetLastError();
      window_.reset();  // while the object is still whole
      throw Error("CreateWindowExW failed, error " + std::to_string(error));
    }
    this->*control.field = child;
  }
  // Centred by the screen's DPI, the window may lie on a monitor of another:
  // laid out for its own.
  const int dpi = WindowDpi(window);
  const SIZE size = FrameSize(dpi);
  ChangeDpi(dpi, RECT{x, y, x + size.cx, y + size.cy});
  DRVN_STARTUP_MARK(kStepControlsCreated);

  AddRecordMenuItems();
  CheckState(kStartupSuffix);
  DRVN_STARTUP_MARK(kStepStateShown);
}

TMainWindow::~TMainWindow() {
  // Destroyed here, while every member that its messages touch still exists.
  window_.reset();
}

void TMainWindow::Show(int show_command) {
  // Activation puts the focus on btnCancel (WM_ACTIVATE).
  ShowWindow(window_.get(), show_command);
  UpdateWindow(window_.get());
  DRVN_STARTUP_MARK(kStepShown);
  AddTooltips();
  DRVN_STARTUP_MARK(kStepTooltips);
}

// Once the window is visible: no tooltip can show before the message loop
// runs, and creating them first would only delay the window.
void TMainWindow::AddTooltips() {
  HWND window = window_.get();
  // Owned by the window, which destroys it.
  HWND tooltip = tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window,
                                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tooltip) return;
  for (const Tooltip& tip : kTooltips) {
    HWND button = GetDlgItem(window, tip.id);
    RECT rect{};
    GetWindowRect(button, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    AddTooltip(tooltip, window, button, rect, tip.text);
  }
}

void TMainWindow::ChangeDpi(int dpi, const RECT& frame) {
  HWND window = window_.get();
  UniqueFont old_font(font_.release());  // deleted once no control uses it
  font_.reset(NewFont(dpi));
  for (const main_window_detail::ControlLayout& control : kLayout) {
    const RECT rect = ControlRect(control, dpi);
    HWND child = this->*control.field;
    SetWindowPos(child, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  }
  // The title bar's and the task switcher's icons, drawn for this DPI.
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  UniqueIcon old_big(big_icon_.release()), old_small(small_icon_.release());  // once replaced
  big_icon_.reset(LoadAppIcon(instance, SM_CXICON, dpi));
  small_icon_.reset(LoadAppIcon(instance, SM_CXSMICON, dpi));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
  if (tooltip_) {  // its tools cover the buttons' old places: made again
    DestroyWindow(tooltip_);
    AddTooltips();
  }
  // Every control changed its size, so every one is painted again, with its new font.
  SetWindowPos(window, nullptr, frame.left, frame.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainWindow::CheckState(const std::string& suffix) {
  const StateDisplay display = drvn::CheckState(platform_, suffix);
  EnableWindow(btnEscStation, display.esc_station);
  EnableWindow(btnResetRock, display.reset_rock);
  EnableWindow(btnDelReg, display.del_reg);
  EnableWindow(btnCompDelReg, display.comp_del_reg);
  SetText(groupState, display.group_caption);
  SetText(labelState, display.label);
}

void TMainWindow::btnStateRenewClick() { CheckState(RefreshSuffix(platform_)); }

void TMainWindow::btnEscStationClick() { CloseAfter(ReleaseResidency(platform_, Owner())); }

void TMainWindow::btnResetRockClick() { CloseAfter(ResetControlData(platform_, Owner())); }

void TMainWindow::btnDelRegClick() { CloseAfter(DeleteSettings(platform_, Owner())); }

void TMainWindow::btnCompDelRegClick() { CloseAfter(ForceDeleteSettings(platform_, Owner())); }

void TMainWindow::btnCancelClick() { Close(); }

void TMainWindow::btnHelpClick() { OpenHelp(platform_, Owner()); }

void TMainWindow::AddRecordMenuItems() {
  HMENU menu = GetSystemMenu(window_.get(), FALSE);
  if (!menu) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kIdRecordSwitch, Widen(kMenuRecordSwitch).c_str());
  AppendMenuW(menu, MF_STRING, kIdRecordFolder, Widen(kMenuRecordFolder).c_str());
  ShowRecordSwitch();
}

void TMainWindow::ShowRecordSwitch() {
  CheckMenuItem(GetSystemMenu(window_.get(), FALSE), kIdRecordSwitch,
                MF_BYCOMMAND | (RecordSwitchedOn(platform_) ? MF_CHECKED : MF_UNCHECKED));
}

// What the user chose is the opposite of what the check showed, whatever is
// stored by now; without the item, of what is stored. The check then shows
// what is stored: unchanged when the switch cannot be stored.
void TMainWindow::RecordSwitchClick() {
  const UINT shown =
      GetMenuState(GetSystemMenu(window_.get(), FALSE), kIdRecordSwitch, MF_BYCOMMAND);
  const bool on =
      shown == static_cast<UINT>(-1) ? !RecordSwitchedOn(platform_) : !(shown & MF_CHECKED);
  const bool stored = SwitchRecord(platform_, on);
  if (stored) platform_.Note(NoteKind::kPlain, on ? "record switched on" : "record switched off");
  ShowRecordSwitch();
  if (!stored)
    platform_.ShowMessage(Owner(), kMsgRecordSwitchFailed, kUtilityTitle, kMbOk | kMbIconError);
}

// The folder is made first: the user looks for it before anything was kept.
void TMainWindow::RecordFolderClick() {
  const std::string folder = RecordFolder(platform_);
  const char* failure = !MakeRecordFolder(platform_)    ? kMsgRecordFolderNotMade
                        : !platform_.OpenFolder(folder) ? kMsgRecordFolderNotOpened
                                                        : nullptr;
  if (failure)
    platform_.ShowMessage(Owner(), folder.empty() ? failure : failure + ("\n\n" + folder),
                          kUtilityTitle, kMbOk | kMbIconError);
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<TMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_.reset(window);
  }
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  // No exception may cross the system's frames: it is shown here, as the old
  // form framework did, and the message loop goes on.
  try {
    return self->HandleMessage(window, message, wparam, lparam);
  } catch (...) {
    ShowCurrentException(self->platform_, window);
    return 0;
  }
}

// window, not window_: window_ is already empty while the destructor destroys
// the window.
LRESULT TMainWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:  // the close box, Alt+F4, the system menu
      if (!command_running_) Close();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) OnCommand(LOWORD(wparam));
      return 0;
    case WM_INITMENUPOPUP:  // the window menu's opening: another program may have
                            // switched the record meanwhile
      if (HIWORD(lparam)) ShowRecordSwitch();
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == kIdRecordSwitch || (wparam & 0xFFF0) == kIdRecordFolder) {
        OnCommand(static_cast<int>(wparam & 0xFFF0));
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    case DM_GETDEFID: {
      // Enter presses the focused push button, as in the old form framework;
      // the dialog manager asks for the default button on Enter.
      HWND focus = GetFocus();
      if (focus && GetParent(focus) == window &&
          (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)) {
        return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus)) focus_ = focus;
      } else if (!HIWORD(wparam)) {  // not minimised
        SetFocus(focus_ && IsWindowEnabled(focus_) ? focus_ : btnCancel);
      }
      return 0;
    case WM_SETCURSOR:
      if (LockWaitInProgress()) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
        return TRUE;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    case 0x02E0:  // WM_DPICHANGED: the new DPI in both words, the suggested frame
      ChangeDpi(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_.release();
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// One command at a time. A command's boxes and its wait for the lock run
// message loops that still dispatch to this window, so a click sent to a
// button, a posted WM_COMMAND or an access key would otherwise start a second
// command inside the first: it would close the lock the first one waits on,
// and its end would dismiss the first one's box. An error that escapes the
// command is shown here, while it still runs: its box is the command's too.
void TMainWindow::OnCommand(int id) {
  if (command_running_) return;
  command_running_ = true;
  struct Finished {
    bool& running;
    ~Finished() { running = false; }
  } finished{command_running_};
  try {
    RunCommand(id);
  } catch (...) {
    ShowCurrentException(platform_, window_.get());
  }
}

void TMainWindow::RunCommand(int id) {
  switch (id) {
    case kIdCancel:
      btnCancelClick();
      break;
    case kIdEscStation:
      btnEscStationClick();
      break;
    case kIdResetRock:
      btnResetRockClick();
      break;
    case kIdDelReg:
      btnDelRegClick();
      break;
    case kIdCompDelReg:
      btnCompDelRegClick();
      break;
    case kIdHelp:
      btnHelpClick();
      break;
    case kIdStateRenew:
      btnStateRenewClick();
      break;
    case kIdRecordSwitch:
      RecordSwitchClick();
      break;
    case kIdRecordFolder:
      RecordFolderClick();
      break;
    default:
      break;
  }
}

// Hidden, not destroyed: the user sees the window go at once, and the program
// ends as soon as its message loop does (program_win.cpp), leaving the window
// and its controls to the end of the process, which removes them without a
// message each. Destroying them one by one first would only delay that end.
void TMainWindow::Close() {
  ShowWindow(window_.get(), SW_HIDE);
  PostQuitMessage(0);
}

void TMainWindow::CloseAfter(After after) {
  if (after == After::kClose) Close();
}

WindowHandle TMainWindow::Owner() const { return reinterpret_cast<WindowHandle>(window_.get()); }

void ShowCurrentException(Platform& platform, HWND owner) {
  platform.Note(NoteKind::kTrouble, "error: " + CurrentErrorText());
  std::string text;
  try {
    throw;
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
  }
  MessageBoxW(owner, Widen(text).c_str(), Widen(kUtilityTitle).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace drvn
