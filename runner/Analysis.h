#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A field of cells as a mask, row after row: 1 for an aggregated cell.
struct FieldMask {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::vector<std::uint8_t> cells;

  bool At(std::int32_t c, std::int32_t r) const {
    return cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(c)] != 0;
  }
};

// One figure of the analysis as every output shows it: the summary line as
// name=value, the table as a column. reason, one hyphenated phrase such as
// "no-scaling-range", says why a figure is missing (a NaN value) or why a
// figure that is there means little ("not-meaningful-above-2"); the details
// of a fit (its range, its points) carry no reason of their own and are
// missing exactly when the fit's figure is.
struct Measure {
  std::string name;
  double value = 0.0;
  // Decimals in text outputs; 0 for counts.
  int decimals = 0;
  std::string reason;
};

// One cluster's size and spread, kept per run for fits over many runs.
struct ClusterShape {
  std::int64_t mass = 0;
  // Root mean square distance of the cells' centres from their centre of
  // mass, in cells; NaN for a cluster that wraps all the way round the
  // torus, which has no finite extent to measure.
  double radiusOfGyration = 0.0;
};

struct FieldAnalysis {
  // The names of MeasureNames(), in its order, whatever the field; those of
  // the null model only when it was asked for, after all the others.
  std::vector<Measure> measures;
  // Every cluster of the field, in no particular order.
  std::vector<ClusterShape> clusters;
};

struct AnalysisOptions {
  // Beside the field's own measures, the same measures for as many cells
  // scattered at random on the same field and for as many cells in one disc:
  // what mere count and field size give, without aggregation.
  bool nullModel = false;
  // Threads the analysis of a large field is shared between, the calling
  // one included; the figures are the same on any number.
  int threads = 1;
};

// The names of AnalyseField's measures, known before any run, for headers;
// with nullModel, the null model's after them.
const std::vector<std::string>& MeasureNames(bool nullModel = false);

// Whether a measure, of a run or of the ensemble, can carry a reason of its
// own: the outputs give these a reason beside the value.
bool MeasureHasReason(const std::string& name);

// Any mask will do, of any size, 1 x 1 and empty ones too; the field is a
// torus of the mask's size. std::invalid_argument when the cells do not
// match the sides, or for a mask of 2^32 cells or more.
FieldAnalysis AnalyseField(const FieldMask& field, const AnalysisOptions& options = {});

// The null model's fields, as AnalyseField builds them: count cells drawn at
// random (the same draws for the same seed), and the count cells nearest the
// field's centre.
FieldMask ScatteredField(std::int32_t columns, std::int32_t rows, std::int64_t count, std::uint64_t seed);
FieldMask DiscField(std::int32_t columns, std::int32_t rows, std::int64_t count);

// The names of EnsembleMeasures' measures, in its order.
const std::vector<std::string>& EnsembleMeasureNames();

// Figures over all clusters of many runs (one combination of parameters):
// the slope of log mass against log radius of gyration across clusters.
std::vector<Measure> EnsembleMeasures(const std::vector<ClusterShape>& clusters);

// The ensemble's fits over clusters of at least 10, 20 and 40 cells; the
// first is the ensemble dimension, all three its systematic error.
inline constexpr std::array<std::int64_t, 3> kEnsembleCuts{10, 20, 40};

// The same figures gathered one cluster at a time, so that a sweep keeps no
// clusters for them: each fit's sums as co-moments.
class EnsembleFit {
public:
  // Clusters too light to have a shape, or without a finite radius of
  // gyration above 0, are left out.
  void Add(const ClusterShape& cluster);
  std::vector<Measure> Measures() const;

private:
  struct Sums {
    std::size_t count = 0;
    double meanX = 0.0;
    double meanY = 0.0;
    double xx = 0.0;
    double xy = 0.0;
    double yy = 0.0;
    double smallestX = 0.0;
    double largestX = 0.0;
    std::int64_t lightest = 0;
    std::int64_t heaviest = 0;
    void Add(double x, double y, std::int64_t mass);
  };
  std::array<Sums, kEnsembleCuts.size()> cuts_{};
};

// What each measure means, for the runner's --help: lines of at most 78
// characters, ending in a newline.
const char* AnalysisHelpText();
