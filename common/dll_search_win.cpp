#include "common/dll_search_win.h"

#include <windows.h>

namespace drvn {

void UseSystemDllSearchOrder() {
  // Looked up at run time: the function is missing on older systems, and an
  // import of it would keep the program from starting there.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto set_default_dll_directories =
      kernel32 ? reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                     reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")))
               : nullptr;
  if (set_default_dll_directories && set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return;
  }
  SetDllDirectoryW(L"");
}

}  // namespace drvn
