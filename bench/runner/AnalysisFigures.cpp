// The analysis' figures for a few thresholds: every measure's mean and the
// standard error of that mean over independent runs of the default world,
// beside the same measures for as many cells scattered at random, so a figure
// can be told from what mere cell count and field size would give.
//
//   analysis_figures [runs [threads [threshold...]]]   (32, 8, 3 7 11)
#include "model/FastWorld.h"
#include "runner/Analysis.h"
#include "runner/Experiment.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sample {
  std::vector<FieldAnalysis> runs;
  std::vector<ClusterShape> clusters;
};

FieldMask Scattered(std::int32_t columns, std::int32_t rows, std::int64_t count, std::uint64_t seed) {
  FieldMask field{columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * rows)};
  std::fill_n(field.cells.begin(), count, std::uint8_t{1});
  std::mt19937_64 random(seed);
  std::shuffle(field.cells.begin(), field.cells.end(), random);
  return field;
}

std::string MeanAndError(const std::vector<FieldAnalysis>& runs, std::size_t measure) {
  std::vector<double> values;
  for (const FieldAnalysis& run : runs)
    if (!std::isnan(run.measures[measure].value)) values.push_back(run.measures[measure].value);
  const int decimals = runs.front().measures[measure].decimals + 1;
  char text[96];
  if (values.size() < 2) {
    std::snprintf(text, sizeof text, "n/a (%zu runs)", values.size());
    return text;
  }
  const double n = static_cast<double>(values.size());
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
  double squares = 0.0;
  for (const double v : values)
    squares += (v - mean) * (v - mean);
  const double error = std::sqrt(squares / (n - 1.0) / n);
  std::snprintf(text, sizeof text, "%.*f +- %.*f%s", decimals, mean, decimals, error,
                values.size() == runs.size() ? ""
                                             : (" (" + std::to_string(values.size()) + " runs)").c_str());
  return text;
}

std::string Figure(const Measure& m) {
  if (std::isnan(m.value)) return "n/a (" + m.reason + ")";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", m.decimals, m.value);
  return text;
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 32;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  std::vector<int> thresholds;
  for (int i = 3; i < argc; ++i)
    thresholds.push_back(std::atoi(argv[i]));
  if (thresholds.empty()) thresholds = {3, 7, 11};
  if (runs < 2 || threads < 1) {
    std::fprintf(stderr, "usage: analysis_figures [runs >= 2 [threads >= 1 [threshold...]]]\n");
    return 2;
  }

  for (const int threshold : thresholds) {
    std::vector<FieldAnalysis> model(static_cast<std::size_t>(runs));
    std::vector<FieldAnalysis> scatter(static_cast<std::size_t>(runs));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int run = next++; run < runs; run = next++) {
          RunPlan plan;
          plan.threshold = threshold;
          plan.seed = static_cast<std::uint64_t>(run + 1);
          plan.run = run + 1;
          plan.maxSteps = 100'000'000;
          RunExperiment(plan, {.finish = [&](const FastWorld& world, const RunResult& result) {
                          const FieldMask field = AggregateMask(world);
                          model[static_cast<std::size_t>(run)] = AnalyseField(field);
                          scatter[static_cast<std::size_t>(run)] = AnalyseField(
                              Scattered(field.columns, field.rows, result.aggregatedCells, plan.seed));
                        }});
        }
      });
    for (std::thread& worker : workers)
      worker.join();

    std::printf("threshold %d, %d runs of the default world; mean +- standard error of the mean\n", threshold,
                runs);
    std::printf("  %-24s %-30s %s\n", "measure", "aggregate", "random scatter, same count");
    for (std::size_t i = 0; i < MeasureNames().size(); ++i)
      std::printf("  %-24s %-30s %s\n", MeasureNames()[i].c_str(), MeanAndError(model, i).c_str(),
                  MeanAndError(scatter, i).c_str());
    std::vector<ClusterShape> modelClusters;
    std::vector<ClusterShape> scatterClusters;
    for (int run = 0; run < runs; ++run) {
      const auto& m = model[static_cast<std::size_t>(run)].clusters;
      const auto& s = scatter[static_cast<std::size_t>(run)].clusters;
      modelClusters.insert(modelClusters.end(), m.begin(), m.end());
      scatterClusters.insert(scatterClusters.end(), s.begin(), s.end());
    }
    const std::vector<Measure> modelEnsemble = EnsembleMeasures(modelClusters);
    const std::vector<Measure> scatterEnsemble = EnsembleMeasures(scatterClusters);
    for (std::size_t i = 0; i < modelEnsemble.size(); ++i)
      std::printf("  %-24s %-30s %s\n", modelEnsemble[i].name.c_str(), Figure(modelEnsemble[i]).c_str(),
                  Figure(scatterEnsemble[i]).c_str());
    std::printf("\n");
  }
  return 0;
}
