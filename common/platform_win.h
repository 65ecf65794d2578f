// The Win32 implementation of the platform layer, used by both programs.
#pragma once

#include "common/platform.h"

namespace drvn {

class Win32Platform : public Platform {
 public:
  RegistryPtr NewRegistry() override;
  bool SameText(const std::string& a, const std::string& b) override;
  int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                  unsigned style) override;
  void ShellOpen(const std::string& path, const std::string& parameters) override;
  std::string CurrentDir() override;
  bool FileExists(const std::string& path) override;
  ClockTime Now() override;
  std::string TimeSeparator() override;
  bool IsLeadByte(unsigned char byte) override;
  std::string CommandLine() override;
};

// UTF-8 to UTF-16, for the wide user-interface functions.
std::wstring Widen(const std::string& utf8);

}  // namespace drvn
