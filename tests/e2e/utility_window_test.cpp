// DrvnUtility's window built in this process, for what another process cannot
// read: the font of each control (a font handle is only valid in the process
// that made it) and how its labels lay their texts out with that font; its
// layout at several DPIs, at start and after a change of scale; and, with a
// platform whose boxes fail, an error that escapes a command.
#include <gtest/gtest.h>
#include <windows.h>
// Needs <windows.h> first.
#include <commctrl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/platform_win.h"
#include "tests/e2e/ui_automation.h"
#include "utility/main.h"

namespace {

const int kControlIds[] = {
    drvn::kIdCancel,     drvn::kIdEscStation,  drvn::kIdResetRock,   drvn::kIdDelReg,
    drvn::kIdCompDelReg, drvn::kIdHelp,        drvn::kIdStateRenew,  drvn::kIdGroupState,
    drvn::kIdLabelState, drvn::kIdGroupNotice, drvn::kIdLabelNotice, drvn::kIdLabelVersion,
};

// The window's design at 96 DPI: each control's place and size in the
// window's client area.
struct DesignedControl {
  int id;
  int left, top, width, height;
};
constexpr DesignedControl kDesign[] = {
    {drvn::kIdGroupState, 16, 11, 277, 68},   {drvn::kIdLabelState, 31, 36, 184, 25},
    {drvn::kIdStateRenew, 230, 37, 48, 25},   {drvn::kIdGroupNotice, 16, 90, 132, 154},
    {drvn::kIdLabelNotice, 23, 122, 118, 91}, {drvn::kIdEscStation, 161, 95, 132, 25},
    {drvn::kIdResetRock, 161, 136, 132, 25},  {drvn::kIdDelReg, 161, 177, 132, 25},
    {drvn::kIdCompDelReg, 161, 218, 132, 25}, {drvn::kIdLabelVersion, 88, 261, 132, 13},
    {drvn::kIdCancel, 16, 291, 132, 25},      {drvn::kIdHelp, 161, 291, 132, 25},
};
constexpr int kClientWidth = 309, kClientHeight = 332, kFontHeight = -11;

// Edges scale, so that controls that meet at 96 DPI meet at any.
int Scaled(int value, int dpi) { return MulDiv(value, dpi, 96); }

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED, Windows 8.1 and later

// Set for a child run of this program at another screen DPI.
constexpr char kExpectedDpiVariable[] = "DRVN_EXPECTED_DPI";

class UtilityWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the program's manifest makes it: DPI-aware, so that the system
    // neither scales its window nor lies about the DPI.
    SetProcessDPIAware();
  }
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    window_ = std::make_unique<drvn::TMainWindow>(platform_, GetModuleHandleW(nullptr));
    ASSERT_NE(window_->Handle(), nullptr);
  }
  HWND Control(int id) const { return GetDlgItem(window_->Handle(), id); }
  static LOGFONTW FontOf(HWND control) {
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    EXPECT_NE(handle, nullptr) << "no font set";
    if (handle) {
      EXPECT_EQ(GetObjectW(handle, sizeof(font), &font), static_cast<int>(sizeof(font)));
    }
    return font;
  }

  // The width of the window's icon (ICON_BIG or ICON_SMALL); 0 without one.
  int IconWidth(WPARAM which) const {
    const auto icon =
        reinterpret_cast<HICON>(SendMessageW(window_->Handle(), WM_GETICON, which, 0));
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
  }

  // The window, its controls, their font and its icons as the design scaled
  // to dpi (the system's icon sizes are for the screen's DPI).
  void ExpectLaidOutFor(int dpi) const {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    EXPECT_EQ(IconWidth(ICON_BIG), MulDiv(GetSystemMetrics(SM_CXICON), dpi, ScreenDpi()));
    EXPECT_EQ(IconWidth(ICON_SMALL), MulDiv(GetSystemMetrics(SM_CXSMICON), dpi, ScreenDpi()));
    EXPECT_EQ(e2e::ClientRect(window_->Handle()),
              (e2e::Rect{0, 0, Scaled(kClientWidth, dpi), Scaled(kClientHeight, dpi)}));
    for (const DesignedControl& control : kDesign) {
      const e2e::Rect expected{
          Scaled(control.left, dpi), Scaled(control.top, dpi),
          Scaled(control.left + control.width, dpi) - Scaled(control.left, dpi),
          Scaled(control.top + control.height, dpi) - Scaled(control.top, dpi)};
      EXPECT_EQ(e2e::RectInParent(Control(control.id)), expected) << "control " << control.id;
      EXPECT_EQ(FontOf(Control(control.id)).lfHeight, Scaled(kFontHeight, dpi))
          << "control " << control.id;
    }
  }

  drvn::Win32Platform platform_;
  std::unique_ptr<drvn::TMainWindow> window_;
};

TEST_F(UtilityWindowTest, EveryControlUsesTahomaOfHeightMinus11At96Dpi) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(dpi, 96) << "the test prefix runs at 96 DPI";
  for (int id : kControlIds) {
    HWND control = Control(id);
    ASSERT_NE(control, nullptr) << id;
    const LOGFONTW font = FontOf(control);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma") << id;
    EXPECT_EQ(font.lfHeight, -11) << id;
    EXPECT_EQ(font.lfWeight, FW_NORMAL) << id;
    EXPECT_FALSE(font.lfItalic) << id;
  }
}

// A static's kind is the low bits of its style: SS_LEFT wraps words, SS_CENTER
// centres each line and wraps too, SS_LEFTNOWORDWRAP and SS_SIMPLE do not wrap.
TEST_F(UtilityWindowTest, StateAndNoticeWrapAndTheVersionIsCentredOnOneLine) {
  const auto kind = [&](int id) { return GetWindowLongW(Control(id), GWL_STYLE) & SS_TYPEMASK; };
  EXPECT_EQ(kind(drvn::kIdLabelState), SS_LEFT);
  EXPECT_EQ(kind(drvn::kIdLabelNotice), SS_LEFT);
  EXPECT_EQ(kind(drvn::kIdLabelVersion), SS_CENTER);

  // Laid out as the static lays it out: its font, its width, word breaks.
  HWND version = Control(drvn::kIdLabelVersion);
  wchar_t text[128] = {};
  GetWindowTextW(version, text, 128);
  EXPECT_EQ(std::wstring(text), L"DrvnUtility version 0.03");
  RECT client{};
  GetClientRect(version, &client);
  HDC dc = GetDC(version);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(version, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  RECT laid_out{0, 0, client.right, 0};
  DrawTextW(dc, text, -1, &laid_out, DT_CALCRECT | DT_CENTER | DT_WORDBREAK);
  SelectObject(dc, old);
  ReleaseDC(version, dc);
  EXPECT_EQ(laid_out.bottom, metrics.tmHeight) << "the version text wraps onto a second line";
  EXPECT_LE(laid_out.right, client.right);
  EXPECT_LE(metrics.tmHeight, client.bottom) << "one line is taller than the label";
}

// Run by itself at 96 DPI, and by StartsLaidOutForEachScreenDpi in child
// runs at other DPIs.
TEST_F(UtilityWindowTest, StartsLaidOutForTheScreenDpi) {
  const int dpi = ScreenDpi();
  if (const char* expected = std::getenv(kExpectedDpiVariable)) {
    ASSERT_EQ(dpi, std::atoi(expected)) << "the screen DPI was not taken up at the start";
  }
  ExpectLaidOutFor(dpi);
}

// Wine reads the screen DPI (HKCU\Control Panel\Desktop, LogPixels) when a
// process starts: each DPI is a child run of this program. The prefix's
// setting is put back afterwards. Windows reads it at logon only, so there the
// other DPIs cannot be staged, and the user's own setting is left alone; Wine
// is known by its own export, since a child run that kept its DPI would not
// tell why.
TEST_F(UtilityWindowTest, StartsLaidOutForEachScreenDpi) {
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    GTEST_SKIP() << "this system takes the screen DPI at logon, not from LogPixels at each "
                    "process start (Wine does): other DPIs at start cannot be staged; the "
                    "layout at other DPIs is checked by FollowsAChangeOfScale";
  }
  constexpr char kDesktop[] = "Control Panel\\Desktop";
  const std::optional<e2e::reg::RawValue> saved = e2e::reg::ReadRaw(kDesktop, "LogPixels");
  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  for (const DWORD dpi : {120u, 144u, 192u}) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    ASSERT_TRUE(e2e::reg::SetRaw(kDesktop, "LogPixels", REG_DWORD,
                                 std::string(reinterpret_cast<const char*>(&dpi), sizeof(dpi))));
    ASSERT_TRUE(SetEnvironmentVariableA(kExpectedDpiVariable, std::to_string(dpi).c_str()));
    e2e::Process child =
        e2e::Start(self, "--gtest_filter=UtilityWindowTest.StartsLaidOutForTheScreenDpi", "");
    // A child starts a Wine process and builds one window: seconds under
    // emulation on a busy machine; a minute is a hang.
    const std::optional<DWORD> code = child.Wait(e2e::milliseconds(60000));
    EXPECT_EQ(code, std::optional<DWORD>(0)) << "the child run failed or hung; its output is above";
  }
  SetEnvironmentVariableA(kExpectedDpiVariable, nullptr);
  if (saved) {
    EXPECT_TRUE(e2e::reg::SetRaw(kDesktop, "LogPixels", saved->type, saved->bytes));
  } else {
    EXPECT_TRUE(e2e::reg::SetRaw(kDesktop, "LogPixels", REG_DWORD, std::string("\x60\0\0\0", 4)));
  }
}

// A change of scale, as when the window is dragged to a monitor with another
// one: WM_DPICHANGED with the new DPI and the rectangle the system suggests.
TEST_F(UtilityWindowTest, FollowsAChangeOfScale) {
  HWND window = window_->Handle();
  RECT start{};
  GetWindowRect(window, &start);
  int shift = 0;
  for (const int dpi : {144, 120, 192, 96}) {
    SCOPED_TRACE("to " + std::to_string(dpi) + " DPI");
    RECT suggested{0, 0, Scaled(kClientWidth, dpi), Scaled(kClientHeight, dpi)};
    AdjustWindowRectEx(&suggested, GetWindowLongW(window, GWL_STYLE), FALSE,
                       GetWindowLongW(window, GWL_EXSTYLE));
    shift += 10;
    OffsetRect(&suggested, start.left + shift - suggested.left, start.top + shift - suggested.top);
    SendMessageW(window, kDpiChanged, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

    const e2e::Rect taken = e2e::RectInParent(window);
    EXPECT_EQ(taken, (e2e::Rect{suggested.left, suggested.top, suggested.right - suggested.left,
                                suggested.bottom - suggested.top}))
        << "the suggested rectangle was not taken";
    ExpectLaidOutFor(dpi);
    EXPECT_EQ(std::wstring(FontOf(Control(drvn::kIdCancel)).lfFaceName), L"Tahoma");
  }
}

// A platform whose message boxes cannot be shown: the confirmation that
// starts every repair raises, and the error escapes the command.
class FailingBoxPlatform : public drvn::Win32Platform {
 public:
  int ShowMessage(drvn::WindowHandle, const std::string&, const std::string&, unsigned) override {
    ++boxes_asked;
    throw std::runtime_error("no box");
  }
  int boxes_asked = 0;
};

// What another program tries while the error's box is open.
struct RouteCase {
  const char* name;
  void (*try_it)(HWND window);
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

HWND Child(HWND window, int id) { return GetDlgItem(window, id); }

const RouteCase kRoutes[] = {
    {"ClickSentToAButton",
     [](HWND window) {
       DWORD_PTR result = 0;
       SendMessageTimeoutW(Child(window, drvn::kIdResetRock), BM_CLICK, 0, 0, SMTO_NORMAL, 2000,
                           &result);
     }},
    {"CommandPosted",
     [](HWND window) {
       PostMessageW(window, WM_COMMAND, MAKEWPARAM(drvn::kIdResetRock, BN_CLICKED),
                    reinterpret_cast<LPARAM>(Child(window, drvn::kIdResetRock)));
     }},
    {"ClosePosted", [](HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }},
};

// The visible message boxes of this process.
std::vector<HWND> Boxes() {
  std::vector<HWND> boxes;
  for (HWND w : e2e::TopWindows(GetCurrentProcessId()))
    if (e2e::ClassName(w) == "#32770") boxes.push_back(w);
  return boxes;
}

// The other program, on a thread of its own: waits for the error's box, tries
// its route, looks a second later, then closes every box there is.
struct OtherProgram {
  HWND window;
  const RouteCase* route;
  std::string box_text;  // the error's box; empty when none came
  size_t boxes_seen = 0;
  bool window_shown = false;

  void operator()() {
    HWND box = e2e::WaitMessageBox(GetCurrentProcessId(), drvn::kUtilityTitle);
    if (!box) return;
    box_text = e2e::WindowText(GetDlgItem(box, 0xFFFF));
    route->try_it(window);
    Sleep(1000);
    boxes_seen = Boxes().size();
    window_shown = IsWindowVisible(window) != FALSE;
    e2e::PollFor(e2e::kDefaultWait, [] {
      const std::vector<HWND> boxes = Boxes();
      for (HWND b : boxes) e2e::PressBoxButton(b, IDOK);
      return boxes.empty();
    });
  }
  static DWORD WINAPI Run(void* self) {
    (*static_cast<OtherProgram*>(self))();
    return 0;
  }
};

// Removes a WM_QUIT waiting in this thread's queue; true when there was one.
// A window of this class posts one when it is destroyed, and a box shown
// while one waits ends at once.
bool TakeQuit() {
  MSG quit;
  bool taken = false;
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) taken = true;
  return taken;
}

class EscapedErrorTest : public ::testing::TestWithParam<RouteCase> {
 protected:
  void SetUp() override { TakeQuit(); }  // posted by an earlier test's window
  void TearDown() override { TakeQuit(); }
};

// An error that escapes a command is shown in a box that belongs to the
// command: while it is open, no other command starts (its confirmation would
// be asked for) and the window does not close, by any route; once it is
// closed, nothing that was tried meanwhile runs late.
TEST_P(EscapedErrorTest, ItsBoxKeepsTheCommandRunning) {
  FailingBoxPlatform platform;
  drvn::TMainWindow main_window(platform, GetModuleHandleW(nullptr));
  HWND window = main_window.Handle();
  ASSERT_NE(window, nullptr);
  main_window.Show(SW_SHOWNORMAL);

  OtherProgram other{window, &GetParam(), "", 0, false};
  HANDLE thread = CreateThread(nullptr, 0, &OtherProgram::Run, &other, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Returns once the command and its error's box are over.
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(drvn::kIdEscStation, BN_CLICKED),
               reinterpret_cast<LPARAM>(Child(window, drvn::kIdEscStation)));
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);

  EXPECT_EQ(other.box_text, "no box") << "the error's box did not show";
  EXPECT_EQ(other.boxes_seen, 1u) << "a second box while the error's box was open";
  EXPECT_TRUE(other.window_shown) << "the window closed while the error's box was open";
  bool quit = false;
  const DWORD until = GetTickCount() + 500;
  while (GetTickCount() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
      } else {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    Sleep(20);
  }
  EXPECT_FALSE(quit) << "the window was closed";
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(platform.boxes_asked, 1) << "another command started";
}

INSTANTIATE_TEST_SUITE_P(Routes, EscapedErrorTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
