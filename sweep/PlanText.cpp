#include "sweep/PlanText.h"

#include <cstdio>
#include <functional>
#include <queue>

namespace {

// Measured with the optimised build on one core of the development machine
// (docs/experiments.md gives the commands): a step costs about 0.3 ns per
// cell and 2 ns per agent, placing the population and analysing the field
// about 150 ns per cell.
constexpr double kSecondsPerCellStep = 0.3e-9;
constexpr double kSecondsPerAgentStep = 2e-9;
constexpr double kSecondsPerCell = 150e-9;

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 10.0 ? "%.3g" : "%.0f", seconds);
  return text;
}

std::string Duration(double seconds) {
  if (seconds < 0.001) return "under 1 ms";
  if (seconds < 60.0) return Seconds(seconds) + " s";
  const auto whole = static_cast<long long>(seconds + 0.5);
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

} // namespace

double ExpectedSeconds(const Combination& combination, std::int64_t maxSteps) {
  const double cells = static_cast<double>(combination.field.columns) * combination.field.rows;
  const double agents = std::max(combination.agents.count, 0);
  return cells * kSecondsPerCell +
         ExpectedSteps(combination, maxSteps) * (cells * kSecondsPerCellStep + agents * kSecondsPerAgentStep);
}

std::string PlanText(const ExperimentPlan& plan, const std::vector<std::size_t>& order, int jobs,
                     std::int64_t maxSteps) {
  std::vector<double> perCombination;
  for (const Combination& c : plan.combinations)
    perCombination.push_back(ExpectedSeconds(c, maxSteps));
  std::string text = "plan: " + std::to_string(order.size()) + " of " + std::to_string(plan.runs.size()) +
                     " runs (" + std::to_string(plan.combinations.size()) + " combinations x " +
                     std::to_string(plan.replicates) + " replicates, seeds " +
                     std::to_string(plan.firstSeed) + " to " +
                     std::to_string(plan.firstSeed + static_cast<std::uint64_t>(plan.replicates - 1)) +
                     "), " + std::to_string(jobs) + " at once, in this order:\n";
  // The runs start in order, each on the first job that is free.
  std::priority_queue<double, std::vector<double>, std::greater<>> free;
  for (int j = 0; j < jobs; ++j)
    free.push(0.0);
  double end = 0.0;
  double total = 0.0;
  for (const std::size_t index : order) {
    const RunPlan& run = plan.runs[index];
    const double seconds = perCombination[static_cast<std::size_t>(run.combination)];
    const double start = free.top();
    free.pop();
    free.push(start + seconds);
    end = std::max(end, start + seconds);
    total += seconds;
    text += "run=" + std::to_string(run.run) + " combination=" + std::to_string(run.combination + 1) +
            " replicate=" + std::to_string(run.replicate + 1) + " seed=" + std::to_string(run.seed) +
            " agents=" + std::to_string(run.agents) + " threshold=" + std::to_string(run.threshold) +
            " grid=" + std::to_string(run.columns) + "x" + std::to_string(run.rows) +
            " expected_s=" + Seconds(seconds) + "\n";
  }
  text += "expected: " + std::string(end < 0.001 ? "" : "about ") + Duration(end) + " with " + std::to_string(jobs) + " at once (" +
          Duration(total) +
          " of runs), from fitted run lengths good to a factor of about 2; runs that hit the step cap take "
          "the cap's steps\n";
  return text;
}
