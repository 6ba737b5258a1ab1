/*
 * Formats single runs as key=value lines and condenses the runs of one combination into mean, sd,
 * se and ensemble lines. CombinationSums::Add folds each run into per-figure running sums and
 * pools its clusters; Lines only reads that state, so it can be called between additions. The
 * first run added fixes the list of figures, and later runs are matched to it by position.
 */
#include "runner/Summary.h"

#include <cmath>
#include <cstdio>

namespace {

double StepsPerSecond(const RunResult& result) {
  // A run with no measured time gets a rate of 0 instead of a division by zero, and that 0 enters
  // the means as a value.
  return result.seconds > 0.0 ? static_cast<double>(result.steps) / result.seconds : 0.0;
}

} // namespace

std::string FixedText(double value, int decimals) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const char* RunStatus(const RunResult& result) { return result.capped ? "capped" : "finished"; }

std::string SummaryLine(const RunResult& r) {
  std::string line = "seed=" + std::to_string(r.seed) + " agents=" + std::to_string(r.agents) +
                     " threshold=" + std::to_string(r.threshold) + " grid=" + std::to_string(r.columns) +
                     "x" + std::to_string(r.rows) + " steps=" + std::to_string(r.steps) +
                     " free=" + std::to_string(r.freeAgents) +
                     " aggregated=" + std::to_string(r.aggregatedCells) + " status=" + RunStatus(r);
  for (const Measure& m : r.analysis.measures)
    line += " " + m.name + "=" + FixedText(m.value, m.decimals);
  line += " steps_per_s=" + FixedText(StepsPerSecond(r), 0);
  return line;
}

std::vector<std::string> CombinationLines(const std::string& label,
                                          const std::vector<const RunResult*>& runs) {
  // Goes through the same accumulator as a run-by-run sweep, so both routes give the same lines.
  CombinationSums sums;
  for (const RunResult* r : runs)
    sums.Add(*r);
  return sums.Lines(label);
}

void CombinationSums::Add(const RunResult& r) {
  if (figures_.empty()) {
    figures_ = {{"steps", 1}, {"free", 1}, {"aggregated", 1}};
    // Measures by position: every run's analysis lists the same names in
    // the same order. Means of counts get two decimals: 0.25 clusters is a
    // figure, 0 is not.
    for (const Measure& m : r.analysis.measures)
      figures_.push_back({m.name, m.decimals == 0 ? 2 : m.decimals});
    figures_.push_back({"steps_per_s", 0});
  }
  ++runs_;
  capped_ += r.capped ? 1 : 0;
  // Maps a position in figures_ to this run's value. With two measures there are six figures: 0 to
  // 2 are the counts, 3 and 4 the measures, 5 the rate. The rate is tested before the measures
  // because its index also lies past 2. A run with fewer measures than the first yields NaN for
  // the rest.
  const auto valueOf = [&](std::size_t f) {
    if (f == 0) return static_cast<double>(r.steps);
    if (f == 1) return static_cast<double>(r.freeAgents);
    if (f == 2) return static_cast<double>(r.aggregatedCells);
    if (f == figures_.size() - 1) return StepsPerSecond(r);
    return f - 3 < r.analysis.measures.size() ? r.analysis.measures[f - 3].value : std::nan("");
  };
  for (std::size_t f = 0; f < figures_.size(); ++f) {
    const double value = valueOf(f);
    // Skipping before the count goes up keeps one missing value from turning the whole mean into
    // NaN; Lines shows the shortfall as NAME_runs.
    if (std::isnan(value)) continue;
    Figure& figure = figures_[f];
    ++figure.count;
    // The mean as the plain sum gives it; the deviations by Welford's
    // update, which needs no second pass.
    figure.sum += value;
    // delta must be taken before the mean moves, and the squares need both the old and the new
    // mean. For 2 then 4: the mean goes 2, 3 and squares 0, then 2 * (4 - 3) = 2.
    const double delta = value - figure.mean;
    figure.mean += delta / static_cast<double>(figure.count);
    figure.squares += delta * (value - figure.mean);
  }
  // Runs read back from a table bring no clusters.
  if (!r.clustersKnown) return;
  // A run that knows it has no clusters still counts here, unlike one whose clusters are unknown.
  ++withClusters_;
  clustersInAll_ += r.analysis.clusters.size();
  for (const ClusterShape& cluster : r.analysis.clusters)
    ensemble_.Add(cluster);
}

std::vector<std::string> CombinationSums::Lines(const std::string& label) const {
  const std::string head = label + " runs=" + std::to_string(runs_) + " capped=" + std::to_string(capped_);
  std::string lines[3] = {"mean " + head, "sd " + head, "se " + head};
  for (const Figure& figure : figures_) {
    const double n = static_cast<double>(figure.count);
    const double mean = figure.count > 0 ? figure.sum / n : std::nan("");
    // Dividing by n - 1 needs two values, so a single one prints "n/a" for sd and se. Values 2 and
    // 4 give sd = sqrt(2 / 1) = 1.41 and se = 1.41 / sqrt(2) = 1.
    const double sd = figure.count > 1 ? std::sqrt(figure.squares / (n - 1.0)) : std::nan("");
    const double se = figure.count > 1 ? sd / std::sqrt(n) : std::nan("");
    const std::string over =
        figure.count == runs_ ? "" : " " + figure.name + "_runs=" + std::to_string(figure.count);
    lines[0] += " " + figure.name + "=" + FixedText(mean, figure.decimals) + over;
    lines[1] += " " + figure.name + "=" + FixedText(sd, figure.decimals) + over;
    lines[2] += " " + figure.name + "=" + FixedText(se, figure.decimals) + over;
  }
  // The line says over how many runs' clusters it is when that is fewer.
  std::string ensemble = "ensemble " + head +
                         (withClusters_ == runs_ ? "" : " clusters_runs=" + std::to_string(withClusters_)) +
                         " clusters_in_all=" + std::to_string(clustersInAll_);
  // These measures come from the pooled clusters of the runs, not from averaging each run's own
  // measures.
  for (const Measure& m : ensemble_.Measures())
    ensemble += " " + m.name + "=" + FixedText(m.value, m.decimals);
  return {lines[0], lines[1], lines[2], ensemble};
}
