// A resident main application for the load tests (a test fixture, never
// shipped). Command line: <log file> <idle time-out ms> [<poll interval ms>
// [<processing ms>]].
//
// On start it creates the node if needed and sets rockdata to "2". Then it
// polls rockdata:
//   "1"  a launch request: reads execno, paramurl and localcachename, appends
//        them as one entry to the log (resident_log.h), and sets rockdata
//        back to "2", after reporting "3" for the processing time when one
//        is given;
//   "4"  a release request: sets rockdata to "1", as an instance that ends
//        completely does, logs the end and exits with 0.
// After the idle time-out without a request it also sets "1" and exits with 0.
// It never creates the node again once it has gone; while the node is missing
// it just keeps polling. Exit code 2 for a bad command line, 3 when the node
// cannot be created at start.
//
// Started as Dravenel.exe, when the variable DRVN_RESIDENT_AS_MAIN_APP is
// "<log file>|<idle time-out ms>|<poll interval ms>|<start-up ms>" followed
// by "|<running ms>|<code after running>[|<processing ms>]" or not, it acts as a main
// application behind a launcher: it logs its start (command line) and starts
// itself again with the argument "--launched", then exits at once. The
// launched copy sets "3" after the start-up time (creating the node if
// needed), handling the request it was started with for the running time
// (1000 ms when not given). Then, as the code after running says:
//   "2"  (the default) resident and waiting: it sets "2" and goes on as above;
//   "1"  it ran without residency: it sets "1", logs the end and exits with 0.
// While it runs, "4" (released) ends it as above.
//
// Values are read the way the main application's Java preferences store reads
// them: the stored bytes less the last one (taken as the terminator), then
// each "\" turned into "/". The text is decoded in the ANSI code page first, so
// a "\" byte that is the second byte of a double-byte character stays as it is.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/win_handles.h"
#include "tests/load/resident_log.h"

namespace {

constexpr char kNode[] = "Software\\JavaSoft\\Prefs\\drvn";

// The stored bytes of a value, exactly; nothing when the value cannot be read.
std::optional<std::string> ReadStored(HKEY key, const char* name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) break;
    std::string data(size + 1, '\0');
    DWORD got = size + 1;
    const LONG result =
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &got);
    if (result == ERROR_MORE_DATA) continue;  // grew between the two calls
    if (result != ERROR_SUCCESS) break;
    data.resize(got < size ? got : size);  // never the terminator the system may add
    return data;
  }
  return std::nullopt;
}

// What the Java preferences store makes of the stored bytes.
std::string JavaDecoded(std::string stored) {
  if (!stored.empty()) stored.pop_back();
  std::string text;
  for (size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < stored.size()) {
      text += c;
      text += stored[++i];
    } else {
      text += c == '\\' ? '/' : c;
    }
  }
  return text;
}

std::optional<std::string> ReadText(HKEY key, const char* name) {
  std::optional<std::string> stored = ReadStored(key, name);
  if (!stored) return std::nullopt;
  return JavaDecoded(std::move(*stored));
}

bool WriteText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// The node if it exists, opened for reading and writing values.
drvn::UniqueHKey OpenNode() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kNode, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return {};
  }
  return drvn::UniqueHKey(key);
}

drvn::UniqueHKey CreateNode() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kNode, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  return drvn::UniqueHKey(key);
}

void Append(const std::string& log_path, const std::string& entry) {
  HANDLE file = CreateFileA(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  CloseHandle(file);
}

// Sets "1" if the node still exists, logs why, and gives the exit code.
int End(const std::string& log_path, const char* reason) {
  if (drvn::UniqueHKey node = OpenNode()) WriteText(node.get(), "rockdata", "1");
  Append(log_path, load::FormatEnd(reason));
  return 0;
}

constexpr char kMainAppVariable[] = "DRVN_RESIDENT_AS_MAIN_APP";
constexpr char kLaunched[] = "--launched";

struct Settings {
  std::string log_path;
  ULONGLONG idle_ms = 0;
  DWORD poll_ms = 5;
  DWORD startup_ms = 0;
  ULONGLONG running_ms = 1000;
  bool resident = true;  // the code after running is "2", not "1"
  DWORD processing_ms = 0;  // "3" after each take-up, for this long
};

// The settings of the main-application mode; nothing when the variable is
// unset or has too few fields.
std::optional<Settings> MainAppSettings() {
  char value[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableA(kMainAppVariable, value, sizeof(value));
  if (n == 0 || n >= sizeof(value)) return std::nullopt;
  const std::string text(value, n);
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t bar = text.find('|', from);
    fields.push_back(text.substr(from, bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (fields.size() < 4) return std::nullopt;
  Settings settings{fields[0], std::strtoull(fields[1].c_str(), nullptr, 10),
                    std::strtoul(fields[2].c_str(), nullptr, 10),
                    std::strtoul(fields[3].c_str(), nullptr, 10)};
  if (fields.size() > 4) settings.running_ms = std::strtoull(fields[4].c_str(), nullptr, 10);
  if (fields.size() > 5) settings.resident = fields[5] != "1";
  if (fields.size() > 6) settings.processing_ms = std::strtoul(fields[6].c_str(), nullptr, 10);
  return settings;
}

// The launcher: logs the start, starts the application proper and ends.
int Launch(const Settings& settings) {
  Append(settings.log_path, load::FormatStart(GetCommandLineA()));
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
  if (n == 0 || n >= sizeof(self)) return 4;
  std::string command_line = "\"" + std::string(self, n) + "\" " + kLaunched;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 4;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Settings> main_app = MainAppSettings();
  const bool launched = main_app && argc == 2 && std::string(argv[1]) == kLaunched;
  if (main_app && !launched) return Launch(*main_app);
  if (!main_app && argc < 3) return 2;
  const std::string log_path = main_app ? main_app->log_path : argv[1];
  const ULONGLONG idle_ms = main_app ? main_app->idle_ms : std::strtoull(argv[2], nullptr, 10);
  const DWORD poll_ms = main_app   ? main_app->poll_ms
                        : argc > 3 ? std::strtoul(argv[3], nullptr, 10)
                                   : 5;
  const DWORD processing_ms = main_app   ? main_app->processing_ms
                              : argc > 4 ? std::strtoul(argv[4], nullptr, 10)
                                         : 0;

  if (launched) {
    Sleep(main_app->startup_ms);
    {
      drvn::UniqueHKey node = CreateNode();
      if (!node || !WriteText(node.get(), "rockdata", "3")) return 3;
    }
    for (const ULONGLONG began = GetTickCount64(); GetTickCount64() - began < main_app->running_ms;
         Sleep(poll_ms)) {
      drvn::UniqueHKey node = OpenNode();
      if (node && ReadText(node.get(), "rockdata") == "4") {
        node.reset();
        return End(log_path, load::kEndReleased);
      }
    }
    if (!main_app->resident) return End(log_path, load::kEndRan);
  }
  {
    drvn::UniqueHKey node = CreateNode();
    if (!node || !WriteText(node.get(), "rockdata", "2")) return 3;
  }
  ULONGLONG last_request = GetTickCount64();
  for (;;) {
    Sleep(poll_ms);
    if (GetTickCount64() - last_request > idle_ms) return End(log_path, load::kEndIdle);
    drvn::UniqueHKey node = OpenNode();
    if (!node) continue;
    const std::optional<std::string> state = ReadText(node.get(), "rockdata");
    if (state == "4") {
      node.reset();
      return End(log_path, load::kEndReleased);
    }
    if (state != "1") continue;
    const load::TakenRequest request{ReadText(node.get(), "execno"),
                                     ReadText(node.get(), "paramurl"),
                                     ReadText(node.get(), "localcachename")};
    Append(log_path, load::FormatRequest(request));
    if (processing_ms) {
      WriteText(node.get(), "rockdata", "3");
      Sleep(processing_ms);
    }
    WriteText(node.get(), "rockdata", "2");
    last_request = GetTickCount64();
  }
}
