#include "runner/Experiment.h"

#include "model/FastWorld.h"
#include "model/World.h"

#include <charconv>
#include <chrono>
#include <stdexcept>

namespace {

FastWorld SetUp(const RunPlan& plan) {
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

class CsvRows {
public:
  CsvRows(std::FILE* file, const RunPlan& plan) : file_(file) {
    if (!file_) return;
    prefix_ = std::to_string(plan.run) + "," + std::to_string(plan.seed) + ",";
  }
  void Add(std::int64_t step, std::int32_t freeCount, std::int64_t aggregated) {
    if (!file_) return;
    line_ = prefix_;
    Append(step);
    line_ += ',';
    Append(freeCount);
    line_ += ',';
    Append(aggregated);
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), file_);
  }

private:
  void Append(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line_.append(digits, end);
  }

  std::FILE* file_;
  std::string prefix_;
  std::string line_;
};

} // namespace

RunResult RunExperiment(const RunPlan& plan, std::FILE* csv, RunProgress* progress,
                        const std::function<void(const FastWorld&, const RunResult&)>& finish) {
  const auto start = std::chrono::steady_clock::now();
  FastWorld world = SetUp(plan);
  if (progress) {
    progress->agents.store(world.AgentCount(), std::memory_order_relaxed);
    progress->freeAgents.store(world.FreeAgents(), std::memory_order_relaxed);
  }
  CsvRows rows(csv, plan);
  while (world.StepCount() < plan.maxSteps) {
    world.Step(plan.threshold);
    rows.Add(world.StepCount(), world.FreeCount(), world.AggregatedCount());
    if (progress) {
      progress->steps.store(world.StepCount(), std::memory_order_relaxed);
      progress->freeAgents.store(world.FreeAgents(), std::memory_order_relaxed);
    }
    if (world.FreeCount() == 0) break;
  }
  const auto stop = std::chrono::steady_clock::now();

  RunResult result;
  result.seed = plan.seed;
  result.agents = world.AgentCount();
  result.threshold = plan.threshold;
  result.columns = world.Columns();
  result.rows = world.Rows();
  result.steps = world.StepCount();
  result.freeAgents = world.FreeAgents();
  result.aggregatedCells = world.AggregatedCount();
  result.seconds = std::chrono::duration<double>(stop - start).count();

  FieldMask field{world.Columns(), world.Rows(), {}};
  field.cells.resize(static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows));
  for (std::int32_t r = 0; r < field.rows; ++r)
    for (std::int32_t c = 0; c < field.columns; ++c)
      field.cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(field.columns) +
                  static_cast<std::size_t>(c)] = world.Aggregated(c, r) ? 1 : 0;
  result.clusters = CountClusters(field);
  result.box = BoxCountingDimension(field);

  if (finish) finish(world, result);
  if (progress) progress->done.store(true, std::memory_order_release);
  return result;
}
