#include "analysis/FieldSummary.h"

#include "analysis/BoxCount.h"
#include "analysis/Calibration.h"
#include "analysis/Labelling.h"
#include "analysis/Lanes.h"
#include "analysis/LargestCluster.h"
#include "analysis/Reasons.h"
#include "analysis/Sandbox.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace analysis {
namespace {

// Round a cluster that wraps, the length that stands in for its radius of
// gyration: a quarter of the shorter side it wraps round.
constexpr double kWrappedScalePerSide = 0.25;
// A field whose largest cluster holds less than one in this many of its
// aggregated cells is dust: random scatter below the percolation threshold
// gives 0.2 to 2 %, aggregation at threshold 7 on the default field 15 %.
constexpr double kDustShare = 10.0;

Measure Computed(const char* name, double value, int decimals) { return {name, value, decimals, {}}; }

// The fit's measures under prefix: the figure carries the reason, the
// details are missing with it, and so is the bias, which then says the
// figure's reason.
void AddFit(std::vector<Measure>& m, const std::string& prefix, const Fit& fit, int rangeDecimals,
            bool details, const char* reason, const Calibration& c) {
  const bool missing = std::isnan(fit.slope);
  m.push_back({prefix, fit.slope, 4, missing ? reason : Flag(fit.slope)});
  m.push_back({prefix + "_sys", fit.systematic, 4, {}});
  m.push_back({prefix + "_bias", c.bias, 4, missing ? reason : c.reason});
  m.push_back({prefix + "_error", c.error, 4, {}});
  if (!details) return;
  m.push_back({prefix + (rangeDecimals == 1 ? "_rmin" : "_smin"), fit.low, rangeDecimals, {}});
  m.push_back({prefix + (rangeDecimals == 1 ? "_rmax" : "_smax"), fit.high, rangeDecimals, {}});
  m.push_back({prefix + "_points", fit.points, 0, {}});
}

constexpr Calibration kMissing{kNotComputed, kNotComputed, ""};

// The field's clusters and their cells.
struct Census {
  std::int64_t cells = 0;
  std::int64_t clusters = 0;
  // The first patch of the largest cluster, the first in row order of those
  // that tie; kEmpty on an empty field.
  std::uint32_t largest = kEmpty;
};

Census Count(const Labelling& labels, std::vector<ClusterShape>* shapes) {
  // The list of clusters allocated once: on a sparse field it is as large
  // as the labels.
  std::size_t firsts = 0;
  for (std::uint32_t i = 0; i < labels.up.size(); ++i)
    firsts += labels.up[i] == i ? 1 : 0;
  if (shapes) shapes->reserve(firsts);
  Census census;
  for (std::uint32_t i = 0; i < labels.patches.size(); ++i) {
    if (labels.up[i] != i) continue;
    const Cluster c = labels.At(i);
    ++census.clusters;
    census.cells += c.mass;
    if (census.largest == kEmpty || c.mass > labels.patches[census.largest].mass) census.largest = i;
    if (shapes) shapes->push_back({c.mass, c.RadiusOfGyration()});
  }
  return census;
}

// The fits of a field without clusters: all missing.
void AddNoDimensions(std::vector<Measure>& m, const std::string& p, bool details) {
  m.push_back({p + "largest_rg", kNotComputed, 2, kNoClusters});
  AddFit(m, p + "mass_dimension", {}, 1, details, kNoClusters, kMissing);
  if (details) m.push_back({"mass_dimension_centres", kNotComputed, 0, {}});
  AddFit(m, p + "box_dimension", {}, 2, details, kNoClusters, kMissing);
  AddFit(m, p + "correlation_dimension", {}, 1, details, kNoClusters, kMissing);
}

// The largest cluster's radius of gyration and dimensions; the labels are
// spent on its table.
void AddDimensions(std::vector<Measure>& m, Labelling& labels, std::uint32_t largest, const FieldBits& field,
                   const std::string& p, bool details, int lanes, std::int64_t cells) {
  const Cluster c = labels.At(largest);
  const bool dust = kDustShare * static_cast<double>(c.mass) < static_cast<double>(cells);
  const double rg = c.RadiusOfGyration();
  m.push_back(c.Wraps() ? Measure{p + "largest_rg", kNotComputed, 2, kWrapsRound}
                        : Computed((p + "largest_rg").c_str(), rg, 2));
  const Largest cluster(labels, largest, field, lanes);
  labels = {};
  double scale = rg;
  if (c.wrapsColumns || c.wrapsRows)
    scale = kWrappedScalePerSide * static_cast<double>(c.wrapsColumns && c.wrapsRows
                                                           ? std::min(field.Columns(), field.Rows())
                                                       : c.wrapsColumns ? field.Columns()
                                                                        : field.Rows());
  const SandboxFit sandbox = Sandbox(cluster, scale, lanes);
  BoxFit box = BoxCount(cluster, lanes);
  // Reported as box sides, in cells.
  if (!std::isnan(box.fit.slope)) {
    const double fewest = box.fit.low;
    box.fit.low = box.longer / box.fit.high;
    box.fit.high = box.longer / fewest;
  }
  // A fit of a field of dust, one whose largest cluster is one of many like
  // it, describes no aggregate: missing, and said why.
  std::array<Fit, 3> fits = {sandbox.fit, box.fit, Correlation(cluster, scale, lanes)};
  std::array<const char*, 3> reasons{};
  std::array<Calibration, 3> calibrations{};
  std::array<double, 3> figures{};
  const Estimator estimators[] = {Estimator::Sandbox, Estimator::Box, Estimator::Correlation};
  for (std::size_t e = 0; e < fits.size(); ++e) {
    const bool found = !std::isnan(fits[e].slope);
    reasons[e] = found && dust ? kDust : kNoRange;
    if (found && dust) fits[e] = {};
    figures[e] = fits[e].slope;
    calibrations[e] =
        std::isnan(fits[e].slope) ? kMissing : Calibrate(estimators[e], c.mass, fits[e].systematic);
  }
  AddShapeTerm(calibrations, figures);
  AddFit(m, p + "mass_dimension", fits[0], 1, details, reasons[0], calibrations[0]);
  if (details) m.push_back({"mass_dimension_centres", sandbox.centres, 0, {}});
  AddFit(m, p + "box_dimension", fits[1], 2, details, reasons[1], calibrations[1]);
  AddFit(m, p + "correlation_dimension", fits[2], 1, details, reasons[2], calibrations[2]);
}

} // namespace

std::vector<Measure> FieldMeasures(const FieldBits& field, std::vector<ClusterShape>* clusters,
                                   const std::string& prefix, int threads) {
  const int lanes = LanesFor(threads, field.Rows(), field.Cells());
  Labelling labels = Label(field, lanes);
  const bool details = prefix.empty();
  const Census census = Count(labels, clusters);
  const std::uint32_t largest = census.largest;
  std::vector<Measure> m;
  const std::string& p = prefix;
  const double count = static_cast<double>(census.clusters);
  m.push_back({p + "clusters", count, 0, {}});
  m.push_back(
      {p + "largest", largest == kEmpty ? 0.0 : static_cast<double>(labels.patches[largest].mass), 0, {}});
  if (details) {
    m.push_back(largest == kEmpty
                    ? Measure{"mean_cluster_size", kNotComputed, 2, kNoClusters}
                    : Computed("mean_cluster_size", static_cast<double>(census.cells) / count, 2));
    m.push_back(Computed("wraps", largest != kEmpty && labels.At(largest).Wraps() ? 1.0 : 0.0, 0));
  }
  if (largest == kEmpty)
    AddNoDimensions(m, p, details);
  else
    AddDimensions(m, labels, largest, field, p, details, lanes, census.cells);
  return m;
}

} // namespace analysis
