// Time and working memory of the analysis of a field: an aggregate of the
// default world, and fields of random cells. bytes_per_cell is the most the
// analysis holds on the heap at once beyond its input, its result included,
// over the field's cells.
#include "analysis/Analysis.h"
#include "analysis/Growth.h"
#include "analysis/KnownShapes.h"
#include "model/FastWorld.h"
#include "sweep/Experiment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

} // namespace

// Every allocation counted with its size in front of it.
[[gnu::noinline]] void* operator new(std::size_t size) {
  auto* block = static_cast<std::max_align_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::int64_t now = held += static_cast<std::int64_t>(size);
  for (std::int64_t high = peak; now > high && !peak.compare_exchange_weak(high, now);) {
  }
  return block + 1;
}
[[gnu::noinline]] void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  auto* block = static_cast<std::max_align_t*>(pointer) - 1;
  held -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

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

// Random cells: the percentage given of them set, analysed on the threads
// given. Half of them make one cluster that spans the torus; 15 % makes the
// most clusters, and so the most working memory beside the labels.
void BM_AnalyseRandomField(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  FieldMask field{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side)};
  std::mt19937 random(1);
  std::bernoulli_distribution on(static_cast<double>(state.range(1)) / 100.0);
  for (std::uint8_t& cell : field.cells)
    cell = on(random) ? 1 : 0;
  const std::int64_t before = held;
  peak = before;
  const AnalysisOptions options{.threads = static_cast<int>(state.range(2))};
  for (auto _ : state)
    benchmark::DoNotOptimize(AnalyseField(field, options));
  state.counters["bytes_per_cell"] =
      static_cast<double>(peak - before) / static_cast<double>(field.cells.size());
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(field.cells.size()) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalyseRandomField)
    ->ArgsProduct({{135, 1024, 4096}, {50}, {1}})
    ->Args({4096, 15, 1})
    ->ArgsProduct({{4096}, {15, 50}, {2, 4, 8}})
    ->ArgNames({"side", "percent", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Lattice DLA of the mass given, on a field four times its reach across: the
// correlation dimension takes every one of its cells as a centre.
void BM_AnalyseDla(benchmark::State& state) {
  const known_shapes::Shape shape = known_shapes::Dla(1, static_cast<std::size_t>(state.range(0)));
  std::int64_t reach = 0;
  for (const auto& [c, r] : shape)
    reach = std::max({reach, std::abs(c), std::abs(r)});
  const auto side = static_cast<std::int32_t>(4 * reach + 16);
  const FieldMask field = known_shapes::Placed(side, shape, side / 2, side / 2);
  const AnalysisOptions options{.threads = static_cast<int>(state.range(1))};
  for (auto _ : state)
    benchmark::DoNotOptimize(AnalyseField(field, options));
}
BENCHMARK(BM_AnalyseDla)
    ->ArgsProduct({{50000}, {1, 8}})
    ->ArgNames({"cells", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The largest cluster followed through a run, as the runner does after
// every step: the cells each step of a run added, fed in step by step and
// the largest asked for after each, against the world's steps themselves
// (steps_ns_per_cell). Per cell added.
void BM_FollowLargestThroughARun(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  const auto agents = static_cast<std::int32_t>(state.range(1));
  const std::int64_t steps = state.range(2);
  std::vector<std::vector<std::int32_t>> added;
  const auto started = std::chrono::steady_clock::now();
  FastWorld world(side, side, agents, 11);
  do {
    world.Step(7);
    added.push_back(world.AggregatedInLastStep());
  } while (world.FreeCount() > 0 && world.StepCount() < steps);
  const double stepping = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::vector<std::int32_t> joined;
  for (const auto& step : added)
    joined.insert(joined.end(), step.begin(), step.end());
  const auto cells = static_cast<std::int64_t>(joined.size());
  for (auto _ : state) {
    GrowingLargestCluster largest(side, side, joined);
    for (const auto& step : added) {
      largest.Add(step);
      benchmark::DoNotOptimize(largest.Largest());
    }
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(cells) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["steps_ns_per_cell"] = stepping * 1e9 / static_cast<double>(cells);
}
BENCHMARK(BM_FollowLargestThroughARun)
    ->Args({135, 2000, 1'000'000})
    ->Args({1024, 200'000, 50})
    ->Args({1024, 200'000, 400})
    ->ArgNames({"side", "agents", "steps"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
