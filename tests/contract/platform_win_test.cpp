// The Win32 platform layer against the real system (under Wine in CI).
#include "common/platform_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace drvn {
namespace {

TEST(Win32Platform, SameTextIsCaseSensitiveWithoutTrimming) {
  Win32Platform platform;
  EXPECT_TRUE(platform.SameText("1", "1"));
  EXPECT_TRUE(platform.SameText("", ""));
  EXPECT_FALSE(platform.SameText("", "1"));
  EXPECT_FALSE(platform.SameText(" 1", "1"));
  EXPECT_FALSE(platform.SameText("01", "1"));
  EXPECT_FALSE(platform.SameText("1 ", "1"));
  EXPECT_FALSE(platform.SameText("a", "A"));
  // Explicit lengths: bytes after an embedded NUL count.
  EXPECT_FALSE(platform.SameText(std::string{'1', '\0', '2'}, "1"));
}

TEST(Win32Platform, WidenConvertsUtf8) {
  EXPECT_EQ(Widen(""), L"");
  EXPECT_EQ(Widen("[ Dravenel ] \xE3\x81\x82\n\xEF\xBC\x81"), L"[ Dravenel ] \x3042\n\xFF01");
}

class Win32PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    dir_ = std::string(temp) + "drvn_platform_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    file_ = dir_ + "\\Dravenel.chm";
    HANDLE file = CreateFileA(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    char old[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, old);
    old_dir_ = old;
  }
  void TearDown() override {
    SetCurrentDirectoryA(old_dir_.c_str());
    DeleteFileA(file_.c_str());
    RemoveDirectoryA(dir_.c_str());
  }

  Win32Platform platform_;
  std::string dir_, file_, old_dir_;
};

TEST_F(Win32PlatformFiles, FileExistsOnlyForFiles) {
  EXPECT_TRUE(platform_.FileExists(file_));
  EXPECT_FALSE(platform_.FileExists(dir_));
  EXPECT_FALSE(platform_.FileExists(dir_ + "\\Dravenel.exe"));
}

TEST_F(Win32PlatformFiles, CurrentDirHasNoTrailingBackslash) {
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  EXPECT_EQ(platform_.CurrentDir(), dir_);
  EXPECT_TRUE(platform_.FileExists(platform_.CurrentDir() + "\\Dravenel.chm"));
}

TEST(Win32Platform, LocaleDependentParts) {
  if (GetACP() != 932) GTEST_SKIP() << "needs the Japanese locale (code page 932)";
  Win32Platform platform;
  EXPECT_EQ(platform.TimeSeparator(), ":");
  EXPECT_TRUE(platform.IsLeadByte(0x83));
  EXPECT_TRUE(platform.IsLeadByte(0xE0));
  EXPECT_FALSE(platform.IsLeadByte(0x5C));
  EXPECT_FALSE(platform.IsLeadByte(0xA0));
  // Half-width katakana is a character of its own here, not ignorable.
  EXPECT_FALSE(platform.SameText("1\xAD", "1"));
}

TEST(Win32Platform, CommandLineNamesThisProgram) {
  Win32Platform platform;
  EXPECT_NE(platform.CommandLine().find("contract_tests_win32"), std::string::npos)
      << platform.CommandLine();
}

}  // namespace
}  // namespace drvn
