#include "runner/Summary.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace {

double StepsPerSecond(const RunResult& result) {
  return result.seconds > 0.0 ? static_cast<double>(result.steps) / result.seconds : 0.0;
}

struct Statistics {
  double mean = std::nan("");
  double sd = std::nan("");
  double se = std::nan("");
  std::size_t count = 0;
};

Statistics Over(const std::vector<double>& values) {
  Statistics s;
  double sum = 0.0;
  for (const double v : values)
    if (!std::isnan(v)) {
      sum += v;
      ++s.count;
    }
  if (s.count == 0) return s;
  s.mean = sum / static_cast<double>(s.count);
  if (s.count < 2) return s;
  double squares = 0.0;
  for (const double v : values)
    if (!std::isnan(v)) squares += (v - s.mean) * (v - s.mean);
  s.sd = std::sqrt(squares / static_cast<double>(s.count - 1));
  s.se = s.sd / std::sqrt(static_cast<double>(s.count));
  return s;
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
  for (const Measure& m : r.analysis.measures) {
    line += " " + m.name + "=" + FixedText(m.value, m.decimals);
    if (!m.reason.empty()) line += " " + m.name + "_reason=" + m.reason;
  }
  line += " steps_per_s=" + FixedText(StepsPerSecond(r), 0);
  return line;
}

std::vector<std::string> CombinationLines(const std::string& label,
                                          const std::vector<const RunResult*>& runs) {
  std::size_t capped = 0;
  for (const RunResult* r : runs)
    capped += r->capped ? 1 : 0;
  const std::string head =
      label + " runs=" + std::to_string(runs.size()) + " capped=" + std::to_string(capped);
  std::string lines[3] = {"mean " + head, "sd " + head, "se " + head};

  const auto add = [&](const std::string& name, int shown, const std::vector<double>& values) {
    const Statistics s = Over(values);
    const std::string over = s.count == runs.size() ? "" : " " + name + "_runs=" + std::to_string(s.count);
    lines[0] += " " + name + "=" + FixedText(s.mean, shown) + over;
    lines[1] += " " + name + "=" + FixedText(s.sd, shown) + over;
    lines[2] += " " + name + "=" + FixedText(s.se, shown) + over;
  };
  const auto figure = [&](const std::string& name, int decimals, double (*value)(const RunResult&)) {
    std::vector<double> values;
    for (const RunResult* r : runs)
      values.push_back(value(*r));
    add(name, decimals, values);
  };
  figure("steps", 1, [](const RunResult& r) { return static_cast<double>(r.steps); });
  figure("free", 1, [](const RunResult& r) { return static_cast<double>(r.freeAgents); });
  figure("aggregated", 1, [](const RunResult& r) { return static_cast<double>(r.aggregatedCells); });
  // Measures by position: every run's analysis lists the same names in the
  // same order.
  if (!runs.empty())
    for (std::size_t m = 0; m < runs.front()->analysis.measures.size(); ++m) {
      std::vector<double> values;
      for (const RunResult* r : runs)
        values.push_back(m < r->analysis.measures.size() ? r->analysis.measures[m].value : std::nan(""));
      const Measure& first = runs.front()->analysis.measures[m];
      // Means of counts get two decimals: 0.25 clusters is a figure, 0 is not.
      add(first.name, first.decimals == 0 ? 2 : first.decimals, values);
      // The runs' reasons, each with how many runs gave it, so that a mean
      // over fewer runs, or over flagged figures, says why.
      std::map<std::string, std::size_t> reasons;
      for (const RunResult* r : runs)
        if (m < r->analysis.measures.size() && !r->analysis.measures[m].reason.empty())
          ++reasons[r->analysis.measures[m].reason];
      std::string why;
      for (const auto& [reason, count] : reasons)
        why += (why.empty() ? "" : ",") + reason + ":" + std::to_string(count);
      if (!why.empty()) lines[0] += " " + first.name + "_reason=" + why;
    }
  figure("steps_per_s", 0, StepsPerSecond);

  std::vector<ClusterShape> clusters;
  std::size_t withClusters = 0;
  for (const RunResult* r : runs) {
    if (!r->clustersKnown) continue;
    ++withClusters;
    clusters.insert(clusters.end(), r->analysis.clusters.begin(), r->analysis.clusters.end());
  }
  // Runs read back from a table bring no clusters: the line says over how
  // many runs it is when that is fewer.
  std::string ensemble =
      "ensemble " + head +
      (withClusters == runs.size() ? "" : " clusters_runs=" + std::to_string(withClusters)) +
      " clusters_in_all=" + std::to_string(clusters.size());
  for (const Measure& m : EnsembleMeasures(clusters)) {
    ensemble += " " + m.name + "=" + FixedText(m.value, m.decimals);
    if (!m.reason.empty()) ensemble += " " + m.name + "_reason=" + m.reason;
  }
  return {lines[0], lines[1], lines[2], ensemble};
}
