// Four cases in this order, for failure_check.cpp: the first skips on purpose
// (GTEST_SKIP, as the checks that only Windows decides do under Wine) while a
// second thread of its own runs, the second passes; the third fails on
// purpose while a second thread runs, the fourth passes. GoogleTest reports a
// skip as it reports a failure: under QEMU a Windows exception raised by that
// report would end the process there and then
// (tests/support/gtest_win32/no_debug_output.h).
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

// A second thread of the process runs while it lives. The report of a
// failure or a skip starts GoogleTest's thread watcher: under QEMU a thread
// started before the one started last runs its own code ends the process too,
// another fault than the one these cases are about, so it is waited for.
class SecondThread {
 public:
  SecondThread()
      : events_{CreateEventW(nullptr, TRUE, FALSE, nullptr),
                CreateEventW(nullptr, TRUE, FALSE, nullptr)} {
    if (events_.running && events_.stop)
      thread_ = CreateThread(nullptr, 0, RunUntilStopped, &events_, 0, nullptr);
  }
  ~SecondThread() {
    if (thread_) {
      SetEvent(events_.stop);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (events_.stop) CloseHandle(events_.stop);
    if (events_.running) CloseHandle(events_.running);
  }
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;

  bool Running() const {
    return thread_ && WaitForSingleObject(events_.running, 60000) == WAIT_OBJECT_0;
  }

 private:
  Events events_;
  HANDLE thread_ = nullptr;
};

TEST(SkipReport, SkipsWhileASecondThreadRuns) {
  SecondThread second;
  ASSERT_TRUE(second.Running());
  GTEST_SKIP() << "a skip on purpose";
}

TEST(SkipReport, RunsAfterTheSkip) { EXPECT_EQ(2 + 2, 4); }

TEST(FailureReport, FailsWhileASecondThreadRuns) {
  SecondThread second;
  ASSERT_TRUE(second.Running());
  EXPECT_EQ(2 + 2, 5) << "a failure on purpose";
}

TEST(FailureReport, RunsAfterTheFailure) { EXPECT_EQ(2 + 2, 4); }

}  // namespace
