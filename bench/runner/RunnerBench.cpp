// Speed of the headless runs: whole runs of the default world on one core,
// pooled over many seeds, the literal step beside the fast one; the fast
// step's cost per free agent and step as the field grows; one large world
// stepped on several threads against one; and sixteen replicates on all
// cores against one after another.
#include "bench/BenchWorld.h"
#include "model/FastWorld.h"
#include "model/World.h"
#include "sweep/Experiment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Rates of a scaling run: steps per second, and the time per cell-step and
// per agent-step that show whether the cost stays flat as the field grows.
void ScalingCounters(benchmark::State& state, std::int32_t cells, std::int64_t steps,
                     std::int64_t agentSteps) {
  const double cellSteps = static_cast<double>(steps) * cells * cells;
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.counters["ns_per_cell_step"] =
      benchmark::Counter(cellSteps * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_agent_step"] = benchmark::Counter(
      static_cast<double>(agentSteps) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The process's resident peak in MB since the last reset: Linux keeps it as
// VmHWM and starts it again from the resident size when clear_refs is given
// a 5. Where it keeps none, 0.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// One iteration is one whole run from setup to the step without free agents.
void BM_DefaultWholeRunFast(benchmark::State& state) {
  std::uint64_t seed = 1;
  std::int64_t steps = 0;
  for (auto _ : state) {
    FastWorld fast(135, 135, 2000, seed++);
    do
      fast.Step(7);
    while (fast.FreeCount() > 0);
    steps += fast.StepCount();
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.counters["steps_per_run"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}

// The same with the runner's analysis of the final field.
void BM_DefaultWholeRunExperiment(benchmark::State& state) {
  RunPlan plan;
  plan.maxSteps = 1'000'000;
  std::int64_t steps = 0;
  for (auto _ : state) {
    const RunResult result = RunExperiment(plan);
    ++plan.seed;
    steps += result.steps;
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void BM_DefaultWholeRunLiteral(benchmark::State& state) {
  std::uint64_t seed = 1;
  std::int64_t steps = 0;
  for (auto _ : state) {
    World world;
    BuildWorld(world, 135, 135, "2000", seed++);
    do
      world.Step("7");
    while (world.FreeCount > 0);
    steps += world.StepCount;
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// Fields of 135, 512, 1024 and 2048 cells a side with the population given:
// steps from a fresh setup until no agent is free, or the step cap. The setup
// is not timed. cost_vs_135 is the cost per free agent and step against the
// default field's, measured before it in this process.
void BM_FastScaling(benchmark::State& state) {
  const auto cells = static_cast<std::int32_t>(state.range(0));
  const auto agents = static_cast<std::int32_t>(state.range(1));
  const std::int64_t cap = state.range(2);
  static double defaultFieldCost = 0.0;
  std::uint64_t seed = 1;
  std::int64_t steps = 0;
  std::int64_t agentSteps = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    FastWorld fast(cells, cells, agents, seed++);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    do {
      fast.Step(7);
      agentSteps += fast.FreeCount();
    } while (fast.FreeCount() > 0 && fast.StepCount() < cap);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    steps += fast.StepCount();
    state.PauseTiming();
    {
      // Freeing the world is no part of a step.
      FastWorld dropped = std::move(fast);
    }
    state.ResumeTiming();
  }
  ScalingCounters(state, cells, steps, agentSteps);
  state.counters["steps_per_run"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
  const double cost = seconds / static_cast<double>(agentSteps);
  if (cells == 135) defaultFieldCost = cost;
  if (defaultFieldCost > 0.0) state.counters["cost_vs_135"] = cost / defaultFieldCost;
}

// The literal step on the same fields, for the cost per cell-step it pays.
void BM_LiteralScaling(benchmark::State& state) {
  const auto cells = static_cast<std::int32_t>(state.range(0));
  const std::string agents = std::to_string(state.range(1));
  const std::int64_t cap = state.range(2);
  std::uint64_t seed = 1;
  std::int64_t steps = 0;
  std::int64_t agentSteps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    World world;
    BuildWorld(world, cells, cells, agents, seed++);
    state.ResumeTiming();
    do {
      world.Step("7");
      agentSteps += world.FreeCount;
    } while (world.FreeCount > 0 && world.StepCount < cap);
    steps += world.StepCount;
  }
  ScalingCounters(state, cells, steps, agentSteps);
}

// One whole run of a large world (until no agent is free, or the step cap)
// on the given number of threads, from the same setup every time, so that
// every thread count does exactly the same work. The speed-up is against
// the one-thread run of the same field measured before it in this process;
// peak_mb is the resident peak from setup to the last step.
void BM_ThreadedRun(benchmark::State& state) {
  const auto cells = static_cast<std::int32_t>(state.range(0));
  const auto agents = static_cast<std::int32_t>(state.range(1));
  const auto threads = static_cast<int>(state.range(2));
  const std::int64_t cap = state.range(3);
  static std::map<std::int32_t, double> oneThreadSeconds;
  std::int64_t steps = 0;
  std::int64_t agentSteps = 0;
  double seconds = 0.0;
  double peak = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    auto fast = std::make_unique<FastWorld>(cells, cells, agents, 1);
    fast->SetThreads(threads);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    do {
      fast->Step(7);
      agentSteps += fast->FreeCount();
    } while (fast->FreeCount() > 0 && fast->StepCount() < cap);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    steps += fast->StepCount();
    state.PauseTiming();
    peak = std::max(peak, PeakMb());
    fast.reset();
    state.ResumeTiming();
  }
  // From the wall-clock time of the steps alone, whichever threads did them.
  state.counters["steps_per_s"] = static_cast<double>(steps) / seconds;
  state.counters["ns_per_agent_step"] = seconds * 1e9 / static_cast<double>(agentSteps);
  state.counters["steps_per_run"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
  state.counters["peak_mb"] = peak;
  const double perRun = seconds / static_cast<double>(state.iterations());
  if (threads == 1) oneThreadSeconds[cells] = perRun;
  if (const auto one = oneThreadSeconds.find(cells); one != oneThreadSeconds.end())
    state.counters["speed_up"] = one->second / perRun;
}

// Sixteen whole default runs with the given number of threads, each run its
// own world, as --runs 16 --jobs J does.
void BM_SixteenReplicates(benchmark::State& state) {
  const auto jobs = static_cast<int>(state.range(0));
  std::uint64_t first = 1;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
      threads.emplace_back([&] {
        for (int i = next++; i < 16; i = next++) {
          RunPlan plan;
          plan.maxSteps = 1'000'000;
          plan.seed = first + static_cast<std::uint64_t>(i);
          benchmark::DoNotOptimize(RunExperiment(plan).steps);
        }
      });
    for (std::thread& t : threads)
      t.join();
    first += 16;
  }
}

} // namespace

BENCHMARK(BM_DefaultWholeRunFast)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DefaultWholeRunExperiment)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DefaultWholeRunLiteral)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FastScaling)
    ->Args({135, 2000, 1'000'000})
    ->Args({512, 30'000, 1'000'000})
    ->Args({1024, 100'000, 1'000'000})
    ->Args({2048, 1'000'000, 1'000'000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_LiteralScaling)
    ->Args({135, 2000, 200})
    ->Args({512, 30'000, 200})
    ->Args({1024, 100'000, 100})
    ->Args({2048, 1'000'000, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// Fields from the size on which the runner steps one world on all its
// cores; the largest has the most agents a world can hold. Real time: the
// work is on other threads.
BENCHMARK(BM_ThreadedRun)
    ->ArgsProduct({{1024}, {100'000}, {1, 2, 4, 8, 15, 16}, {1'000'000}})
    ->ArgsProduct({{2048}, {1'000'000}, {1, 2, 4, 8, 15, 16}, {1'000'000}})
    ->ArgsProduct({{4096}, {10'000'000}, {1, 2, 4, 8, 15, 16}, {1'000'000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_SixteenReplicates)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
