// Bench's debugger runs: which DLLs each path has loaded when it ends.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "bench/bench_resident.h"
#include "bench/bench_run.h"

namespace drvn::bench {

namespace {

// The file name of a DLL being loaded, lower case: from its file handle,
// else from the name the loader passes.
std::string DllName(HANDLE process, const LOAD_DLL_DEBUG_INFO& dll) {
  // GetFinalPathNameByHandleW returns the length without the terminator on success but the size it
  // needs when the buffer is too small, so 1024 or more means no usable path and the name pointer
  // is tried instead.
  std::wstring path;
  if (dll.hFile) {
    wchar_t buffer[1024];
    const DWORD length = GetFinalPathNameByHandleW(dll.hFile, buffer, 1024, 0);
    if (length > 0 && length < 1024) path.assign(buffer, length);
  }
  void* name_address = nullptr;
  // lpImageName is an address in the debugged process that holds another address, that of the
  // text, so it takes two reads. Either may be null.
  if (path.empty() && dll.lpImageName &&
      ReadProcessMemory(process, dll.lpImageName, &name_address, sizeof(name_address), nullptr) &&
      name_address) {
    // Zeroed and read one character short, so the text ends in a null however much is copied.
    wchar_t buffer[1024] = {};
    if (dll.fUnicode) {
      ReadProcessMemory(process, name_address, buffer, sizeof(buffer) - sizeof(wchar_t), nullptr);
      path = buffer;
    } else {
      char narrow[1024] = {};
      ReadProcessMemory(process, name_address, narrow, sizeof(narrow) - 1, nullptr);
      path = e2e::Wide(narrow);
    }
  }
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole text is kept.
  // C:\windows\system32\KERNEL32.dll becomes kernel32.dll.
  std::string name = e2e::Utf8(path.substr(path.find_last_of(L"\\/") + 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.empty() ? "?" : name;
}

// Posted, never sent: the process may be stopped at a debug event.
void AnswerWindows(DWORD pid) {
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Hidden windows are left alone, so a window still being set up is not closed before it has
    // been shown.
    if (owner != pid || !IsWindowVisible(window)) continue;
    // #32770 is the system's dialog class, which message boxes use.
    if (e2e::ClassName(window) == "#32770") {
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    } else {
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
  }
}

}  // namespace

std::optional<std::vector<std::string>> Bench::LoadedDlls(const std::string& path) {
  if (path == "controller handover" || path == "floor_handover") {
    // The state comes before the Taker, which needs the node to exist and would take up a "1" left
    // by an earlier run at once.
    if (!SetHandoverState()) return std::nullopt;
    Taker taker;
    auto dlls =
        DllsAtExit(targets_.at(path == "floor_handover" ? path : "controller"), kHandoverTail);
    // Asked only after the process has ended, because Took stops the thread that answers the
    // request.
    return taker.Took("1", kStoredUrl) ? dlls : std::nullopt;
  }
  if (path == "controller start" || path == "floor_start") {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return std::nullopt;
    auto dlls = DllsAtExit(targets_.at(path == "floor_start" ? path : "controller"), "");
    return StandInStarted() ? dlls : std::nullopt;
  }
  if (path == "controller message box") {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "3")) return std::nullopt;
    return DllsAtExit(targets_.at("controller"), "");
  }
  if (path == "utility window" || path == "floor_window") {
    if (!e2e::reg::SetString(e2e::reg::kNode, "rockdata", "1")) return std::nullopt;
    return DllsAtExit(targets_.at(path == "floor_window" ? path : "utility"), "");
  }
  return DllsAtExit(targets_.at(path), "");
}

std::optional<std::vector<std::string>> Bench::DllsAtExit(const std::string& exe,
                                                          const std::string& tail) {
  Launched launched = Launch(exe, tail, DEBUG_ONLY_THIS_PROCESS);
  if (!launched.process) return std::nullopt;
  HANDLE process = launched.process.handle();
  // An unload event carries only the base address, so the names are kept under it.
  std::map<void*, std::string> loaded;  // by base address
  const double deadline = NowMs() + static_cast<double>(kRunBound.count());
  bool overran = false;
  for (;;) {
    DEBUG_EVENT event{};
    // The wait is short so that a process sitting in a window, which raises no events, still gets
    // its windows answered and its deadline checked.
    if (!WaitForDebugEvent(&event, 50)) {
      if (NowMs() > deadline) {
        // The loop goes on after this: the exit event must still be received and continued before
        // the process can go.
        TerminateProcess(process, 1);
        overran = true;
      }
      AnswerWindows(launched.process.pid());
      continue;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        loaded[event.u.LoadDll.lpBaseOfDll] = DllName(process, event.u.LoadDll);
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case UNLOAD_DLL_DEBUG_EVENT:
        loaded.erase(event.u.UnloadDll.lpBaseOfDll);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // Breakpoints, such as the loader's initial one, are swallowed. Other exceptions go back
        // to the program's own handlers.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      default:
        break;
    }
    const bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (ended) break;
  }
  if (overran) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [base, name] : loaded) names.push_back(name);
  // The map is in address order, which can differ between runs.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace drvn::bench
