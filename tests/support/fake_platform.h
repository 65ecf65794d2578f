// A recording, scriptable platform for native tests: an in-memory registry,
// message boxes answered from a script and recorded, shell starts recorded,
// a settable current directory, file set, clock and command line. Text
// comparison is by bytes; lead bytes are those of code page 932.
#pragma once

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"
#include "tests/support/memory_registry.h"

namespace drvn::test {

struct ShownMessage {
  WindowHandle owner;
  std::string text;
  std::string title;
  unsigned style;
  // The registry's write count when the box was shown: proves a message came
  // before a write.
  size_t writes_before;
};

struct ShellStart {
  std::string path;
  std::string parameters;
};

class FakePlatform : public Platform {
 public:
  MemoryStore store;
  std::vector<ShownMessage> messages;
  std::vector<ShellStart> starts;
  std::deque<int> answers;  // answers to message boxes in order; kIdOk/kIdYes when empty
  std::string current_dir = "C:\\Program Files\\Dravenel";
  std::set<std::string> files;  // existing files, by full path
  ClockTime clock{9, 5, 7};
  std::string time_separator = ":";
  std::string command_line = "\"C:\\Program Files\\Dravenel\\DrvnController.exe\"";
  bool throw_on_message = false;  // ShowMessage raises, as a failing platform call would

  RegistryPtr NewRegistry() override { return store.NewRegistry(); }
  bool SameText(const std::string& a, const std::string& b) override { return a == b; }
  int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                  unsigned style) override;
  void ShellOpen(const std::string& path, const std::string& parameters) override {
    starts.push_back({path, parameters});
  }
  std::string CurrentDir() override { return current_dir; }
  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
  ClockTime Now() override { return clock; }
  std::string TimeSeparator() override { return time_separator; }
  bool IsLeadByte(unsigned char b) override {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  }
  std::string CommandLine() override { return command_line; }
};

}  // namespace drvn::test
