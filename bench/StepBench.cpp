// One step of the default world: 135 x 135 cells (a 404-pixel panel), 2000
// agents, threshold 7, painted into the window's 404 x 404 canvas or not at all.
#include "bench/BenchWorld.h"
#include "model/World.h"
#include "platform/Canvas.h"

#include <benchmark/benchmark.h>

namespace {

// Steps a fresh world for as long as the benchmark asks; worlds are rebuilt
// every 400 steps so that the measurement stays in the phase where most agents
// still walk, which is the dear part of a run.
void RunSteps(benchmark::State& state, bool painted) {
  TCanvas canvas(404, 404);
  World world;
  std::uint64_t seed = 1;
  BuildWorld(world, 135, 135, "2000", seed, painted ? &canvas : nullptr);
  for (auto _ : state) {
    if (world.StepCount == 400) {
      state.PauseTiming();
      BuildWorld(world, 135, 135, "2000", ++seed, painted ? &canvas : nullptr);
      state.ResumeTiming();
    }
    world.Step("7");
    benchmark::DoNotOptimize(world.FreeCount);
  }
}

void BM_StepPainted(benchmark::State& state) { RunSteps(state, true); }
void BM_StepUnpainted(benchmark::State& state) { RunSteps(state, false); }

} // namespace

BENCHMARK(BM_StepPainted)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StepUnpainted)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
