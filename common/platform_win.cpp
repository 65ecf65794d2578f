#include "common/platform_win.h"

// clang-format off
#include <windows.h>  // before every other Windows header
#include <shellapi.h>
// clang-format on

#include <cwchar>
#include <stdexcept>
#include <string>

#include "common/registry_win.h"

namespace drvn {
namespace {

// user32 and shell32 are not imported: a program loads each only on the path
// that uses it, by its full path in the system directory, so that a DLL of the
// same name in the program's or the current directory is never picked up. A
// loaded DLL stays loaded for the process's life (each call takes one more
// reference, which costs next to nothing). Throws std::runtime_error
// when the DLL or the function cannot be loaded.
FARPROC SystemProc(const wchar_t* dll, const char* name) {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  HMODULE module = nullptr;
  if (length > 0 && length + 1 + std::wcslen(dll) < MAX_PATH) {
    path[length] = L'\\';
    std::wcscpy(path + length + 1, dll);
    module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  FARPROC address = module ? GetProcAddress(module, name) : nullptr;
  if (!address) throw std::runtime_error(std::string("cannot load ") + name);
  return address;
}

template <typename Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemProc(dll, name)));
}

// UTF-16 to UTF-8.
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  }
  return out;
}

RegistryPtr Win32Platform::NewRegistry() { return NewWin32Registry(); }

bool Win32Platform::SameText(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_USER_DEFAULT, 0, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

int Win32Platform::ShowMessage(WindowHandle owner, const std::string& text,
                               const std::string& title, unsigned style) {
  const auto message_box = SystemFunction<decltype(&MessageBoxW)>(L"user32.dll", "MessageBoxW");
  return message_box(reinterpret_cast<HWND>(owner), Widen(text).c_str(), Widen(title).c_str(),
                     style);
}

// ShellExecuteA reports success as a value above 32.
bool Win32Platform::ShellOpen(const std::string& path, const std::string& parameters) {
  const auto shell_execute =
      SystemFunction<decltype(&ShellExecuteA)>(L"shell32.dll", "ShellExecuteA");
  const HINSTANCE result =
      shell_execute(nullptr, "open", path.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

std::string Win32Platform::CurrentDir() {
  std::string dir;
  DWORD needed = GetCurrentDirectoryA(0, nullptr);  // includes the NUL
  while (needed > dir.size()) {
    dir.assign(needed, '\0');
    needed = GetCurrentDirectoryA(static_cast<DWORD>(dir.size()), dir.data());
  }
  dir.resize(needed);  // on success the length without the NUL; 0 on failure
  return dir;
}

bool Win32Platform::FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

ClockTime Win32Platform::Now() {
  SYSTEMTIME time;
  GetLocalTime(&time);
  return ClockTime{time.wHour, time.wMinute, time.wSecond};
}

std::string Win32Platform::TimeSeparator() {
  wchar_t buffer[16] = {};
  int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, buffer, 16);
  std::string separator = length > 1 ? Narrow(std::wstring(buffer, length - 1)) : std::string();
  return separator.empty() ? ":" : separator;
}

bool Win32Platform::IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

std::string Win32Platform::CommandLine() {
  const char* line = GetCommandLineA();
  return line ? line : "";
}

}  // namespace drvn
