// A FakePlatform whose platform calls can be made to raise, for the catch-all
// guards of the utility's state check and commands.
#pragma once

#include <stdexcept>
#include <string>

#include "tests/support/fake_platform.h"

namespace drvn::test {

class FaultyPlatform : public FakePlatform {
 public:
  bool throw_on_new_registry = false;  // creating a registry object raises
  bool throw_on_compare = false;       // the locale-aware comparison raises
  int throw_on_box = 0;                // the nth message box (1 = first) raises, unrecorded
  bool throw_on_file_query = false;    // FileExists raises
  bool throw_on_shell = false;         // ShellOpen raises

  RegistryPtr NewRegistry() override {
    if (throw_on_new_registry) throw std::runtime_error("registry object not created");
    return FakePlatform::NewRegistry();
  }
  bool SameText(const std::string& a, const std::string& b) override {
    if (throw_on_compare) throw std::runtime_error("comparison failed");
    return FakePlatform::SameText(a, b);
  }
  int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                  unsigned style) override {
    if (++boxes_ == throw_on_box) throw std::runtime_error("message box failed");
    return FakePlatform::ShowMessage(owner, text, title, style);
  }
  bool FileExists(const std::string& path) override {
    if (throw_on_file_query) throw std::runtime_error("file query failed");
    return FakePlatform::FileExists(path);
  }
  bool ShellOpen(const std::string& path, const std::string& parameters) override {
    if (throw_on_shell) throw std::runtime_error("shell start failed");
    return FakePlatform::ShellOpen(path, parameters);
  }

 private:
  int boxes_ = 0;
};

}  // namespace drvn::test
