#include "sweep/Experiment.h"

#include "analysis/Lanes.h"
#include "model/FastWorld.h"
#include "model/World.h"
#include "sweep/Options.h"

#include <chrono>
#include <optional>
#include <system_error>

FastWorld SetUpRun(const RunPlan& plan) {
  return FastWorld(plan.columns, plan.rows, World::PopulationSize(plan.agentsText, Options::MaxAgents),
                   plan.seed, FastWorld::kRebasePeriod, FastWorld::Layout::BySize, plan.threads);
}

FieldMask AggregateMask(const FastWorld& world) {
  FieldMask field{world.Columns(), world.Rows(), {}};
  field.cells.resize(static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows));
  world.ReadAggregated(field.cells);
  return field;
}

FieldBits AggregateBits(const FastWorld& world) {
  FieldBits field(world.Columns(), world.Rows());
  // Each row its own words: the world's threads read a strip of rows each.
  analysis::OnLanes(
      analysis::LanesFor(world.Threads(), field.Rows(), field.Cells()), [&](int lane, int lanes) {
        const auto [top, bottom] = analysis::Strip(static_cast<std::uint32_t>(field.Rows()), lane, lanes);
        for (auto r = static_cast<std::int32_t>(top); r < static_cast<std::int32_t>(bottom); ++r)
          for (std::int32_t c = 0; c < field.Columns(); ++c)
            if (world.Aggregated(c, r)) field.Set(c, r);
      });
  return field;
}

RunResult RunExperiment(const RunPlan& plan, const RunHooks& hooks) {
  using Clock = std::chrono::steady_clock;
  const auto secondsSince = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  const auto start = Clock::now();
  std::optional<FastWorld> world = SetUpRun(plan);
  const auto setUp = Clock::now();
  try {
    world->SetThreads(plan.threads);
  } catch (const std::system_error&) {
    // Refused threads cost speed, not the run: its results are the same on one.
  }
  RunResult result;
  const auto record = [&] {
    result.series.push_back({world->StepCount(), world->FreeCount(), world->AggregatedCount()});
  };
  // A run ends by itself at the step that finds no agent free; stopped
  // before that step, even with every agent attached, the cap ended it.
  bool ended = false;
  while (world->StepCount() < plan.maxSteps) {
    if (hooks.stop && hooks.stop()) throw RunInterrupted{};
    world->Step(plan.threshold);
    ended = world->FreeCount() == 0;
    const bool last = ended || world->StepCount() == plan.maxSteps;
    if (hooks.every > 0 && (last || world->StepCount() % hooks.every == 0)) record();
    if (ended) break;
  }
  const auto stop = Clock::now();

  result.maxSteps = plan.maxSteps;
  result.seed = plan.seed;
  result.agents = world->AgentCount();
  result.threshold = plan.threshold;
  result.columns = world->Columns();
  result.rows = world->Rows();
  result.panel = plan.canvasWidth;
  result.steps = world->StepCount();
  result.freeAgents = world->FreeAgents();
  result.aggregatedCells = world->AggregatedCount();
  result.capped = !ended;
  result.seconds = std::chrono::duration<double>(stop - start).count();
  result.timings.setup = std::chrono::duration<double>(setUp - start).count();
  result.timings.steps = std::chrono::duration<double>(stop - setUp).count();

  // The field as bits, the outputs, and then the world let go: the analysis
  // of a large field takes the memory the step held.
  const FieldBits field = AggregateBits(*world);
  const int threads = world->Threads();
  const auto read = Clock::now();
  if (hooks.finish) hooks.finish(*world, result);
  const auto written = Clock::now();
  world.reset();
  result.analysis = AnalyseField(field, {.nullModel = plan.nullModel, .threads = threads});
  result.timings.outputs = std::chrono::duration<double>(written - read).count();
  result.timings.analysis = std::chrono::duration<double>(read - stop).count() + secondsSince(written);
  return result;
}
