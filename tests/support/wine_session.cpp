// Keeps the Wine session of a test run up. Without a running program of the
// prefix, every test program boots the session anew (services.exe, plugplay,
// svchost, winedevice, and the desktop for its first window). Under QEMU
// emulation such a boot takes seconds and now and then crashes one of Wine's
// own processes, after which the test's first CreateWindowEx may fail with
// 1400.
//
// A session is whole when wineboot has finished and services.exe runs with
// the program of every service and driver that the registry starts
// automatically (Wine 8: winedevice.exe for the drivers, plugplay.exe, and
// svchost.exe for the event log; the desktop's explorer.exe may end, and does
// under emulation). Under emulation a boot crashes one of Wine's processes in
// most starts, now and then one of these. A session without services.exe is
// booted again, from its wineboot on, by the next program that starts, and
// what that boot starts keeps the program's output handles open.
//
// Prints "ready" on standard output once a top-level window could be created
// (the desktop works), its own message-only window exists and the session has
// been whole for two seconds; then waits until it is ended (wineserver -k),
// looking once a second whether the session is still whole. A message-only
// window is not seen by EnumWindows, so no test finds it.
//
// Exit codes: 1 no window could be created; 2 the session was not whole
// within 90 s, or 15 s after wineboot ended; 3 a program of the session ended
// after "ready". Before 2 and 3 it prints "incomplete:" or "lost:" and the
// programs missing.

// tlhelp32.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <cstdio>
#include <cwctype>
#include <set>
#include <string>

namespace {

constexpr UINT kLookMs = 500;
constexpr int kWholeLooksBeforeReady = 5;
constexpr DWORD kBootBoundMs = 90000;
// After wineboot has ended, services.exe starts the rest within seconds.
constexpr DWORD kAfterBootBoundMs = 15000;
constexpr UINT kWatchMs = 1000;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

DWORD ReadDword(HKEY key, const wchar_t* name, DWORD otherwise) {
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return otherwise;
  }
  return value;
}

// The file name of the program in a service's command line, lower case
// ("svchost.exe" of "C:\windows\system32\svchost.exe -k x", also quoted);
// empty if there is none.
std::wstring ProgramOf(HKEY key) {
  wchar_t line[1024];
  DWORD size = sizeof line - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, L"ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(line), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  line[size / sizeof(wchar_t)] = L'\0';
  std::wstring path = line;
  if (!path.empty() && path[0] == L'"') {
    path = path.substr(1, path.find(L'"', 1) - 1);
  } else {
    path = path.substr(0, path.find(L' '));
  }
  std::size_t slash = path.find_last_of(L"\\/");
  return Lower(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// services.exe and the programs of the services and drivers that start with
// the session.
std::set<std::wstring> SessionPrograms() {
  std::set<std::wstring> programs = {L"services.exe"};
  HKEY services;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services", 0, KEY_READ,
                    &services) != ERROR_SUCCESS) {
    return programs;
  }
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = sizeof name / sizeof name[0];
    LONG status = RegEnumKeyExW(services, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    HKEY service;
    if (RegOpenKeyExW(services, name, 0, KEY_READ, &service) != ERROR_SUCCESS) continue;
    DWORD start = ReadDword(service, L"Start", SERVICE_DISABLED);
    DWORD type = ReadDword(service, L"Type", 0);
    if (start <= SERVICE_AUTO_START) {
      if (type & SERVICE_DRIVER) {
        programs.insert(L"winedevice.exe");
      } else if (type & SERVICE_WIN32) {
        std::wstring program = ProgramOf(service);
        if (!program.empty()) programs.insert(program);
      }
    }
    RegCloseKey(service);
  }
  RegCloseKey(services);
  return programs;
}

// The programs of `wanted` that do not run, and whether wineboot does.
struct Look {
  std::set<std::wstring> missing;
  bool booting = false;
};

Look LookAtSession(const std::set<std::wstring>& wanted) {
  Look look;
  look.missing = wanted;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    look.booting = true;  // nothing seen: not whole
    return look;
  }
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::wstring program = Lower(entry.szExeFile);
    look.missing.erase(program);
    if (program == L"wineboot.exe") look.booting = true;
  }
  CloseHandle(snapshot);
  return look;
}

void Say(const char* what, const std::set<std::wstring>& programs) {
  std::printf("%s", what);
  for (const std::wstring& program : programs) std::printf(" %ls", program.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"DrvnWineSession";
  if (!RegisterClassW(&window_class)) return 1;

  HWND probe = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                               nullptr, instance, nullptr);
  if (!probe) return 1;
  DestroyWindow(probe);
  if (!CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                       instance, nullptr)) {
    return 1;
  }

  // From the prefix's registry, whose services drvn_make_prefix checked.
  const std::set<std::wstring> wanted = SessionPrograms();
  Say("session:", wanted);

  // The session is looked at from this thread's message loop, so that the
  // window keeps answering while the boot goes on.
  const DWORD started = GetTickCount();
  DWORD booted = started;  // when wineboot was last seen running
  int whole_looks = 0;
  bool ready = false;
  SetTimer(nullptr, 0, kLookMs, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message != WM_TIMER || message.hwnd) {
      DispatchMessageW(&message);
      continue;
    }
    Look look = LookAtSession(wanted);
    if (ready) {
      if (!look.missing.empty()) {
        Say("lost:", look.missing);
        return 3;
      }
      continue;
    }
    const DWORD now = GetTickCount();
    if (look.booting) booted = now;
    whole_looks = look.missing.empty() && !look.booting ? whole_looks + 1 : 0;
    if (whole_looks == kWholeLooksBeforeReady) {
      ready = true;
      std::puts("ready");
      std::fflush(stdout);
      SetTimer(nullptr, message.wParam, kWatchMs, nullptr);
    } else if (now - started > kBootBoundMs || now - booted > kAfterBootBoundMs) {
      Say(look.booting ? "incomplete: wineboot.exe still runs;" : "incomplete:", look.missing);
      return 2;
    }
  }
  return 0;
}
