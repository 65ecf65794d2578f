// The schedule simulation of the launch-control turns: the real portable
// code of both programs, run as many actors over one registry, one lock and
// one virtual clock, under schedules, timings and faults drawn from a seed.
//
//   sim                      the CI seeds (1 to kCiSchedules)
//   sim --seed N [--trace]   one schedule, with its scenario; the trace too
//                            with --trace or when it breaks a guarantee
//   sim --runs N [--from S]  N seeds from S (default 1)
//   sim --family NAME ...    only the seeds of that family (a name or part of one)
//   sim --list N ...         list up to N violations (default 25)
//   sim --stats ...          also count the checks each of the README's
//                            exceptions let off, by check
//   sim --exceptions         print the README's exceptions, one to a line
//   sim --readme FILE        check that the "Not guaranteed" list of FILE's
//                            turns section says exactly those, in order
//
// Prints one summary line; each schedule that breaks a guarantee is listed
// with its seed, and the first one is replayed with its trace. Exits with 1
// on any violation.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/sim/exceptions.h"
#include "tests/sim/scenario.h"
#include "tests/sim/world.h"

namespace {

using drvn::sim::DrawScenario;
using drvn::sim::kExceptionCount;
using drvn::sim::kExceptions;
using drvn::sim::kFamilies;
using drvn::sim::kFamilyCount;
using drvn::sim::Scenario;
using drvn::sim::World;

// About a minute on a 2-core machine shared with other builds.
constexpr std::uint64_t kCiSchedules = 10000;
// Violations listed by default; the rest are counted.
constexpr int kListed = 25;

int FamilyOf(const char* text) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (*text && !*end && number >= 0 && number < kFamilyCount) return static_cast<int>(number);
  for (int i = 0; i < kFamilyCount; ++i)
    if (std::strstr(kFamilies[i].name, text)) return i;
  return -1;
}

void Usage() {
  std::fprintf(stderr,
               "usage: sim [--seed N [--trace]] [--runs N] [--from S] [--family NAME] [--list N]\n"
               "families:\n");
  for (int i = 0; i < kFamilyCount; ++i) std::fprintf(stderr, "  %d  %s\n", i, kFamilies[i].name);
}

using Excused = std::array<std::map<std::string, std::uint64_t>, kExceptionCount>;

std::vector<std::string> RunOne(std::uint64_t seed, bool tracing, std::string* trace,
                                Excused* excused = nullptr) {
  const Scenario scenario = DrawScenario(seed);
  World world(scenario, tracing);
  world.Run();
  if (trace) *trace = world.Trace();
  if (excused) {
    for (int e = 0; e < kExceptionCount; ++e)
      for (const auto& [check, count] : world.excused()[e]) (*excused)[e][check] += count;
  }
  return world.violations();
}

// The items of the README's "Not guaranteed" list: the bullet
// "- Not guaranteed:" and its sub-bullets "  - ", each with its wrapped
// lines joined by single spaces.
std::vector<std::string> ReadmeExceptions(const char* path) {
  std::vector<std::string> items;
  std::FILE* file = std::fopen(path, "r");
  if (!file) return items;
  bool inside = false;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), file)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!inside) {
      inside = line == "- Not guaranteed:";
      continue;
    }
    if (line.rfind("  - ", 0) == 0) {
      items.push_back(line.substr(4));
    } else if (line.rfind("    ", 0) == 0 && !items.empty()) {
      items.back() += " " + line.substr(line.find_first_not_of(' '));
    } else {
      break;
    }
  }
  std::fclose(file);
  return items;
}

int CheckReadme(const char* path) {
  const std::vector<std::string> items = ReadmeExceptions(path);
  int differences = 0;
  for (int i = 0; i < kExceptionCount || i < static_cast<int>(items.size()); ++i) {
    const std::string ours = i < kExceptionCount ? kExceptions[i].readme : "(none)";
    const std::string theirs = i < static_cast<int>(items.size()) ? items[i] : "(none)";
    if (ours == theirs) continue;
    ++differences;
    std::printf("item %d differs:\n  simulation: %s\n  README:     %s\n", i + 1, ours.c_str(),
                theirs.c_str());
  }
  std::printf("sim: %d exceptions, %zu items in %s's \"Not guaranteed\", %d differences\n",
              kExceptionCount, items.size(), path, differences);
  return differences ? 1 : 0;
}

void PrintExcused(const Excused& excused) {
  std::printf("checks let off, by exception:\n");
  for (int e = 0; e < kExceptionCount; ++e) {
    std::uint64_t total = 0;
    std::string by_check;
    for (const auto& [check, count] : excused[e]) {
      total += count;
      by_check += " " + check + " " + std::to_string(count);
    }
    std::printf("  %6llu  %s%s%s\n", static_cast<unsigned long long>(total), kExceptions[e].name,
                by_check.empty() ? "" : ":", by_check.c_str());
  }
}

void PrintReplay(std::uint64_t seed) {
  std::string trace;
  const std::vector<std::string> violations = RunOne(seed, true, &trace);
  std::printf("--- replay of seed %llu\n%s", static_cast<unsigned long long>(seed),
              DrawScenario(seed).Describe().c_str());
  for (const std::string& v : violations) std::printf("  %s\n", v.c_str());
  std::printf("--- trace\n%s--- end of seed %llu\n", trace.c_str(),
              static_cast<unsigned long long>(seed));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t from = 1, runs = kCiSchedules, seed = 0;
  bool one = false, tracing = false, stats = false;
  int family = -1;
  int list = kListed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seed" && has_value) {
      seed = std::strtoull(argv[++i], nullptr, 10);
      one = true;
    } else if (arg == "--runs" && has_value) {
      runs = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--from" && has_value) {
      from = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--family" && has_value) {
      family = FamilyOf(argv[++i]);
      if (family < 0) {
        Usage();
        return 2;
      }
    } else if (arg == "--list" && has_value) {
      list = std::atoi(argv[++i]);
    } else if (arg == "--trace") {
      tracing = true;
    } else if (arg == "--stats") {
      stats = true;
    } else if (arg == "--readme" && has_value) {
      return CheckReadme(argv[++i]);
    } else if (arg == "--exceptions") {
      for (const auto& row : kExceptions) std::printf("- %s\n", row.readme);
      return 0;
    } else {
      Usage();
      return 2;
    }
  }

  if (one) {
    std::string trace;
    const std::vector<std::string> violations = RunOne(seed, tracing, &trace);
    std::printf("%s", DrawScenario(seed).Describe().c_str());
    for (const std::string& v : violations) std::printf("  %s\n", v.c_str());
    if (tracing) {
      std::printf("--- trace\n%s", trace.c_str());
    } else if (!violations.empty()) {
      PrintReplay(seed);
    }
    std::printf("sim: 1 schedule, %zu violations\n", violations.size());
    return violations.empty() ? 0 : 1;
  }

  Excused excused;
  std::uint64_t schedules = 0, violations = 0, first_bad = 0;
  int listed = 0;
  for (std::uint64_t s = from; schedules < runs; ++s) {
    if (family >= 0 && static_cast<int>(s % kFamilyCount) != family) continue;
    ++schedules;
    const std::vector<std::string> found = RunOne(s, false, nullptr, stats ? &excused : nullptr);
    if (found.empty()) continue;
    violations += found.size();
    if (!first_bad) first_bad = s;
    for (const std::string& v : found) {
      if (listed++ < list)
        std::printf("seed %llu (%s): %s\n", static_cast<unsigned long long>(s),
                    kFamilies[s % kFamilyCount].name, v.c_str());
    }
    std::fflush(stdout);
  }
  if (first_bad) PrintReplay(first_bad);
  if (stats) PrintExcused(excused);
  std::printf("sim: %llu schedules, %llu violations\n", static_cast<unsigned long long>(schedules),
              static_cast<unsigned long long>(violations));
  return violations ? 1 : 0;
}
