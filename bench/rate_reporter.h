// A console reporter that keeps each benchmark's items per second, so that a
// program can print its figures as ratios to a baseline of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
      for (const auto& [counter, value] : run.counters) {
        counters_[run.benchmark_name() + "#" + counter] = value.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Items per second of a benchmark by its full name; 0 when it did not run.
  double Rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second;
  }
  // Another counter of a benchmark by the benchmark's full name; 0 when none.
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name + "#" + counter);
    return it == counters_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, double> counters_;
};
