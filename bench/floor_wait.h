// The controller's waits, as the floors of its two paths do them with plain
// Win32 calls, reading rockdata of the open node every poll_ms, at most
// bound_ms; a value that cannot be read ends them.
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

// The handover's: until rockdata is no longer "1".
inline void WaitWhileEnded(HKEY node, ULONGLONG bound_ms, DWORD poll_ms) {
  PollState(node, bound_ms, poll_ms,
            [](const char* state) { return std::strcmp(state, "1") == 0; });
}

// The start's: while rockdata is "1" and has not been "3" yet, or is "3" (the
// application handles the request it was started with); anything else ends
// it ("2", "4", any other text), and so does "1" after "3".
inline void WaitUntilReady(HKEY node, ULONGLONG bound_ms, DWORD poll_ms) {
  bool answered = false;  // "3" has been seen
  PollState(node, bound_ms, poll_ms, [&answered](const char* state) {
    if (std::strcmp(state, "3") == 0) return answered = true;
    return !answered && std::strcmp(state, "1") == 0;
  });
}
