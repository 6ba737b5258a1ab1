// Cost of building the plan of a large sweep before its first run: the
// factorial alone, and with a picture and a state per run, whose file names
// are all checked against each other and against the files already there.
#include "sweep/Plan.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

void BM_Plan(benchmark::State& state) {
  const auto runs = std::to_string(state.range(0) / 100);
  std::vector<std::string> arguments{"--threshold", "1:100:1", "--runs", runs};
  const std::string directory =
      std::filesystem::temp_directory_path().string() + "/vsm_plan_bench_" + std::to_string(getpid());
  if (state.range(1) != 0) {
    std::filesystem::create_directories(directory);
    arguments.insert(arguments.end(), {"--png", directory + "/f.png", "--state", directory + "/s.pbm"});
  }
  const Options options = ParseOptions(arguments);
  for (auto _ : state) {
    const ExperimentPlan plan = MakePlan(options, 1);
    benchmark::DoNotOptimize(plan.combinationOrder.data());
  }
  state.counters["ns_per_run"] =
      benchmark::Counter(static_cast<double>(state.range(0)) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  std::filesystem::remove_all(directory);
}

} // namespace

BENCHMARK(BM_Plan)
    ->ArgNames({"runs", "files"})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);
