// The figures of the timings: medians, and per pair the successful times of
// each side and the paired ratios and differences of the rounds where both
// runs succeeded.
#pragma once

#include <vector>

#include "bench/bench_run.h"

namespace drvn::bench {

// The median of samples; 0 when there are none.
double Median(std::vector<double> samples);

// The successful times of each side, and subject / baseline and subject -
// baseline of each round where both succeeded.
struct Figures {
  std::vector<double> subject;
  std::vector<double> baseline;
  std::vector<double> paired_ratios;
  std::vector<double> paired_differences;
};

// The figures of one time of each run of the pair; failed runs are left out,
// so any list may be empty.
Figures Collect(const Pair& pair, double Run::*time);

}  // namespace drvn::bench
