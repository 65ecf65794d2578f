#include "common/platform_win.h"

// clang-format off
#include <windows.h>  // before every other Windows header
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/failure_text.h"
#include "common/registry_win.h"

namespace drvn {
namespace {

// user32 and shell32 are not imported: a program loads each only on the path
// that uses it, by its full path in the system directory, so that a DLL of the
// same name in the program's or the current directory is never picked up. A
// loaded DLL stays loaded for the process's life (each call takes one more
// reference, which costs next to nothing). Throws Error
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
  if (!address) throw Error(std::string("cannot load ") + name);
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

// "X:\..." or "\\server\...".
bool IsAbsoluteDosPath(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') ||
         (path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\');
}

// The variable's value; empty when unset.
std::wstring EnvironmentValue(const wchar_t* name) {
  std::wstring value;
  DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);  // includes the NUL
  while (needed > value.size()) {
    value.assign(needed, L'\0');
    needed = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  }
  value.resize(needed);  // the length without the NUL; 0 when unset
  return value;
}

// SHGetFolderPathW of shell32, declared here so that the shell's headers stay out.
using GetFolderPathW = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
constexpr int kCsidlLocalAppData = 0x001C;
constexpr int kCsidlProfile = 0x0028;
constexpr DWORD kFolderCurrent = 0;

// The shell's idea of the folder (a CSIDL); empty when it has none or shell32
// will not load.
std::wstring ShellFolder(int csidl) {
  try {
    const auto get_folder = SystemFunction<GetFolderPathW>(L"shell32.dll", "SHGetFolderPathW");
    wchar_t path[MAX_PATH] = {};
    if (get_folder(nullptr, csidl, nullptr, kFolderCurrent, path) == S_OK) return path;
  } catch (const Error&) {
  }
  return std::wstring();
}

// The folder the variable names, else the shell's: the variable is what
// "%NAME%" means to the user, costs nothing and keeps shell32 off the path;
// the shell is asked only when it is unset or not an absolute path. UTF-8,
// without a trailing "\" except at a root; empty when neither knows.
std::string UserFolder(const wchar_t* variable, int csidl) {
  std::wstring dir = EnvironmentValue(variable);
  if (!IsAbsoluteDosPath(dir)) dir = ShellFolder(csidl);
  while (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return IsAbsoluteDosPath(dir) ? Narrow(dir) : std::string();
}

// Why a shell start that gave result failed: the system's code where the shell
// set one (GetLastError, cleared before the call), else the shell's result,
// which for 2, 3, 5, 8 and 11 is the Win32 code of that name and otherwise
// the shell's own (0: out of memory or resources).
std::uint32_t ShellFailure(HINSTANCE result) {
  const DWORD error = GetLastError();
  if (error != ERROR_SUCCESS) return error;
  const auto code = static_cast<std::uint32_t>(reinterpret_cast<INT_PTR>(result));
  return code == 0 ? ERROR_NOT_ENOUGH_MEMORY : code < 26 ? code : kShellCode | code;
}

// 100-ns units since 1601, of a FILETIME.
std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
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

void Win32Platform::LetAnyProcessComeForward() {
  try {
    SystemFunction<decltype(&AllowSetForegroundWindow)>(L"user32.dll",
                                                        "AllowSetForegroundWindow")(ASFW_ANY);
  } catch (const Error&) {
    // Without user32 the request is handed over all the same.
  }
}

// ShellExecuteA reports success as a value above 32.
bool Win32Platform::ShellOpen(const std::string& path, const std::string& parameters) {
  const auto shell_execute =
      SystemFunction<decltype(&ShellExecuteA)>(L"shell32.dll", "ShellExecuteA");
  SetLastError(ERROR_SUCCESS);
  const HINSTANCE result =
      shell_execute(nullptr, "open", path.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(result) > 32) return true;
  last_failure_ = ShellFailure(result);
  return false;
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

// One reading of the clock, made local as GetLocalTime makes it (the bias in
// force now, daylight saving included): the offset is that of the very
// instant shown, which two separate readings of local and UTC time could
// straddle a second or a bias change between.
ClockTime Win32Platform::Now() {
  FILETIME utc, local;
  SYSTEMTIME time;
  GetSystemTimeAsFileTime(&utc);
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) {
    // Not for any reading before the year 30828: the local time alone, offset 0.
    GetLocalTime(&time);
    local = utc;
  }
  constexpr std::int64_t kTicksPerMinute = 60LL * 10000000;
  ClockTime now{time.wHour, time.wMinute, time.wSecond, time.wYear, time.wMonth, time.wDay};
  now.millisecond = time.wMilliseconds;
  now.utc_offset_minutes = static_cast<int>((Ticks(local) - Ticks(utc)) / kTicksPerMinute);
  return now;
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

std::string Win32Platform::LocalAppDataDir() {
  return UserFolder(L"LOCALAPPDATA", kCsidlLocalAppData);
}

std::string Win32Platform::UserProfileDir() { return UserFolder(L"USERPROFILE", kCsidlProfile); }

bool Win32Platform::SameTextIgnoringCase(const std::string& a, const std::string& b) {
  const std::wstring wide_a = Widen(a), wide_b = Widen(b);
  return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                              static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

// A profile's path is far shorter than MAX_PATH.
std::string Win32Platform::ShortPath(const std::string& path) {
  wchar_t short_path[MAX_PATH];
  const DWORD length = GetShortPathNameW(Widen(path).c_str(), short_path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? Narrow(std::wstring(short_path, length)) : std::string();
}

// The conversion of the A functions: best fit, and "?" for what has none.
std::string Win32Platform::ThroughAnsi(const std::string& utf8) {
  const std::wstring wide = Widen(utf8);
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string ansi(size, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), size,
                      nullptr, nullptr);
  return AnsiToUtf8(ansi);
}

std::string Win32Platform::ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? Narrow(std::wstring(name, size)) : std::string();
}

// The name is asked as well as the handle: Wine opens what a link leads to
// even so, and shows a link to a folder as a reparse point only by its name.
// The handle is opened first and refuses deletion, so that the name cannot be
// given to something else between the two.
HANDLE OpenItself(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                  bool folder) {
  HANDLE raw = CreateFileW(
      path.c_str(), access, share, nullptr, disposition,
      FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL),
      nullptr);
  if (raw == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(raw, &info) &&
      !((info.dwFileAttributes | GetFileAttributesW(path.c_str())) &
        FILE_ATTRIBUTE_REPARSE_POINT) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == !folder &&
      (folder || info.nNumberOfLinks == 1))
    return raw;
  CloseHandle(raw);
  SetLastError(ERROR_CANT_ACCESS_FILE);
  return nullptr;
}

bool Win32Platform::MakeDir(const std::string& path) {
  const std::wstring wide = Widen(path);
  // The reason to report is the making's, unless the folder was there.
  const DWORD made = CreateDirectoryW(wide.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
  const UniqueHandle folder(OpenItself(wide, FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, true));
  if (!folder)
    last_failure_ = made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS ? made : GetLastError();
  return static_cast<bool>(folder);
}

std::vector<std::string> Win32Platform::ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Widen(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      names.push_back(Narrow(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Flushed before it counts as written: a full disk may only show there. A
// failed file is marked for deletion through its handle, opened with DELETE
// access, and goes when that handle closes: removing it by name afterwards
// could remove a file that another process made under that name meanwhile.
FileWrite Win32Platform::WriteNewFile(const std::string& path, const std::string& bytes) {
  HANDLE raw = CreateFileW(Widen(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD error = last_failure_ = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? FileWrite::kExists
                                                                       : FileWrite::kFailed;
  }
  UniqueHandle file(raw);
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    ok = WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  if (ok && FlushFileBuffers(file.get())) return FileWrite::kDone;
  last_failure_ = GetLastError();
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition));
  return FileWrite::kFailed;
}

// Without MOVEFILE_COPY_ALLOWED a move is a rename or nothing; without
// MOVEFILE_REPLACE_EXISTING it never replaces. A handle open on the file
// without FILE_SHARE_DELETE refuses the rename with a sharing violation.
FileWrite Win32Platform::MoveToNewName(const std::string& from, const std::string& to) {
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return FileWrite::kDone;
  switch (last_failure_ = GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileWrite::kExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
      return FileWrite::kInUse;
    default:
      return FileWrite::kFailed;
  }
}

bool Win32Platform::RemoveFile(const std::string& path) {
  if (DeleteFileW(Widen(path).c_str())) return true;
  last_failure_ = GetLastError();
  return false;
}

// A token that cannot be opened or asked tells nothing: not elevated, no
// integrity level. The version is RtlGetVersion's, which no compatibility
// mode bends (GetVersionEx's does).
ProcessFacts Win32Platform::ThisProcess() {
  ProcessFacts facts;
  facts.process_id = GetCurrentProcessId();
  DWORD session = 0;
  if (ProcessIdToSessionId(facts.process_id, &session)) facts.session_id = session;
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    facts.elevated =
        GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
        elevation.TokenIsElevated != 0;
    // The label's SID, S-1-16-<RID>, follows the structure in the buffer.
    DWORD label[16];
    const auto* mandatory = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label);
    if (GetTokenInformation(token.get(), TokenIntegrityLevel, label, sizeof(label), &size) &&
        *GetSidSubAuthorityCount(mandatory->Label.Sid) > 0)
      facts.integrity_rid = static_cast<std::int32_t>(*GetSidSubAuthority(
          mandatory->Label.Sid, *GetSidSubAuthorityCount(mandatory->Label.Sid) - 1u));
  }
  using GetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  const auto get_version = reinterpret_cast<GetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (get_version && get_version(&version) == 0) {
    facts.windows_major = version.dwMajorVersion;
    facts.windows_minor = version.dwMinorVersion;
    facts.windows_build = version.dwBuildNumber;
  }
  BOOL wow64 = FALSE;
  facts.wow64 = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
  facts.ansi_code_page = GetACP();
  // Each text fits MAX_PATH or is left out (then empty).
  wchar_t text[MAX_PATH] = {};
  GetUserDefaultLocaleName(text, LOCALE_NAME_MAX_LENGTH);
  facts.user_locale = Narrow(text);
  text[0] = L'\0';
  if (GetCurrentDirectoryW(MAX_PATH, text) >= MAX_PATH) text[0] = L'\0';
  facts.current_dir = Narrow(text);
  // The program's path less its name; its folder keeps a "\" only at a root.
  text[0] = L'\0';
  if (GetModuleFileNameW(nullptr, text, MAX_PATH) >= MAX_PATH) text[0] = L'\0';
  wchar_t* name = std::wcsrchr(text, L'\\');
  if (name) name[name - text > 2 ? 0 : 1] = L'\0';
  facts.program_folder = Narrow(text);
  return facts;
}

std::string Win32Platform::AnsiToUtf8(const std::string& ansi) {
  if (ansi.empty()) return std::string();
  const int size =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (size <= 0) return std::string();
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), size);
  return Narrow(wide);
}

// ShellExecuteW reports success as a value above 32. A shell32 that will not
// load is a failure like any other here: the record is no reason to stop.
bool Win32Platform::OpenFolder(const std::string& path) {
  try {
    const auto shell_execute =
        SystemFunction<decltype(&ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    SetLastError(ERROR_SUCCESS);
    const HINSTANCE result =
        shell_execute(nullptr, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(result) > 32) return true;
    last_failure_ = ShellFailure(result);
  } catch (const Error&) {
    last_failure_ = GetLastError();  // of loading shell32
  }
  return false;
}

}  // namespace drvn
