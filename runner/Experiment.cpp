/*
 * Carries one planned run from its seed to a finished result. The starting population is built in
 * one world and handed to a faster one, which is stepped until no agent is free or the step limit
 * is reached. The final field then becomes a mask for the cluster analysis, and the finish hook
 * sees world and result last.
 */
#include "runner/Experiment.h"

#include "model/FastWorld.h"
#include "model/World.h"

#include <chrono>
#include <system_error>

FastWorld SetUpRun(const RunPlan& plan) {
  // The literal world places the population; it is dropped once the fast
  // world has taken over, which halves the memory of a large field.
  World world;
  world.FixedSeed = plan.seed;
  world.Attach(nullptr, nullptr, nullptr);
  world.CreateGrid(plan.columns, plan.rows);
  world.CreateCells();
  world.CreateAgents(plan.agentsText);
  return FastWorld(world);
}

FieldMask AggregateMask(const FastWorld& world) {
  FieldMask field{world.Columns(), world.Rows(), {}};
  // Widened before multiplying: 50000 x 50000 cells would overflow 32 bits.
  field.cells.resize(static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows));
  // Same layout as FieldMask::At reads: with 5 columns, column 2 of row 1 is cell 7.
  for (std::int32_t r = 0; r < field.rows; ++r)
    for (std::int32_t c = 0; c < field.columns; ++c)
      field.cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(field.columns) +
                  static_cast<std::size_t>(c)] = world.Aggregated(c, r) ? 1 : 0;
  return field;
}

RunResult RunExperiment(const RunPlan& plan, const RunHooks& hooks) {
  const auto start = std::chrono::steady_clock::now();
  FastWorld world = SetUpRun(plan);
  try {
    world.SetThreads(plan.threads);
  } catch (const std::system_error&) {
    // Refused threads cost speed, not the run: its results are the same on one.
  }
  RunResult result;
  const auto record = [&] {
    result.series.push_back({world.StepCount(), world.FreeCount(), world.AggregatedCount()});
  };
  while (world.StepCount() < plan.maxSteps) {
    // Asked before each step; the throw abandons the run, so no result is returned and finish is
    // not called.
    if (hooks.stop && hooks.stop()) throw RunInterrupted{};
    world.Step(plan.threshold);
    const bool last = world.FreeCount() == 0 || world.StepCount() == plan.maxSteps;
    // The last step is recorded even off the interval: every = 100 and an end at 250 give 100,
    // 200, 250. With every at 0 the series stays empty, and the modulo is not reached.
    if (hooks.every > 0 && (last || world.StepCount() % hooks.every == 0)) record();
    if (world.FreeCount() == 0) break;
  }
  const auto stop = std::chrono::steady_clock::now();

  result.maxSteps = plan.maxSteps;
  result.seed = plan.seed;
  result.agents = world.AgentCount();
  result.threshold = plan.threshold;
  result.columns = world.Columns();
  result.rows = world.Rows();
  result.panel = plan.canvasWidth;
  result.steps = world.StepCount();
  result.freeAgents = world.FreeAgents();
  result.aggregatedCells = world.AggregatedCount();
  // Reaching maxSteps with no agent left free does not count as capped.
  result.capped = world.FreeAgents() > 0 && world.StepCount() >= plan.maxSteps;
  result.seconds = std::chrono::duration<double>(stop - start).count();
  result.analysis = AnalyseField(AggregateMask(world));

  if (hooks.finish) hooks.finish(world, result);
  return result;
}
