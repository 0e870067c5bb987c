// Bench main: runs the benchmarks as usual, then prints for every pair
// Ours_<X> / Baseline_<X> the ratio of their real times per iteration.

#include "test_support/bench_memory.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

long benchResidentKib() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second field is the resident size in pages; a short parse resets it to 0.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // Pages to KiB: with 4096-byte pages, 256 resident pages give 256 * 4 = 1024.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

namespace {

// Prints the usual console output while collecting times, keyed by the name without its prefix so
// that the two halves of a pair meet under one key.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Failed runs have no usable time, and aggregates such as the mean would overwrite a
      // measured one.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      double t = run.GetAdjustedRealTime();
      if (name.rfind("Ours_", 0) == 0) {
        // Ours_Parse and Baseline_Parse both become Parse; a repeated run replaces the earlier
        // time. Times are in the run's own unit, so both halves of a pair must use the same one.
        ours_[name.substr(5)] = t;
      } else if (name.rfind("Baseline_", 0) == 0) {
        baseline_[name.substr(9)] = t;
      }
    }
  }

  void PrintRatios() const {
    bool header = false;
    for (const auto& [key, t] : ours_) {
      auto it = baseline_.find(key);
      // Skips a benchmark without a partner and avoids dividing by zero.
      if (it == baseline_.end() || it->second <= 0) continue;
      if (!header) {
        std::printf("\nratio (ours / baseline time; lower is better)\n");
        header = true;
      }
      // For example, 50 against a baseline of 200 prints 0.25x.
      std::printf("  %-60s %6.2fx\n", key.c_str(), t / it->second);
    }
  }

 private:
  std::map<std::string, double> ours_;
  std::map<std::string, double> baseline_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
