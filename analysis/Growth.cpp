#include "analysis/Growth.h"

#include "analysis/Labelling.h"
#include "analysis/Lanes.h"
#include "analysis/Reasons.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Below this many cells the lattice, not the growth, sets the radius.
constexpr std::int64_t kGrowthMinCells = 10;
// A fit needs at least this many distinct masses.
constexpr std::size_t kGrowthMinPoints = 3;
// The range's error: the fit with this share of the log-mass span left out
// at either end.
constexpr double kGrowthTrim = 0.25;

constexpr const char* kNoHistory = "no-history";
constexpr const char* kTooFewSizes = "too-few-sizes";

struct Point {
  double x = 0.0; // log rg
  double y = 0.0; // log mass
};

// Least squares slope of y on x; NaN below kGrowthMinPoints points or
// without spread in x.
double Slope(const std::vector<Point>& p, double low, double high) {
  double n = 0, sx = 0, sy = 0;
  for (const Point& q : p)
    if (q.y >= low && q.y <= high) {
      n += 1;
      sx += q.x;
      sy += q.y;
    }
  if (n < static_cast<double>(kGrowthMinPoints)) return analysis::kNotComputed;
  const double mx = sx / n;
  const double my = sy / n;
  double sxx = 0, sxy = 0;
  for (const Point& q : p)
    if (q.y >= low && q.y <= high) {
      sxx += (q.x - mx) * (q.x - mx);
      sxy += (q.x - mx) * (q.y - my);
    }
  return sxx > 0 ? sxy / sxx : analysis::kNotComputed;
}

} // namespace

LargestClusterSize LargestClusterOf(const FieldMask& field, int threads) {
  using namespace analysis;
  const int lanes = LanesFor(threads, field.rows, field.cells.size());
  const Labelling labels = Label(field, lanes);
  std::uint32_t largest = kEmpty;
  for (std::uint32_t i = 0; i < labels.patches.size(); ++i)
    if (labels.up[i] == i && (largest == kEmpty || labels.patches[i].mass > labels.patches[largest].mass))
      largest = i;
  if (largest == kEmpty) return {0, kNotComputed};
  const Cluster c = labels.At(largest);
  return {c.mass, c.RadiusOfGyration()};
}

const std::vector<const char*>& GrowthMeasureNames() {
  static const std::vector<const char*> names = {"growth_dimension", "growth_dimension_sys",
                                                 "growth_dimension_mmin", "growth_dimension_mmax",
                                                 "growth_dimension_points"};
  return names;
}

std::vector<Measure> GrowthMeasures(const std::vector<LargestClusterSize>& sizes, bool recorded) {
  using analysis::kNotComputed;
  // The points: each mass once (its first recorded size), at least
  // kGrowthMinCells cells, a radius there (not wrapping) and above 0.
  std::vector<Point> points;
  std::int64_t last = -1;
  std::int64_t low = 0;
  std::int64_t high = 0;
  for (const LargestClusterSize& s : sizes) {
    if (s.cells < kGrowthMinCells || s.cells == last || !(s.rg > 0.0)) continue;
    last = s.cells;
    if (points.empty() || s.cells < low) low = s.cells;
    if (points.empty() || s.cells > high) high = s.cells;
    points.push_back({std::log(s.rg), std::log(static_cast<double>(s.cells))});
  }
  const double lo = std::log(static_cast<double>(low));
  const double hi = std::log(static_cast<double>(high));
  const double d = points.empty() ? kNotComputed : Slope(points, lo, hi);
  const bool missing = std::isnan(d);
  const char* reason = !recorded ? kNoHistory : kTooFewSizes;
  // Half the spread of the slope over the whole range and the range with
  // its lowest or its highest quarter of log mass left out (those of them
  // with 3 sizes).
  double sys = kNotComputed;
  if (!missing) {
    const double cut = kGrowthTrim * (hi - lo);
    double least = d;
    double most = d;
    for (const double other : {Slope(points, lo + cut, hi), Slope(points, lo, hi - cut)})
      if (!std::isnan(other)) {
        least = std::min(least, other);
        most = std::max(most, other);
      }
    sys = (most - least) / 2.0;
  }
  const auto& n = GrowthMeasureNames();
  return {
      {n[0], d, 4, missing ? reason : analysis::Flag(d)},
      {n[1], sys, 4, {}},
      {n[2], missing ? kNotComputed : static_cast<double>(low), 0, {}},
      {n[3], missing ? kNotComputed : static_cast<double>(high), 0, {}},
      {n[4], missing ? kNotComputed : static_cast<double>(points.size()), 0, {}},
  };
}
