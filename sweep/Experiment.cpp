#include "sweep/Experiment.h"

#include "model/FastWorld.h"
#include "model/World.h"

#include <chrono>
#include <system_error>

FastWorld SetUpRun(const RunPlan& plan) {
  return FastWorld(plan.columns, plan.rows, World::PopulationSize(plan.agentsText), plan.seed);
}

FieldMask AggregateMask(const FastWorld& world) {
  FieldMask field{world.Columns(), world.Rows(), {}};
  field.cells.resize(static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows));
  world.ReadAggregated(field.cells);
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
  // A run ends by itself at the step that finds no agent free; stopped
  // before that step, even with every agent attached, the cap ended it.
  bool ended = false;
  while (world.StepCount() < plan.maxSteps) {
    if (hooks.stop && hooks.stop()) throw RunInterrupted{};
    world.Step(plan.threshold);
    ended = world.FreeCount() == 0;
    const bool last = ended || world.StepCount() == plan.maxSteps;
    if (hooks.every > 0 && (last || world.StepCount() % hooks.every == 0)) record();
    if (ended) break;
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
  result.capped = !ended;
  result.seconds = std::chrono::duration<double>(stop - start).count();
  result.analysis =
      AnalyseField(AggregateMask(world), {.nullModel = plan.nullModel, .threads = world.Threads()});

  if (hooks.finish) hooks.finish(world, result);
  return result;
}
