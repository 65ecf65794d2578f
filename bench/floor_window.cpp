// Floor of the utility's start-up and closing: the same window with plain
// Win32 calls and nothing else. Same manifest (common controls 6, DPI
// awareness: floor_window.rc embeds the utility's own file), icon, class,
// caption, frame and place; the same twelve controls in the same order with
// the same font; the same registry reads for the state (does the node exist,
// then rockdata) and what they set; shown, then the same ten tooltip tools;
// the same message loop. Its single-instance mutex has a name of its own.
// No exceptions, no C++ library, no checks beyond what keeps it from crashing.
// Exit code 0 once the window has closed, 1 when it could not be created.
#include <windows.h>
// Needs <windows.h> first.
#include <commctrl.h>

#include "common/startup_marks.h"

namespace {

constexpr wchar_t kClassName[] = L"TMainWindow";
constexpr wchar_t kCaption[] = L"DrvnUtility";
// Without WS_VISIBLE the window stays hidden until ShowWindow, so the controls and the state are
// set before anything appears.
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kGroup = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_LEFT;
constexpr DWORD kCentred = WS_CHILD | WS_VISIBLE | SS_CENTER;

struct Control {
  int id;
  const wchar_t* class_name;
  DWORD style;
  int left, top, width, height;
  const wchar_t* caption;
};

// In creation (tab) order, at 96 DPI, relative to the client area.
constexpr Control kControls[] = {
    {IDCANCEL, L"BUTTON", kButton, 16, 291, 132, 25, L"キャンセル"},
    {101, L"BUTTON", kButton, 161, 95, 132, 25, L"常駐の強制解除(&E)"},
    {102, L"BUTTON", kButton, 161, 136, 132, 25, L"制御用データのリセット(&R)"},
    {103, L"BUTTON", kButton, 161, 177, 132, 25, L"設定データの削除(&D)"},
    {104, L"BUTTON", kButton, 161, 218, 132, 25, L"設定データの強制削除"},
    {105, L"BUTTON", kButton, 161, 291, 132, 25, L"ヘルプ(&H)"},
    {111, L"STATIC", kLabel, 31, 36, 184, 25, L"不明！"},
    {106, L"BUTTON", kButton, 230, 37, 48, 25, L"更新(&N)"},
    {110, L"BUTTON", kGroup, 16, 11, 277, 68, L"[ Dravenel ] の動作状況"},
    {113, L"STATIC", kLabel, 23, 122, 118, 91,
     L"[ Dravenel ] の現在の動作状況によっては、予期せぬ結果を招く恐れがありますので、"
     L"必ずヘルプを参照して、機能を御理解頂いた上でご使用下さい！"},
    {112, L"BUTTON", kGroup, 16, 90, 132, 154, L"注意！"},
    {114, L"STATIC", kCentred, 88, 261, 132, 13, L"DrvnUtility version 0.03"},
};

struct Tip {
  int id;
  const wchar_t* text;
};
constexpr Tip kTips[] = {
    {106, L"[ Dravenel ] の動作状況を再チェックして更新します！"},
    {101, L"[ Dravenel ] の常駐を解除して、終了します！"},
    {102, L"[ Dravenel ] の起動用制御データをリセットします！"},
    {103, L"[ Dravenel ] が使用しているレジストリデータをすべて削除します！"},
    {104, L"[ Dravenel ] が使用しているレジストリデータを強制的にすべて削除します！"},
};

// Null until the controls exist; it must be set before the window is shown, because activation
// then puts the focus on it.
HWND g_cancel = nullptr;

// From 96 DPI to the screen's; MulDiv rounds to the nearest, so at 120 DPI 309 becomes 386 (from
// 386.25) and -11 becomes -14 (from -13.75).
int Scale(int value, int dpi) { return MulDiv(value, dpi, 96); }

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Esc arrives here as IDCANCEL too, since IsDialogMessageW turns it into that command; the
      // other buttons do nothing.
      if (LOWORD(wparam) == IDCANCEL) DestroyWindow(window);
      return 0;
    case WM_ACTIVATE:
      // The default handling would put the focus on the window itself. Only the low word tells the
      // activation; the high word says whether the window is minimised.
      if (LOWORD(wparam) != WA_INACTIVE) SetFocus(g_cancel);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The state row for rockdata: its label, and which of the four commands
// (release, reset, deletion, forced deletion) are enabled.
const wchar_t* StateRow(const char* code, bool enabled[4]) {
  // Exactly one character from 1 to 4: an empty string or "12" is unknown.
  const bool known = code[0] >= '1' && code[0] <= '4' && code[1] == 0;
  // State "1" enables deletion but neither release nor reset, "2" release and reset, "3" and "4"
  // reset alone, as does an unknown code; forced deletion is on in each case.
  enabled[0] = known && code[0] == '2';
  enabled[1] = !known || code[0] != '1';
  enabled[2] = known && code[0] == '1';
  enabled[3] = true;
  if (!known) return L"制御用データの取得に失敗した為、不明です！";
  switch (code[0]) {
    case '1':
      return L"完全に終了しており、起動待ちの常駐もしていません！";
    case '2':
      return L"常駐して、起動を待っている状態です！";
    case '3':
      return L"起動して、何らかの処理を実行している最中です！";
    default:
      return L"常駐を解除して、終了処理を行っている最中です！";
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  DRVN_STARTUP_MARK(kStepEntered);
  if (HANDLE other = OpenMutexA(0x1F0001, FALSE, "DrvnUtilityWindowFloor")) {
    CloseHandle(other);
    return 1;
  }
  // Owned from the start and kept open until the end, so that a later copy finds the name for as
  // long as this one runs.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "DrvnUtilityWindowFloor");
  DRVN_STARTUP_MARK(kStepSingleInstance);

  // ICC_TAB_CLASSES also registers the tooltip class, which the tooltip window below needs.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  DRVN_STARTUP_MARK(kStepCommonControls);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const int big = GetSystemMetrics(SM_CXICON), small = GetSystemMetrics(SM_CXSMICON);
  HICON big_icon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, big, big, LR_DEFAULTCOLOR));
  HICON small_icon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, small, small, LR_DEFAULTCOLOR));
  HFONT font = CreateFontW(Scale(-11, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);

  // The client size, grown by the frame; left and top turn negative, so the window's size is the
  // difference of the edges.
  RECT frame{0, 0, Scale(309, dpi), Scale(332, dpi)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // Centred on all monitors together, whose origin is negative when one lies left of the primary:
  // origin -1920, span 3840 and width 320 give -1920 + 1760 = -160.
  const int x =
      GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
  const int y =
      GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
  HWND window = CreateWindowExW(0, kClassName, kCaption, kStyle, x, y, width, height, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
  DRVN_STARTUP_MARK(kStepWindowCreated);

  for (const Control& c : kControls) {
    // The edges are scaled, not the sizes, so that edges that coincide at 96 DPI still do after
    // rounding: at 120 DPI left 23 and width 118 give 176 - 29 = 147, where the scaled width would
    // be 148.
    const int left = Scale(c.left, dpi), top = Scale(c.top, dpi);
    HWND child = CreateWindowExW(
        0, c.class_name, c.caption, c.style, left, top, Scale(c.left + c.width, dpi) - left,
        Scale(c.top + c.height, dpi) - top, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  g_cancel = GetDlgItem(window, IDCANCEL);
  DRVN_STARTUP_MARK(kStepControlsCreated);

  // The state: the node's existence, then rockdata.
  const wchar_t* label = L"[ Dravenel ] 用のレジストリデータがありません！";
  // Stays this way when the node cannot be opened: StateRow is not called then, and even forced
  // deletion is disabled.
  bool enabled[4] = {false, false, false, false};
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\JavaSoft\\Prefs\\drvn", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    char code[16] = {};
    // One byte less than the zeroed buffer, so that the text stays terminated even if the stored
    // value is not; a missing value leaves it empty, which StateRow takes as unknown.
    DWORD size = sizeof(code) - 1;
    RegQueryValueExA(key, "rockdata", nullptr, nullptr, reinterpret_cast<BYTE*>(code), &size);
    RegCloseKey(key);
    label = StateRow(code, enabled);
  }
  for (int i = 0; i < 4; ++i) EnableWindow(GetDlgItem(window, 101 + i), enabled[i]);
  SetWindowTextW(GetDlgItem(window, 110), L"[ Dravenel ] の動作状況 【 本プログラム起動時 】");
  SetWindowTextW(GetDlgItem(window, 111), label);
  DRVN_STARTUP_MARK(kStepStateShown);

  ShowWindow(window, show);
  // Sends the window's WM_PAINT at once instead of leaving it to the loop, so that the mark after
  // it counts that painting.
  UpdateWindow(window);
  DRVN_STARTUP_MARK(kStepShown);

  HWND tooltip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
  // Each button gets two tools: one by its handle, and one for its rectangle in the parent, which
  // gets the mouse messages while the button is disabled.
  for (const Tip& tip : kTips) {
    HWND button = GetDlgItem(window, tip.id);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(button);
    tool.lpszText = const_cast<wchar_t*>(tip.text);
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    GetWindowRect(button, &tool.rect);
    // GetWindowRect gives screen coordinates, but a tool's rectangle is in client coordinates of
    // its window; the count of 2 converts both corners.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&tool.rect), 2);
    tool.uFlags = TTF_SUBCLASS;
    tool.uId = static_cast<UINT_PTR>(tip.id);
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }

  DRVN_STARTUP_MARK(kStepTooltips);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Handles Tab, Esc and the access keys; a message it has processed must not be dispatched
    // again.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DRVN_STARTUP_MARK(kStepLoopEnded);
  // Deleted only now that the controls that used it are gone with the window.
  DeleteObject(font);
  DestroyIcon(big_icon);
  DestroyIcon(small_icon);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  DRVN_STARTUP_MARK(kStepExiting);
  return 0;
}
