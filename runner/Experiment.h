#pragma once

#include "runner/Analysis.h"
#include "runner/Plan.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class FastWorld;

struct RunResult {
  std::uint64_t seed = 0;
  std::int32_t agents = 0;
  std::int32_t threshold = 0;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::int64_t steps = 0;
  // Agents still free when the run stopped.
  std::int32_t freeAgents = 0;
  std::int64_t aggregatedCells = 0;
  ClusterCount clusters;
  BoxDimension box;
  // Setup and stepping, without the analysis and the outputs.
  double seconds = 0.0;
};

// Where a running run shows how far it is; read by the progress display
// while the run writes it.
struct alignas(64) RunProgress {
  std::atomic<std::int64_t> steps{0};
  std::atomic<std::int32_t> freeAgents{0};
  std::atomic<std::int32_t> agents{0};
  std::atomic<bool> done{false};
};

// Places the population from the seed and steps until no agent is free (the
// step that finds none is counted, as the window counts it) or maxSteps is
// reached. With csv set, writes one row per step: run, seed, step, agents
// that walked in it, aggregated cells after it. finish, when set, sees the
// world after the last step. EConvertError or EPopulationTooLarge for a bad
// population text.
RunResult RunExperiment(const RunPlan& plan, std::FILE* csv = nullptr, RunProgress* progress = nullptr,
                        const std::function<void(const FastWorld&, const RunResult&)>& finish = {});
