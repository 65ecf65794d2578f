// Another process at the diagnostic record's file, for the appending cases.
//
//   append EVENT PATH OLDER ROTATE_AT WRITER COUNT
//     writes "ready" to its standard output, waits (at most 60 s) for the
//     manual-reset event EVENT, then appends the blocks WRITER 0..COUNT-1
//     (record_blocks.h) through Win32Platform::AppendWhole, one by one, with
//     a short pause after each.
//   hold EVENT PATH
//     opens PATH for reading without sharing it (as the appenders' lock
//     file is held), writes "held", keeps it until the manual-reset event
//     EVENT is set (at most 60 s) and ends without closing it (the system
//     closes it).
//   read PATH MS
//     opens PATH for reading, sharing only reading (a reader that lets
//     nobody write), writes "held", keeps it MS milliseconds and closes it.
//
// Exit codes: 0 done, 2 wrong arguments, 3 the event or the lock could not be
// had, 4 an append reported failure.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform_win.h"
#include "tests/contract/record_blocks.h"

namespace {

void Say(const char* line) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &written, nullptr);
}

// The arguments as UTF-8: the paths may hold characters outside the ANSI
// code page.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size > 0 ? size : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
    argument.resize(argument.size() - 1);
    arguments.push_back(argument);
  }
  LocalFree(wide);
  return arguments;
}

int Append(const std::vector<std::string>& argv) {
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[2].c_str());
  if (!go) return 3;
  Say("ready\n");
  if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 3;
  CloseHandle(go);
  const std::uint64_t rotate_at = std::strtoull(argv[5].c_str(), nullptr, 10);
  const int writer = std::atoi(argv[6].c_str());
  const int count = std::atoi(argv[7].c_str());
  drvn::Win32Platform platform;
  int failed = 0;
  for (int index = 0; index < count; ++index) {
    if (!platform.AppendWhole(argv[3], argv[4], drvn::test::RecordBlock(writer, index), rotate_at))
      ++failed;
    // A pause, as between separate runs: the lock file is tried again every
    // 20 ms, so that one that appends again at once would keep the others
    // out.
    Sleep(30);
  }
  return failed ? 4 : 0;
}

HANDLE OpenForReading(const std::string& path, DWORD share) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
  return CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_ALWAYS, 0, nullptr);
}

int Hold(const std::vector<std::string>& argv) {
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[2].c_str());
  if (!done || OpenForReading(argv[3], 0) == INVALID_HANDLE_VALUE) return 3;
  Say("held\n");
  WaitForSingleObject(done, 60000);
  return 0;  // open still: closed by the system
}

int Read(const std::vector<std::string>& argv) {
  HANDLE file = OpenForReading(argv[2], FILE_SHARE_READ);
  if (file == INVALID_HANDLE_VALUE) return 3;
  Say("held\n");
  Sleep(std::strtoul(argv[3].c_str(), nullptr, 10));
  CloseHandle(file);
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> argv = Arguments();
  const std::string mode = argv.size() > 1 ? argv[1] : "";
  if (mode == "append" && argv.size() == 8) return Append(argv);
  if (mode == "hold" && argv.size() == 4) return Hold(argv);
  if (mode == "read" && argv.size() == 4) return Read(argv);
  return 2;
}
