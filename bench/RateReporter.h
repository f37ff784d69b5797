// RateReporter: the console reporter of the benchmark programs that set one
// rate beside another. It prints what the console reporter prints, keeps the
// items per second of every run by its name (with "/real_time" and
// "/repeats:N" left out, so "Insert/SQLite/layer" or "BM_Lookup/threads:8"),
// and prints the ratio lines the program asks for once the runs are done.
//
// A name run several times (--benchmark_repetitions, best with
// --benchmark_enable_random_interleaving=true on a busy machine) is rated by
// the median of its runs. A ratio whose measured side ran without its
// baseline says so instead of leaving the line out. RunRepeated gives a
// program those flags as its defaults.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      // With aggregates only on display, the runs themselves never arrive
      // here: their median does.
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") m_medians[BaseName(run.run_name.str())] = {it->second, run.repetitions};
        continue;
      }
      m_rates[BaseName(run.benchmark_name())].push_back(it->second);
    }
  }

  // Median items per second of the named runs; 0 when none ran.
  double Rate(const std::string& name) const {
    if (auto m = m_medians.find(name); m != m_medians.end()) return m->second.first;
    auto it = m_rates.find(name);
    return it == m_rates.end() ? 0 : Median(it->second);
  }
  // How often the named run ran.
  size_t Samples(const std::string& name) const {
    if (auto m = m_medians.find(name); m != m_medians.end()) return static_cast<size_t>(m->second.second);
    auto it = m_rates.find(name);
    return it == m_rates.end() ? 0 : it->second.size();
  }
  // The median rate of every name that ran.
  std::map<std::string, double> Rates() const {
    std::map<std::string, double> rates;
    for (const auto& [name, samples] : m_rates) rates[name] = Median(samples);
    for (const auto& [name, median] : m_medians) rates[name] = median.first;
    return rates;
  }

  // Initialises the library with the program's arguments, by default with
  // `repetitions` runs of every benchmark (see WithRepetitions), and runs the
  // benchmarks into this reporter; false when an argument is not understood.
  bool RunRepeated(int argc, char** argv, int repetitions) {
    std::vector<char*> args = WithRepetitions(argc, argv, repetitions);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
    benchmark::RunSpecifiedBenchmarks(this);
    return true;
  }

  // The program's arguments with `repetitions` runs of every benchmark,
  // randomly interleaved, and only their aggregates on display, unless the
  // caller chose the repetitions. The strings live as long as the program.
  static std::vector<char*> WithRepetitions(int argc, char** argv, int repetitions) {
    static std::vector<std::string> added;
    std::vector<char*> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) return args;
    added = {"--benchmark_repetitions=" + std::to_string(repetitions), "--benchmark_enable_random_interleaving=true",
             "--benchmark_display_aggregates_only=true"};
    for (std::string& arg : added) args.push_back(arg.data());
    return args;
  }

  // "label: A / B per second = A/B" for the runs `measured` (A) and
  // `baseline` (B); a line saying which side is missing when only one ran.
  // With `goal` above 0 the line ends with the goal and whether it is met.
  void PrintRatio(const std::string& label, const std::string& measured, const std::string& baseline,
                  double goal = 0) const {
    const double a = Rate(measured), b = Rate(baseline);
    if (a > 0 && b > 0) {
      const size_t n = std::min(Samples(measured), Samples(baseline));
      char verdict[64] = "";
      if (goal > 0)
        std::snprintf(verdict, sizeof verdict, " (goal >= %.2f: %s)", goal, a / b >= goal ? "met" : "MISSED");
      std::printf("%s: %.0f / %.0f per second = %.2f%s%s\n", label.c_str(), a, b, a / b,
                  n > 1 ? (" (medians of " + std::to_string(n) + " runs)").c_str() : "", verdict);
    } else if (a > 0) {
      std::printf("%s: no ratio, the baseline %s did not run\n", label.c_str(), baseline.c_str());
    } else if (b > 0) {
      std::printf("%s: no ratio, %s did not run\n", label.c_str(), measured.c_str());
    }
  }

  static double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  }

 private:
  static std::string BaseName(std::string name) {
    for (const std::string part : {"/real_time", "/repeats:"}) {
      const size_t at = name.find(part);
      if (at == std::string::npos) continue;
      const size_t end = name.find('/', at + 1);
      name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return name;
  }

  std::map<std::string, std::vector<double>> m_rates;
  std::map<std::string, std::pair<double, int64_t>> m_medians;  // rate and number of runs
};
