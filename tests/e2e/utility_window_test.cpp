// DrvnUtility's window built in this process, for what another process cannot
// read: the font of each control (a font handle is only valid in the process
// that made it) and how its labels lay their texts out with that font.
#include <gtest/gtest.h>
#include <windows.h>
// Needs <windows.h> first.
#include <commctrl.h>

#include <memory>
#include <string>

#include "common/platform_win.h"
#include "utility/main.h"

namespace {

const int kControlIds[] = {
    drvn::kIdCancel,     drvn::kIdEscStation,  drvn::kIdResetRock,   drvn::kIdDelReg,
    drvn::kIdCompDelReg, drvn::kIdHelp,        drvn::kIdStateRenew,  drvn::kIdGroupState,
    drvn::kIdLabelState, drvn::kIdGroupNotice, drvn::kIdLabelNotice, drvn::kIdLabelVersion,
};

class UtilityWindowTest : public ::testing::Test {
 protected:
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

}  // namespace
