/*
 * Turns a pair's recorded runs into lists of times and reduces such a list to its median.
 */
#include "bench/bench_stats.h"

#include <algorithm>

namespace drvn::bench {

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t mid = samples.size() / 2;
  // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

Figures Collect(const Pair& pair, double Run::*time) {
  Figures figures;
  for (size_t i = 0; i < pair.subject.size(); ++i) {
    const Run& subject = pair.subject[i];
    // Pairing is by index, so baseline needs an entry for each of subject's.
    const Run& baseline = pair.baseline[i];
    if (subject.ok) figures.subject.push_back(subject.*time);
    if (baseline.ok) figures.baseline.push_back(baseline.*time);
    if (subject.ok && baseline.ok) {
      figures.paired_ratios.push_back(subject.*time / baseline.*time);
      figures.paired_differences.push_back(subject.*time - baseline.*time);
    }
  }
  return figures;
}

}  // namespace drvn::bench
