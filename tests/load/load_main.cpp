// Entry of the load tests: GoogleTest's own options first, then the round
// counts (load_support.h), e.g. "--soak-runs=1000".
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/load/load_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (!load::ParseCountOption(argv[i])) {
      std::fprintf(stderr,
                   "unknown option %s\nrounds: --soak-runs=N --simultaneous-starts=N "
                   "--deletion-races=N --controller-races=N --four-controller-races=N "
                   "--slow-resident-races=N --six-controller-races=N --cold-start-races=N "
                   "--no-residency-races=N --long-processing-races=N --processing-races=N\n",
                   argv[i]);
      return 2;
    }
  }
  load::EndStartedProcessesWithThisOne();
  return RUN_ALL_TESTS();
}
