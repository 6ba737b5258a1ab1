#include "runner/Summary.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

std::string Fixed(double value, int decimals) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double StepsPerSecond(const RunResult& result) {
  return result.seconds > 0.0 ? static_cast<double>(result.steps) / result.seconds : 0.0;
}

} // namespace

std::string SummaryLine(const RunResult& r) {
  std::string line =
      "seed=" + std::to_string(r.seed) + " agents=" + std::to_string(r.agents) +
      " threshold=" + std::to_string(r.threshold) + " grid=" + std::to_string(r.columns) + "x" +
      std::to_string(r.rows) + " steps=" + std::to_string(r.steps) + " free=" + std::to_string(r.freeAgents) +
      " aggregated=" + std::to_string(r.aggregatedCells) +
      " clusters=" + std::to_string(r.clusters.clusters) + " largest=" + std::to_string(r.clusters.largest);
  if (r.box.valid) {
    line += " dimension=" + Fixed(r.box.dimension, 4) + " dimension_se=" + Fixed(r.box.standardError, 4) +
            " boxes=" + std::to_string(r.box.smallestBox) + "-" + std::to_string(r.box.largestBox) + "/" +
            std::to_string(r.box.sizes);
  } else {
    line += " dimension=n/a dimension_se=n/a boxes=none";
  }
  line += " steps_per_s=" + Fixed(StepsPerSecond(r), 0);
  return line;
}

std::vector<std::string> MeanAndDeviationLines(const std::vector<RunResult>& results) {
  struct Field {
    const char* name;
    int decimals;
    std::function<double(const RunResult&)> value;
    bool needsDimension = false;
  };
  const Field fields[] = {
      {"steps", 1, [](const RunResult& r) { return static_cast<double>(r.steps); }},
      {"free", 1, [](const RunResult& r) { return static_cast<double>(r.freeAgents); }},
      {"aggregated", 1, [](const RunResult& r) { return static_cast<double>(r.aggregatedCells); }},
      {"clusters", 2, [](const RunResult& r) { return static_cast<double>(r.clusters.clusters); }},
      {"largest", 1, [](const RunResult& r) { return static_cast<double>(r.clusters.largest); }},
      {"dimension", 4, [](const RunResult& r) { return r.box.dimension; }, true},
      {"steps_per_s", 0, StepsPerSecond},
  };
  std::string mean = "mean runs=" + std::to_string(results.size());
  std::string deviation = "sd runs=" + std::to_string(results.size());
  for (const Field& field : fields) {
    double sum = 0.0;
    double n = 0.0;
    for (const RunResult& r : results) {
      if (field.needsDimension && !r.box.valid) continue;
      sum += field.value(r);
      n += 1.0;
    }
    const double average = n > 0.0 ? sum / n : std::nan("");
    double squares = 0.0;
    for (const RunResult& r : results) {
      if (field.needsDimension && !r.box.valid) continue;
      squares += (field.value(r) - average) * (field.value(r) - average);
    }
    const double sd = n > 1.0 ? std::sqrt(squares / (n - 1.0)) : std::nan("");
    mean += std::string(" ") + field.name + "=" + Fixed(average, field.decimals);
    deviation += std::string(" ") + field.name + "=" + Fixed(sd, field.decimals);
  }
  return {mean, deviation};
}
