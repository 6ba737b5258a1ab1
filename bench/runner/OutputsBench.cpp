// What the outputs cost beside the runs: a default run with and without its
// per-step series recorded, and the writing side for a batch of such runs
// (outcome encoded, delivered, summary line, table row and every step of
// the series written, files committed), per run. Compare the per-run times:
//   outputs_bench --benchmark_min_time=2
#include "sweep/Experiment.h"
#include "sweep/RunOutcome.h"
#include "sweep/SweepOutputs.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

namespace {

void BM_DefaultRun(benchmark::State& state) {
  RunPlan plan;
  plan.maxSteps = 1'000'000;
  RunHooks hooks;
  hooks.every = state.range(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunExperiment(plan, hooks).steps);
    ++plan.seed;
  }
}
BENCHMARK(BM_DefaultRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteOutputsPerRun(benchmark::State& state) {
  constexpr std::size_t kBatch = 1000;
  RunPlan plan;
  plan.maxSteps = 1'000'000;
  plan.seed = 1;
  RunHooks hooks;
  hooks.every = 1;
  const RunResult typical = RunExperiment(plan, hooks);
  const char* tmp = std::getenv("TMPDIR");
  const std::string directory = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
  const std::string prefix = directory + "vsm_outputs_bench_" + std::to_string(getpid());
  std::vector<std::size_t> all(kBatch);
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::FILE* out = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    SweepOutputs::Settings settings;
    settings.tablePath = prefix + "_table.csv";
    settings.seriesPath = prefix + "_series.csv";
    const auto label = [](std::size_t) { return std::string("agents=2000 threshold=7 grid=135x135"); };
    SweepOutputs outputs(settings, {1, static_cast<std::int32_t>(kBatch), label, true}, kBatch, all, out, stderr);
    for (std::size_t i = 0; i < kBatch; ++i) {
      RunOutcome outcome;
      outcome.result = typical;
      outcome.result.run = static_cast<std::int64_t>(i) + 1;
      outcome.result.replicate = static_cast<std::int32_t>(i) + 1;
      outputs.Deliver(i, EncodeOutcome(outcome));
    }
    outputs.Finish(false);
  }
  std::fclose(out);
  std::remove((prefix + "_table.csv").c_str());
  std::remove((prefix + "_series.csv").c_str());
  state.counters["series_points_per_run"] = static_cast<double>(typical.series.size());
  // Wall time per run delivered, in seconds.
  state.counters["seconds_per_run"] =
      benchmark::Counter(static_cast<double>(kBatch),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteOutputsPerRun)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
