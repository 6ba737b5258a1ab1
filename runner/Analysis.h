#pragma once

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
// name=value, the table as a column. A figure that cannot be computed has a
// NaN value and says why in reason, in a few plain words.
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
  // Always the names of MeasureNames(), in its order, whatever the field.
  std::vector<Measure> measures;
  // Every cluster of the field, in no particular order.
  std::vector<ClusterShape> clusters;
};

// The names of AnalyseField's measures, known before any run, for headers.
const std::vector<std::string>& MeasureNames();

// Any mask will do, of any size, 1 x 1 and empty ones too; the field is a
// torus of the mask's size. std::invalid_argument when the cells do not
// match the sides, or for a mask of 2^32 cells or more.
FieldAnalysis AnalyseField(const FieldMask& field);

// The names of EnsembleMeasures' measures, in its order.
const std::vector<std::string>& EnsembleMeasureNames();

// Figures over all clusters of many runs (one combination of parameters):
// the slope of log mass against log radius of gyration across clusters.
std::vector<Measure> EnsembleMeasures(const std::vector<ClusterShape>& clusters);

// The same figures gathered one cluster at a time, so that a sweep keeps no
// clusters for them: the line's sums as co-moments by Welford's update.
class EnsembleFit {
public:
  // Clusters too light to have a shape, or without a finite radius of
  // gyration above 0, are left out.
  void Add(const ClusterShape& cluster);
  std::vector<Measure> Measures() const;

private:
  std::size_t count_ = 0;
  double meanX_ = 0.0;
  double meanY_ = 0.0;
  double xx_ = 0.0;
  double xy_ = 0.0;
  double yy_ = 0.0;
  double smallestX_ = 0.0;
  double largestX_ = 0.0;
  std::int64_t lightest_ = 0;
  std::int64_t heaviest_ = 0;
};

// What each measure means, for the runner's --help: lines of at most 78
// characters, ending in a newline.
const char* AnalysisHelpText();
