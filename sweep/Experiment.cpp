#include "sweep/Experiment.h"

#include "analysis/Growth.h"
#include "analysis/Lanes.h"
#include "model/FastWorld.h"
#include "model/World.h"
#include "sweep/Options.h"

#include <chrono>
#include <future>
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
  // The growth law takes the largest cluster's size each time the aggregate
  // has grown by a factor kGrowthStep from 10 cells on, and at the last
  // step, whatever the series keeps, so that the table is the same with or
  // without it. Those sizes and the series' largest cluster are worked out
  // after the run from the order the cells joined in, when the cells it
  // ends with are known, so that the steps pay only for keeping that order.
  constexpr double kGrowthStep = 1.0905077326652577; // 2^(1/8)
  double nextGrowth = 10.0;
  std::vector<std::int32_t> joined;
  struct Mark {
    // The cells joined by then.
    std::size_t cells;
    bool grown;
    // Its row of the series, or none.
    std::optional<std::size_t> row;
  };
  std::vector<Mark> marks;
  // A run ends by itself at the step that finds no agent free; stopped
  // before that step, even with every agent attached, the cap ended it.
  bool ended = false;
  while (world->StepCount() < plan.maxSteps) {
    if (hooks.stop && hooks.stop()) throw RunInterrupted{};
    world->Step(plan.threshold);
    const std::vector<std::int32_t>& added = world->AggregatedInLastStep();
    joined.insert(joined.end(), added.begin(), added.end());
    ended = world->FreeCount() == 0;
    const bool last = ended || world->StepCount() == plan.maxSteps;
    const auto cells = static_cast<double>(world->AggregatedCount());
    const bool grown = last || cells >= nextGrowth;
    const bool recorded = hooks.every > 0 && (last || world->StepCount() % hooks.every == 0);
    if (grown || recorded) marks.push_back({joined.size(), grown, {}});
    while (nextGrowth <= cells)
      nextGrowth *= kGrowthStep;
    if (recorded) {
      marks.back().row = result.series.size();
      result.series.push_back({world->StepCount(), world->FreeCount(), world->AggregatedCount()});
    }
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
  // The largest cluster at each mark, filling in the series' rows; the
  // growth law's sizes come back.
  const auto follow = [&] {
    std::vector<std::size_t> counts;
    counts.reserve(marks.size());
    for (const Mark& mark : marks)
      counts.push_back(mark.cells);
    const std::vector<LargestClusterSize> sizes =
        LargestAsItGrew(result.columns, result.rows, joined, counts, threads);
    std::vector<LargestClusterSize> grown;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].grown) grown.push_back(sizes[i]);
      if (marks[i].row) {
        result.series[*marks[i].row].largestCells = sizes[i].cells;
        result.series[*marks[i].row].largestRg = sizes[i].rg;
      }
    }
    return grown;
  };
  // A run on several threads works the largest cluster out on a thread of
  // its own while the field is analysed, so that the run's time hardly
  // grows; where it labels the field rather than follow the cells, it
  // shares that between the run's threads too. Its figures are the same
  // either way.
  std::future<std::vector<LargestClusterSize>> followed;
  if (threads > 1) {
    try {
      followed = std::async(std::launch::async, follow);
    } catch (const std::system_error&) {
      // Refused, it is followed on this thread after the analysis.
    }
  }
  result.analysis = AnalyseField(field, {.nullModel = plan.nullModel, .threads = threads});
  const std::vector<LargestClusterSize> growth = followed.valid() ? followed.get() : follow();
  for (Measure& g : GrowthMeasures(growth, true, result.analysis.measures))
    for (Measure& m : result.analysis.measures)
      if (m.name == g.name) m = std::move(g);
  result.timings.outputs = std::chrono::duration<double>(written - read).count();
  result.timings.analysis = std::chrono::duration<double>(read - stop).count() + secondsSince(written);
  return result;
}
