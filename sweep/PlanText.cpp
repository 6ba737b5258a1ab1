#include "sweep/PlanText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <queue>
#include <sstream>
#include <utility>

extern const char kPlanCalibration[];

namespace {

// What the calibration says of a run: the logarithms of its steps and of a
// step's seconds, which vary about linearly with the logarithm of the
// density, and the spread of its steps (their standard deviation over their
// mean).
struct Estimate {
  double logSteps = 0.0;
  double logStepSeconds = 0.0;
  double spread = 0.0;
};

// The calibration table's runs, as points of a grid: field sizes, and in
// each thresholds, and in each densities.
class Calibration {
public:
  Calibration() {
    std::istringstream lines(kPlanCalibration);
    double otherSeconds = 0.0;
    double otherCells = 0.0;
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      double cells = 0, agents = 0, threshold = 0, runs = 0, capped = 0, steps = 0, stepSeconds = 0, other = 0,
             stepsSd = 0;
      if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &cells, &agents, &threshold, &runs,
                      &capped, &steps, &stepSeconds, &other, &stepsSd) != 9 ||
          cells <= 0 || agents <= 0 || steps <= 0 || stepSeconds <= 0)
        continue;
      sizes_[std::log(cells)][threshold].push_back(
          {std::log(cells / agents), {std::log(steps), std::log(stepSeconds), stepsSd / steps}});
      otherSeconds += other;
      otherCells += cells;
    }
    if (otherCells > 0) secondsPerCell_ = otherSeconds / otherCells;
    for (auto& [size, thresholds] : sizes_)
      for (auto& [threshold, points] : thresholds)
        std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
  }

  // A run of these cells, cells per agent and threshold: linear between the
  // grid's points and beyond its ends in the field size and the density,
  // the nearest threshold's beyond the thresholds measured.
  Estimate At(double logCells, double logCellsPerAgent, double threshold) const {
    return Between(sizes_, logCells, true, [&](const Thresholds& thresholds) {
      return Between(thresholds, threshold, false,
                     [&](const std::vector<Point>& points) { return Along(points, logCellsPerAgent); });
    });
  }

  bool Empty() const { return sizes_.empty(); }

  // What placing the population and analysing the field cost a cell, over
  // all the runs measured.
  double SecondsPerCell() const { return secondsPerCell_; }

private:
  struct Point {
    double x;
    Estimate estimate;
  };
  using Thresholds = std::map<double, std::vector<Point>>;

  static Estimate Mix(const Estimate& a, const Estimate& b, double w) {
    return {a.logSteps + (b.logSteps - a.logSteps) * w,
            a.logStepSeconds + (b.logStepSeconds - a.logStepSeconds) * w,
            std::max(a.spread + (b.spread - a.spread) * w, 0.0)};
  }

  static Estimate Along(const std::vector<Point>& points, double x) {
    if (points.size() == 1) return points[0].estimate;
    std::size_t high = 1;
    while (high + 1 < points.size() && points[high].x < x)
      ++high;
    const Point& a = points[high - 1];
    const Point& b = points[high];
    const double w = b.x > a.x ? (x - a.x) / (b.x - a.x) : 0.0;
    return Mix(a.estimate, b.estimate, w);
  }

  template <class Map, class Inner>
  static Estimate Between(const Map& levels, double x, bool extrapolate, const Inner& inner) {
    auto high = levels.lower_bound(x);
    if (high == levels.begin()) {
      if (!extrapolate || levels.size() == 1) return inner(high->second);
      ++high;
    } else if (high == levels.end()) {
      if (!extrapolate || levels.size() == 1) return inner(std::prev(high)->second);
      --high;
    }
    const auto low = std::prev(high);
    const double w = (x - low->first) / (high->first - low->first);
    return Mix(inner(low->second), inner(high->second), extrapolate ? w : std::clamp(w, 0.0, 1.0));
  }

  std::map<double, Thresholds> sizes_;
  double secondsPerCell_ = 0.0;
};

const Calibration& TheCalibration() {
  static const Calibration calibration;
  return calibration;
}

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

RunSeconds ExpectedRunSeconds(const Combination& combination, std::int64_t maxSteps) {
  const double cells = static_cast<double>(combination.field.columns) * combination.field.rows;
  const double setup = cells * TheCalibration().SecondsPerCell();
  // Without agents the first step ends the run.
  if (combination.agents.count <= 0 || TheCalibration().Empty()) return {setup, 0.0};
  const double threshold = std::max(combination.threshold, 0);
  const Estimate estimate =
      TheCalibration().At(std::log(cells), std::log(cells / combination.agents.count), threshold);
  const double cap = static_cast<double>(maxSteps) + 1.0;
  const double steps = std::exp(std::clamp(estimate.logSteps, 0.0, std::log(cap)));
  const double stepSeconds = std::exp(estimate.logStepSeconds);
  // The cap cuts the spread of the steps as it cuts the steps.
  const double spread = std::min(estimate.spread * steps, std::max(cap - steps, 0.0));
  return {setup + steps * stepSeconds, spread * stepSeconds};
}

double ExpectedSeconds(const Combination& combination, std::int64_t maxSteps) {
  return ExpectedRunSeconds(combination, maxSteps).mean;
}

std::string PlanText(const ExperimentPlan& plan, const std::vector<std::size_t>& order, int jobs,
                     std::int64_t maxSteps) {
  std::vector<RunSeconds> perCombination;
  for (std::size_t c = 0; c < plan.Combinations(); ++c)
    perCombination.push_back(ExpectedRunSeconds(plan.CombinationAt(c), maxSteps));
  // When the last run of each combination is expected to end, and how many
  // of its runs are going on together.
  std::vector<double> lastEnd(plan.Combinations(), 0.0);
  std::vector<std::size_t> count(plan.Combinations(), 0);
  std::string text = "plan: " + std::to_string(order.size()) + " of " + std::to_string(plan.Runs()) +
                     " runs (" + std::to_string(plan.Combinations()) + " combinations x " +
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
    const RunPlan run = plan.RunAt(index);
    const auto combination = static_cast<std::size_t>(run.combination);
    const double seconds = perCombination[combination].mean;
    const double start = free.top();
    free.pop();
    free.push(start + seconds);
    end = std::max(end, start + seconds);
    lastEnd[combination] = std::max(lastEnd[combination], start + seconds);
    ++count[combination];
    total += seconds;
    text += "run=" + std::to_string(run.run) + " combination=" + std::to_string(run.combination + 1) +
            " replicate=" + std::to_string(run.replicate + 1) + " seed=" + std::to_string(run.seed) +
            " agents=" + std::to_string(run.agents) + " threshold=" + std::to_string(run.threshold) +
            " grid=" + std::to_string(run.columns) + "x" + std::to_string(run.rows) +
            " expected_s=" + Seconds(seconds) + "\n";
  }
  // Runs of one combination that go on together end as the longest of
  // them does, later than the mean by about the spread times the harmonic
  // number less one (exactly so for lengths spread like a waiting time's).
  for (std::size_t c = 0; c < plan.Combinations(); ++c) {
    double harmonic = 0.0;
    for (std::size_t n = 1; n <= std::min(count[c], static_cast<std::size_t>(std::max(jobs, 1))); ++n)
      harmonic += 1.0 / static_cast<double>(n);
    if (count[c] > 0) end = std::max(end, lastEnd[c] + perCombination[c].spread * (harmonic - 1.0));
  }
  text += "expected: " + std::string(end < 0.001 ? "" : "about ") + Duration(end) + " with " + std::to_string(jobs) + " at once (" +
          Duration(total) +
          " of runs), from run lengths measured by bench/plan/calibrate.sh, good to a factor of about 2; runs that hit the step cap take "
          "the cap's steps\n";
  return text;
}
