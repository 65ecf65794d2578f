// Many handovers in a row to a resident instance: every controller run ends
// by itself with exit code 0 and no message box, and every request reaches the
// resident stand-in whole and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/load/handover_cases.h"
#include "tests/load/load_support.h"

namespace load {
namespace {

constexpr milliseconds kRunBound{15000};     // one controller run, start to end
constexpr milliseconds kTakeUpBound{10000};  // the resident taking a request up

// Puts a request on one line for a failure message. Present values are quoted and a missing one is
// not, so an empty value, "", can be told from (missing).
std::string Describe(const TakenRequest& r) {
  const auto field = [](const std::optional<std::string>& v) {
    if (!v) return std::string("(missing)");
    std::string quoted = "\"";
    return quoted.append(Escaped(*v)).append("\"");
  };
  return "execno " + field(r.exec_no) + ", url " + field(r.url) + ", cache name " +
         field(r.cache_name);
}

TEST(Soak, EveryHandoverArrivesIntactAndInOrder) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "needs the Japanese code page (932); this system's ANSI code page is "
                 << GetACP();
  }
  const int runs = TheCounts().soak_runs;
  e2e::TempDir work;
  Resident resident(work.path(), milliseconds(600000));
  ASSERT_TRUE(resident.ok()) << "the resident stand-in did not set rockdata to \"2\"";

  std::vector<TakenRequest> sent;
  int clean_runs = 0;
  long long slowest_ms = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < runs; ++n) {
    const HandoverCase c = VariedHandover(n);
    SCOPED_TRACE("run " + std::to_string(n) + " (" + c.kind + "): " + Escaped(c.tail));
    e2e::Process controller = e2e::Start(ControllerExe(), c.tail, work.path());
    ASSERT_TRUE(controller) << "cannot start the controller";
    const Watched seen = WatchAll({&controller}, kRunBound)[0];
    // Recorded before the checks, so that sent[n] belongs to run n even when an expectation below
    // fails.
    sent.push_back(c.expected);
    slowest_ms = std::max<long long>(slowest_ms, seen.elapsed.count());

    EXPECT_EQ(seen.exit_code, std::optional<DWORD>(0));
    // GoogleTest evaluates the streamed part only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(seen.boxes.empty()) << "box: " << seen.boxes.front();
    if (seen.exit_code == 0u && seen.boxes.empty()) ++clean_runs;
    // The runs go strictly one after another: the next controller must find the resident ready
    // again, not a request still pending. A failure here ends the test, since the later runs would
    // no longer be plain handovers.
    ASSERT_TRUE(WaitRockData("2", kTakeUpBound))
        << "the resident did not take the request up; record: " << DescribeRecord();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const ResidentLog log = resident.Log();
  EXPECT_TRUE(log.well_formed);
  int intact = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    // Compared by position, so order counts. If the second of three requests is lost, sent[1]
    // meets the third, sent[2] meets nothing, and intact is 1.
    if (i < log.requests.size() && log.requests[i] == sent[i]) {
      ++intact;
    } else {
      ADD_FAILURE() << "request " << i << "\n  sent     " << Describe(sent[i]) << "\n  received "
                    << (i < log.requests.size() ? Describe(log.requests[i]) : "nothing");
    }
  }
  // Finds surplus entries too, which the loop over sent does not look at.
  EXPECT_EQ(log.requests.size(), sent.size()) << "requests taken up";
  EXPECT_EQ(intact, runs);
  EXPECT_EQ(clean_runs, runs) << "runs that ended with 0 and showed no box";
  std::printf("handovers tried %d, received intact %d\n", runs, intact);
  // The average covers the whole loop, with the waits for the take-up; the slowest run is the
  // controller's own time only.
  std::printf(
      "controller runs clean (exit 0, no box) %d of %d; %.1f s in all, %.0f ms a run "
      "on average, slowest run %lld ms\n",
      clean_runs, runs, seconds, seconds * 1000 / runs, slowest_ms);
}

}  // namespace
}  // namespace load
