// The controller's wait, as the floors of its two paths do it with plain Win32
// calls: reads rockdata of the open node every poll_ms until it is no longer
// "1" or cannot be read, at most bound_ms.
#pragma once

#include <windows.h>

#include <cstring>

inline void WaitWhileEnded(HKEY node, ULONGLONG bound_ms, DWORD poll_ms) {
  char state[16];
  for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < bound_ms; Sleep(poll_ms)) {
    DWORD size = sizeof(state) - 1;
    if (RegQueryValueExA(node, "rockdata", nullptr, nullptr, reinterpret_cast<BYTE*>(state),
                         &size) != ERROR_SUCCESS) {
      return;
    }
    state[size] = 0;
    if (std::strcmp(state, "1") != 0) return;
  }
}
