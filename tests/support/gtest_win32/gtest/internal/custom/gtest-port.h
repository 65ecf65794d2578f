// GoogleTest's customisation header, taken instead of the stock one by the
// Windows build (tests/CMakeLists.txt). GCC 12's win32 thread model, which the
// Windows build uses, has no std::mutex and no std::condition_variable, from
// which GoogleTest builds its Notification on MinGW; this one is a Win32 event.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

// Lets threads wait until the controlling thread notifies them, once.
class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace testing::internal
