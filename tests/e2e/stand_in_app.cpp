// Takes the main application's place in the end-to-end tests: a windowless
// program that answers its start as the main application does and then
// appends how it was started (raw command line, current directory) to the
// file named by kStandInLogVariable, in the format that ReadStandInLog
// parses, and exits with 0. Without the variable it does nothing.
//
// The answer, only when a controller (or the benchmark's floor of the
// controller's start, which waits the same way) started it, not when it
// opens a help file for the utility: rockdata reads "3" (launched and
// handling its request), then at once "2" (ready for requests), which ends
// the controller's wait whether or not it saw the "3". Then, once the
// controller has ended, as an application that has ended completely, it puts
// back the value it found, unless something else has changed rockdata
// meanwhile. It never creates the node or the value, and waits for the
// controller at most 10 s. The log entry comes last, so that a test that has
// seen it finds the record as it was.
//
// Trap: the found value must not come back before the controller has ended.
// "1" right after "3" is an application that ran and ended, which ends the
// wait only when the controller's poll saw the "3"; a controller that missed
// it keeps its turn until its own bound, 60 s.
#include <windows.h>
// Needs <windows.h> first.
#include <tlhelp32.h>

#include <optional>
#include <string>

#include "tests/e2e/ui_automation.h"

namespace {

constexpr char kNode[] = "Software\\JavaSoft\\Prefs\\drvn";
constexpr char kRunning[] = "3";
constexpr char kResident[] = "2";

std::string Field(const char* tag, const std::string& bytes) {
  return std::string(tag) + ":" + std::to_string(bytes.size()) + ":" + bytes + "\n";
}

std::string CurrentDir() {
  char dir[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryA(sizeof(dir), dir);
  return n > 0 && n < sizeof(dir) ? std::string(dir, n) : std::string();
}

struct Stored {
  DWORD type = 0;
  std::string bytes;
};

std::optional<Stored> ReadStored(HKEY key) {
  Stored stored;
  DWORD size = 0;
  if (RegQueryValueExA(key, "rockdata", nullptr, &stored.type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  stored.bytes.assign(size, '\0');
  if (RegQueryValueExA(key, "rockdata", nullptr, &stored.type,
                       reinterpret_cast<BYTE*>(stored.bytes.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  stored.bytes.resize(size);
  return stored;
}

void WriteStored(HKEY key, const Stored& stored) {
  RegSetValueExA(key, "rockdata", 0, stored.type,
                 reinterpret_cast<const BYTE*>(stored.bytes.data()),
                 static_cast<DWORD>(stored.bytes.size()));
}

// The controller that started this one, for waiting; null when another
// program started it or the controller is gone.
HANDLE OpenParentController() {
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  bool controller = false;
  for (BOOL more = Process32First(snapshot, &entry); more && parent;
       more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == parent)
      controller = lstrcmpiA(entry.szExeFile, "DrvnController.exe") == 0 ||
                   lstrcmpiA(entry.szExeFile, "floor_start.exe") == 0;
  }
  CloseHandle(snapshot);
  return controller ? OpenProcess(SYNCHRONIZE, FALSE, parent) : nullptr;
}

void AnswerTheStart() {
  HANDLE controller = OpenParentController();
  if (!controller) return;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kNode, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    CloseHandle(controller);
    return;
  }
  if (const std::optional<Stored> found = ReadStored(key)) {
    WriteStored(key, Stored{REG_SZ, std::string(kRunning, sizeof(kRunning))});
    const Stored ready{REG_SZ, std::string(kResident, sizeof(kResident))};
    WriteStored(key, ready);
    WaitForSingleObject(controller, 10000);
    const std::optional<Stored> now = ReadStored(key);
    if (now && now->type == ready.type && now->bytes == ready.bytes) WriteStored(key, *found);
  }
  RegCloseKey(key);
  CloseHandle(controller);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char log_path[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableA(e2e::kStandInLogVariable, log_path, sizeof(log_path));
  if (n == 0 || n >= sizeof(log_path)) return 0;

  AnswerTheStart();
  const std::string record = Field("cmd", GetCommandLineA()) + Field("cwd", CurrentDir());
  HANDLE log = CreateFileA(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(log, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(log);
  return 0;
}
