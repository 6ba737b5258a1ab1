// Time of the analysis of a field: an aggregate of the default world, and
// fields of random cells, half of them set so that one cluster spans the
// torus, up to the largest side a run may have.
#include "model/FastWorld.h"
#include "runner/Analysis.h"
#include "runner/Experiment.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

namespace {

FieldMask DefaultAggregate(std::int32_t threshold) {
  RunPlan plan;
  plan.threshold = threshold;
  plan.seed = 1;
  plan.maxSteps = 100'000'000;
  FieldMask field;
  RunExperiment(plan,
                {.finish = [&](const FastWorld& world, const RunResult&) { field = AggregateMask(world); }});
  return field;
}

void BM_AnalyseDefaultAggregate(benchmark::State& state) {
  const FieldMask field = DefaultAggregate(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(AnalyseField(field));
}
BENCHMARK(BM_AnalyseDefaultAggregate)->Arg(3)->Arg(7)->Arg(11)->Unit(benchmark::kMicrosecond);

void BM_AnalyseHalfFullField(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  FieldMask field{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side)};
  std::mt19937 random(1);
  std::bernoulli_distribution on(0.5);
  for (std::uint8_t& cell : field.cells)
    cell = on(random) ? 1 : 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(AnalyseField(field));
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(field.cells.size()) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalyseHalfFullField)->Arg(135)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
