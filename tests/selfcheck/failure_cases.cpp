// Two cases in this order, for failure_check.cpp: the first fails on purpose
// while a second thread of its own runs, the second passes. Under QEMU a
// Windows exception raised by GoogleTest's report of the failure would end
// the process there and then (tests/support/gtest_win32/no_debug_output.h).
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

namespace {

struct Events {
  HANDLE running;
  HANDLE stop;
};

DWORD WINAPI RunUntilStopped(void* argument) {
  Events* events = static_cast<Events*>(argument);
  SetEvent(events->running);
  WaitForSingleObject(events->stop, INFINITE);
  return 0;
}

TEST(FailureReport, FailsWhileASecondThreadRuns) {
  Events events = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                   CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ASSERT_NE(events.running, nullptr);
  ASSERT_NE(events.stop, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, RunUntilStopped, &events, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The report of the failure starts GoogleTest's thread watcher. Under QEMU
  // a thread started before the one started last runs its own code ends the
  // process too: another fault than the one this case is about.
  ASSERT_EQ(WaitForSingleObject(events.running, 60000), WAIT_OBJECT_0);

  EXPECT_EQ(2 + 2, 5) << "a failure on purpose";

  SetEvent(events.stop);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(events.stop);
  CloseHandle(events.running);
}

TEST(FailureReport, RunsAfterTheFailure) { EXPECT_EQ(2 + 2, 4); }

}  // namespace
