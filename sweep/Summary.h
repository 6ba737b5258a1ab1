#pragma once

#include "sweep/Experiment.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// A figure as every text output shows it: fixed decimals, "n/a" for NaN.
std::string FixedText(double value, int decimals);

// "finished", or "capped" for a run that its step cap stopped before the
// step that finds no agent free.
const char* RunStatus(const RunResult& result);

// One line of key=value fields: the run's parameters, its figures, every
// measure of the analysis, and steps_per_s last: it is the one field that
// differs between two runs of the same seed.
std::string SummaryLine(const RunResult& result);

// The statistics of one figure over the runs of a combination that have it.
struct FigureStatistics {
  std::string name;
  // Decimals of the mean as the lines show it.
  int decimals = 0;
  double mean = 0.0;
  // Sample standard deviation and standard error of the mean; NaN below two
  // values, all three NaN without any.
  double sd = 0.0;
  double se = 0.0;
  std::size_t count = 0;
  // The reasons the runs gave for the measure, each with its count of runs
  // ("no-range:3,not-meaningful-above-2:1"); empty when none gave one.
  std::string reasons;
};

// What the runs of one combination come to.
struct CombinationSummary {
  std::size_t runs = 0;
  std::size_t capped = 0;
  // The runs the figures are over: all, or the finished ones when capped
  // runs are left out.
  std::size_t counted = 0;
  // steps, free, aggregated, every measure of the analysis, steps_per_s.
  std::vector<FigureStatistics> figures;
  // The runs that know their clusters (a run read back from a table does
  // not), their clusters together, and the measures over the clusters of all
  // counted runs: not computed, for the reason kClustersNotKept, when some
  // do not know theirs.
  std::size_t clustersRuns = 0;
  std::size_t clustersInAll = 0;
  std::vector<Measure> ensemble;
};

// "clusters-not-kept": the ensemble of runs some of which were read back
// from a table.
extern const char* const kClustersNotKept;

// CombinationSums over the runs at once.
CombinationSummary Summarise(const std::vector<const RunResult*>& runs, bool excludeCapped);

// The lines that sum up the runs of one combination of parameters, each
// starting with its kind and then label ("agents=2000 threshold=7 ..."):
// "mean", "sd" and "se" of every figure and measure, with NAME_runs=N after
// one that only N of the counted runs have a value for, and runs and capped
// counts (and counted=N when capped runs were left out); then "ensemble"
// with the measures over all clusters of the counted runs that know theirs
// (clusters_runs=N when fewer do). An sd or se gets at least two significant
// digits, however small it is.
std::vector<std::string> CombinationLines(const std::string& label, const CombinationSummary& summary);

// The line of a group of combinations that differ only in the side of
// their field ("agents=2000 threshold=7 cells=64,128,256"), after the lines
// of its last: "limit", then the group, then each dimension's extrapolation
// to an infinite field (SizeExtrapolation::Measures).
std::string SizeLimitLine(const std::string& label, const std::vector<Measure>& limits);

// The same summary gathered one run at a time, so that a sweep keeps no run
// for it: running sums (Welford's for the deviations), the reasons counted,
// and the ensemble's clusters. excludeCapped leaves the capped runs out of
// every figure.
class CombinationSums {
public:
  explicit CombinationSums(bool excludeCapped = false) : excludeCapped_(excludeCapped) {}
  void Add(const RunResult& result);
  std::size_t Runs() const { return runs_; }
  CombinationSummary Summary() const;

private:
  struct Figure {
    std::string name;
    int decimals = 0;
    std::size_t count = 0;
    double sum = 0.0;
    double mean = 0.0;
    double squares = 0.0;
    std::map<std::string, std::size_t> reasons{};
  };

  bool excludeCapped_;
  std::size_t runs_ = 0;
  std::size_t capped_ = 0;
  std::size_t counted_ = 0;
  std::size_t withClusters_ = 0;
  std::size_t clustersInAll_ = 0;
  // steps, free, aggregated, the measures, steps_per_s.
  std::vector<Figure> figures_;
  EnsembleFit ensemble_;
};

// The summary file (--summary): one row per combination with its
// parameters, runs, capped, and mean, sd, se and count of every figure but
// the rate, then the ensemble figures. Numbers as short as they can be and
// read back the same; a missing one is empty in CSV and null in JSON.
class SummaryFile {
public:
  enum class Format { Csv, JsonLines };
  // A name ending in .jsonl is JSON Lines, any other CSV.
  static Format FormatFor(const std::string& path);

  // provenance: the lines ahead of the rows (ProvenanceText of the format).
  SummaryFile(Format format, std::string provenance);
  // first: one run of the combination, for its parameters; limits: the
  // extrapolations of its group (SizeExtrapolation::Measures) when the
  // sweep varies the field's side, the same for every combination of the
  // group, after the ensemble's figures, each NAME_limit with its reason.
  void Add(const RunResult& first, const CombinationSummary& summary,
           const std::vector<Measure>& limits = {});
  const std::string& Text() const { return text_; }

private:
  Format format_;
  std::string text_;
  bool headed_ = false;
};
