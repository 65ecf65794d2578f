// The controller's waits, as the floors of its two paths do them with plain
// Win32 calls, reading rockdata of the open node every poll_ms; a value that
// cannot be read ends them.
#pragma once

#include <windows.h>

#include <cstring>

// Reads rockdata every poll_ms for as long as waiting(state) holds, at most
// bound_ms; a value that cannot be read ends it.
template <typename Waiting>
void PollState(HKEY node, ULONGLONG bound_ms, DWORD poll_ms, Waiting waiting) {
  char state[16];
  for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < bound_ms; Sleep(poll_ms)) {
    DWORD size = sizeof(state) - 1;
    if (RegQueryValueExA(node, "rockdata", nullptr, nullptr, reinterpret_cast<BYTE*>(state),
                         &size) != ERROR_SUCCESS) {
      return;
    }
    state[size] = 0;
    if (!waiting(state)) return;
  }
}

// Both paths' first wait: until rockdata is no longer "1" (the request is
// taken up, or the started application has answered).
inline void WaitWhilePending(HKEY node, ULONGLONG bound_ms, DWORD poll_ms) {
  PollState(node, bound_ms, poll_ms,
            [](const char* state) { return std::strcmp(state, "1") == 0; });
}

// And then: while rockdata is "3" (the application processes the request),
// at most 5 s.
inline void WaitWhileProcessing(HKEY node, DWORD poll_ms) {
  PollState(node, 5000, poll_ms, [](const char* state) { return std::strcmp(state, "3") == 0; });
}
