// RateReporter: the console reporter of the benchmark programs that set one
// rate beside another. It prints what the console reporter prints, keeps the
// items per second of every run by its name (with "/real_time" left out, so
// "Insert/SQLite/layer" or "BM_Lookup/threads:8"), and prints the ratio lines
// the program asks for once the runs are done.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      const std::string realTime = "/real_time";
      size_t at = name.find(realTime);
      if (at != std::string::npos) name.erase(at, realTime.size());
      m_rates[name] = it->second;
    }
  }

  // Items per second of the named run; 0 when it did not run.
  double Rate(const std::string& name) const {
    auto it = m_rates.find(name);
    return it == m_rates.end() ? 0 : it->second;
  }
  const std::map<std::string, double>& Rates() const { return m_rates; }

  // "label: A / B per second = A/B" for the runs `measured` (A) and
  // `baseline` (B), when both ran.
  void PrintRatio(const std::string& label, const std::string& measured, const std::string& baseline) const {
    const double a = Rate(measured), b = Rate(baseline);
    if (a > 0 && b > 0) std::printf("%s: %.0f / %.0f per second = %.2f\n", label.c_str(), a, b, a / b);
  }

 private:
  std::map<std::string, double> m_rates;
};
