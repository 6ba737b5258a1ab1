#pragma once

#include "runner/Experiment.h"

#include <cstddef>
#include <string>
#include <vector>

// A figure as every text output shows it: fixed decimals, "n/a" for NaN.
std::string FixedText(double value, int decimals);

// "finished", or "capped" for a run stopped by its step cap with agents
// still free.
const char* RunStatus(const RunResult& result);

// One line of key=value fields: the run's parameters, its figures, every
// measure of the analysis, and steps_per_s last: it is the one field that
// differs between two runs of the same seed.
std::string SummaryLine(const RunResult& result);

// The lines that sum up the runs of one combination of parameters, each
// starting with its kind and then label ("agents=2000 threshold=7 ..."):
// "mean", "sd" (sample standard deviation) and "se" (standard error of the
// mean) of every figure and measure over the runs that have it, with
// NAME_runs=N after a measure that N of the runs lack a value for, and runs
// and capped counts; then "ensemble" with the measures over all clusters of
// all the runs that know theirs (clusters_runs=N when fewer do).
std::vector<std::string> CombinationLines(const std::string& label,
                                          const std::vector<const RunResult*>& runs);

// The same lines gathered one run at a time, so that a sweep keeps no run
// for them: running sums (Welford's for the deviations) and the ensemble's
// fit gathered one cluster at a time.
class CombinationSums {
public:
  void Add(const RunResult& result);
  std::size_t Runs() const { return runs_; }
  std::vector<std::string> Lines(const std::string& label) const;

private:
  struct Figure {
    std::string name;
    int decimals = 0;
    std::size_t count = 0;
    double sum = 0.0;
    double mean = 0.0;
    double squares = 0.0;
  };

  std::size_t runs_ = 0;
  std::size_t capped_ = 0;
  std::size_t withClusters_ = 0;
  std::size_t clustersInAll_ = 0;
  // steps, free, aggregated, the measures, steps_per_s.
  std::vector<Figure> figures_;
  EnsembleFit ensemble_;
};
