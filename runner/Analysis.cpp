#include "runner/Analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();

// The fit-range rules. Both fits of a single cluster need their range to span
// a factor of three with four points in it; below that a slope says more
// about where the ends fall than about the shape.
constexpr double kInnerRadius = 2.5;
constexpr double kOuterRadiusPerRg = 0.8;
constexpr std::int64_t kFewestBoxesAlongSide = 4;
constexpr double kFewestCellsPerBox = 4.0;
constexpr double kSmallestRangeRatio = 3.0;
constexpr std::size_t kFewestPoints = 4;
// Four sizes per doubling: evenly spaced on the logarithmic axis of the fit.
const double kSizeStep = std::pow(2.0, 0.25);
// Clusters of fewer cells are shaped more by the lattice than by the growth.
constexpr std::int64_t kEnsembleSmallestMass = 10;

const char* const kNoClusters = "no clusters";
const char* const kNoRange = "no scaling range";
const char* const kWrapsRound = "cluster wraps round";

std::int64_t Wrapped(std::int64_t value, std::int64_t side) { return ((value % side) + side) % side; }

struct Cluster {
  std::size_t first = 0;
  std::size_t mass = 0;
  bool wrapsColumns = false;
  bool wrapsRows = false;
};

// Every cluster's cells one after the other, each with coordinates carried
// along the path that reached it from the cluster's first cell. Two paths to
// one cell that arrive at different coordinates went round the torus.
struct Labelling {
  std::vector<std::int64_t> x;
  std::vector<std::int64_t> y;
  std::vector<Cluster> clusters;
};

Labelling Label(const FieldMask& field) {
  if (field.columns < 0 || field.rows < 0 ||
      field.cells.size() != static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows))
    throw std::invalid_argument("the mask's cells do not match its sides");
  const std::int64_t columns = field.columns;
  const std::int64_t rows = field.rows;
  // Positions in the cell lists fit 32 bits for any field a run can make;
  // a larger mask is refused rather than half analysed.
  constexpr std::uint32_t unseen = std::numeric_limits<std::uint32_t>::max();
  if (field.cells.size() >= unseen) throw std::invalid_argument("the mask is too large to analyse");
  std::vector<std::uint32_t> position(field.cells.size(), unseen);
  Labelling labels;
  for (std::size_t start = 0; start < field.cells.size(); ++start) {
    if (field.cells[start] == 0 || position[start] != unseen) continue;
    Cluster cluster;
    cluster.first = labels.x.size();
    position[start] = static_cast<std::uint32_t>(labels.x.size());
    labels.x.push_back(static_cast<std::int64_t>(start) % columns);
    labels.y.push_back(static_cast<std::int64_t>(start) / columns);
    for (std::size_t next = cluster.first; next < labels.x.size(); ++next) {
      const std::int64_t x = labels.x[next];
      const std::int64_t y = labels.y[next];
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const auto index =
              static_cast<std::size_t>(Wrapped(y + dy, rows) * columns + Wrapped(x + dx, columns));
          if (field.cells[index] == 0) continue;
          if (position[index] == unseen) {
            position[index] = static_cast<std::uint32_t>(labels.x.size());
            labels.x.push_back(x + dx);
            labels.y.push_back(y + dy);
            continue;
          }
          if (labels.x[position[index]] != x + dx) cluster.wrapsColumns = true;
          if (labels.y[position[index]] != y + dy) cluster.wrapsRows = true;
        }
    }
    cluster.mass = labels.x.size() - cluster.first;
    labels.clusters.push_back(cluster);
  }
  return labels;
}

// One axis of a cluster's cells as its shape is measured: unwrapped and
// counted from the lowest cell along an axis it does not wrap round; the
// field's column or row along one it does, period then being the side.
struct Axis {
  std::vector<std::int64_t> at;
  std::int64_t extent = 0;
  std::int64_t period = 0;

  Axis(const std::vector<std::int64_t>& unwrapped, const Cluster& cluster, bool wraps, std::int64_t side) {
    const auto begin = unwrapped.begin() + static_cast<std::ptrdiff_t>(cluster.first);
    at.assign(begin, begin + static_cast<std::ptrdiff_t>(cluster.mass));
    if (wraps) {
      for (std::int64_t& v : at)
        v = Wrapped(v, side);
      extent = period = side;
      return;
    }
    const auto [low, high] = std::minmax_element(at.begin(), at.end());
    const std::int64_t origin = *low;
    extent = *high - origin + 1;
    for (std::int64_t& v : at)
      v -= origin;
  }

  // The mean position; on a wrapped axis the mean of the cells' angles
  // round the torus, the only centre that does not depend on where the
  // field's edge happens to be.
  double Centre() const {
    if (period == 0)
      return static_cast<double>(std::accumulate(at.begin(), at.end(), std::int64_t{0})) /
             static_cast<double>(at.size());
    double sine = 0.0;
    double cosine = 0.0;
    for (const std::int64_t v : at) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(v) / static_cast<double>(period);
      sine += std::sin(angle);
      cosine += std::cos(angle);
    }
    const double turn = std::atan2(sine, cosine) / (2.0 * std::numbers::pi);
    return (turn < 0.0 ? turn + 1.0 : turn) * static_cast<double>(period);
  }

  double Offset(std::size_t i, double from) const {
    const double d = static_cast<double>(at[i]) - from;
    return period == 0 ? d : d - static_cast<double>(period) * std::round(d / static_cast<double>(period));
  }
  std::int64_t Offset(std::size_t i, std::int64_t from) const {
    const std::int64_t d = at[i] - from;
    return period == 0 ? d : Wrapped(d + period / 2, period) - period / 2;
  }
};

struct Fit {
  double slope = kNotComputed;
  double low = kNotComputed;
  double high = kNotComputed;
  double points = kNotComputed;
};

struct Line {
  double slope = 0.0;
  // From the scatter about the line; NaN with fewer than three points.
  double standardError = 0.0;
};

Line FitLine(const std::vector<double>& xs, const std::vector<double>& ys) {
  const double n = static_cast<double>(xs.size());
  const double meanX = std::accumulate(xs.begin(), xs.end(), 0.0) / n;
  const double meanY = std::accumulate(ys.begin(), ys.end(), 0.0) / n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxx += (xs[i] - meanX) * (xs[i] - meanX);
    sxy += (xs[i] - meanX) * (ys[i] - meanY);
  }
  Line line;
  line.slope = sxy / sxx;
  if (xs.size() < 3) {
    line.standardError = kNotComputed;
    return line;
  }
  double residuals = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double e = ys[i] - meanY - line.slope * (xs[i] - meanX);
    residuals += e * e;
  }
  line.standardError = std::sqrt(residuals / (n - 2.0) / sxx);
  return line;
}

// Sizes from first on, four per doubling, rounded by round, none repeated,
// up to last.
template <typename Round> std::vector<double> SizesBetween(double first, double last, Round round) {
  std::vector<double> sizes;
  for (double size = first; size <= last * kSizeStep; size *= kSizeStep) {
    const double rounded = round(std::min(size, last));
    if (rounded >= first && (sizes.empty() || rounded > sizes.back())) sizes.push_back(rounded);
  }
  return sizes;
}

// M(r), the cells within r of the cluster's cell nearest its centre of
// mass, against r on logarithmic axes. "Within r" is inside the square of
// side 2r around that cell, r a half-integer: a square of whole cells has no
// lattice error, where a disc's count wanders round pi r^2 by the cells its
// rim cuts, enough to move a slope by 0.02. Any such window gives the same
// dimension for a cluster with no preferred direction.
Fit MassRadiusFit(const Axis& x, const Axis& y, double outer) {
  const double centreX = x.Centre();
  const double centreY = y.Centre();
  std::size_t nearest = 0;
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < x.at.size(); ++i) {
    const double dx = x.Offset(i, centreX);
    const double dy = y.Offset(i, centreY);
    const double d = dx * dx + dy * dy;
    // Ties go to the lowest row, then column: the same cell wherever the
    // cluster lies in the field.
    if (d < nearestDistance ||
        (d == nearestDistance && std::pair(y.at[i], x.at[i]) < std::pair(y.at[nearest], x.at[nearest]))) {
      nearest = i;
      nearestDistance = d;
    }
  }
  std::vector<std::int64_t> distances(x.at.size());
  for (std::size_t i = 0; i < x.at.size(); ++i)
    distances[i] = std::max(std::abs(x.Offset(i, x.at[nearest])), std::abs(y.Offset(i, y.at[nearest])));
  std::sort(distances.begin(), distances.end());

  const std::vector<double> radii =
      SizesBetween(kInnerRadius, outer, [](double r) { return std::floor(r - 0.5) + 0.5; });
  Fit fit;
  if (radii.size() < kFewestPoints || radii.back() < kSmallestRangeRatio * radii.front()) return fit;
  std::vector<double> logR;
  std::vector<double> logM;
  for (const double r : radii) {
    const auto inside = std::upper_bound(distances.begin(), distances.end(), static_cast<std::int64_t>(r)) -
                        distances.begin();
    logR.push_back(std::log(r));
    logM.push_back(std::log(static_cast<double>(inside)));
  }
  fit.slope = FitLine(logR, logM).slope;
  fit.low = radii.front();
  fit.high = radii.back();
  fit.points = static_cast<double>(radii.size());
  return fit;
}

// N(K), the boxes holding a cell when the cluster's bounding square (its
// longer extent, the shorter one centred in it) is cut into K x K boxes,
// against K on logarithmic axes. The boxes tile the cluster exactly, so no
// box is part empty for lying over its edge, whatever K is.
Fit BoxCountFit(const Axis& x, const Axis& y) {
  const std::int64_t side = std::max(x.extent, y.extent);
  const std::int64_t cells = static_cast<std::int64_t>(x.at.size());
  // A cell's centre, in half cells from the square's edge, times K over
  // twice the side: whole numbers keep a centre on a box's edge in the same
  // box wherever the cluster lies.
  const auto count = [&](std::int64_t k) {
    std::vector<std::uint64_t> occupied(static_cast<std::size_t>((k * k + 63) / 64));
    std::int64_t boxes = 0;
    for (std::size_t i = 0; i < x.at.size(); ++i) {
      const std::int64_t bx = (2 * x.at[i] + side - x.extent + 1) * k / (2 * side);
      const std::int64_t by = (2 * y.at[i] + side - y.extent + 1) * k / (2 * side);
      const auto box = static_cast<std::uint64_t>(by * k + bx);
      std::uint64_t& word = occupied[box / 64];
      const std::uint64_t bit = std::uint64_t{1} << (box % 64);
      boxes += (word & bit) == 0;
      word |= bit;
    }
    return boxes;
  };

  std::vector<double> logK;
  std::vector<double> logN;
  std::int64_t last = 0;
  for (const double k : SizesBetween(static_cast<double>(kFewestBoxesAlongSide), static_cast<double>(side),
                                     [](double v) { return std::round(v); })) {
    const auto n = count(static_cast<std::int64_t>(k));
    // Past here most boxes hold a cell or two: the count follows the
    // number of cells, not the shape.
    if (static_cast<double>(n) * kFewestCellsPerBox > static_cast<double>(cells)) break;
    logK.push_back(std::log(k));
    logN.push_back(std::log(static_cast<double>(n)));
    last = static_cast<std::int64_t>(k);
  }
  Fit fit;
  if (logK.size() < kFewestPoints ||
      static_cast<double>(last) < kSmallestRangeRatio * static_cast<double>(kFewestBoxesAlongSide))
    return fit;
  fit.slope = FitLine(logK, logN).slope;
  fit.low = static_cast<double>(side) / static_cast<double>(last);
  fit.high = static_cast<double>(side) / static_cast<double>(kFewestBoxesAlongSide);
  fit.points = static_cast<double>(logK.size());
  return fit;
}

double RadiusOfGyration(const Axis& x, const Axis& y) {
  const double centreX = x.Centre();
  const double centreY = y.Centre();
  double squares = 0.0;
  for (std::size_t i = 0; i < x.at.size(); ++i) {
    const double dx = x.Offset(i, centreX);
    const double dy = y.Offset(i, centreY);
    squares += dx * dx + dy * dy;
  }
  return std::sqrt(squares / static_cast<double>(x.at.size()));
}

Measure Computed(const char* name, double value, int decimals) { return {name, value, decimals, {}}; }
Measure Missing(const char* name, int decimals, const char* reason) {
  return {name, kNotComputed, decimals, reason};
}

void AddFit(std::vector<Measure>& measures, const char* names[4], const int decimals[4], const Fit& fit,
            const char* reason) {
  const double values[] = {fit.slope, fit.low, fit.high, fit.points};
  for (int i = 0; i < 4; ++i)
    measures.push_back(std::isnan(fit.slope) ? Missing(names[i], decimals[i], reason)
                                             : Computed(names[i], values[i], decimals[i]));
}

} // namespace

const std::vector<std::string>& MeasureNames() {
  static const std::vector<std::string> names{"clusters",
                                              "largest",
                                              "mean_cluster_size",
                                              "wraps",
                                              "largest_rg",
                                              "mass_dimension",
                                              "mass_dimension_rmin",
                                              "mass_dimension_rmax",
                                              "mass_dimension_points",
                                              "box_dimension",
                                              "box_dimension_smin",
                                              "box_dimension_smax",
                                              "box_dimension_points"};
  return names;
}

FieldAnalysis AnalyseField(const FieldMask& field) {
  const Labelling labels = Label(field);
  FieldAnalysis analysis;
  const Cluster* largest = nullptr;
  for (const Cluster& cluster : labels.clusters) {
    if (!largest || cluster.mass > largest->mass) largest = &cluster;
    const bool wraps = cluster.wrapsColumns || cluster.wrapsRows;
    analysis.clusters.push_back({static_cast<std::int64_t>(cluster.mass),
                                 wraps ? kNotComputed
                                       : RadiusOfGyration(Axis(labels.x, cluster, false, field.columns),
                                                          Axis(labels.y, cluster, false, field.rows))});
  }

  std::vector<Measure>& m = analysis.measures;
  const double clusters = static_cast<double>(labels.clusters.size());
  m.push_back(Computed("clusters", clusters, 0));
  m.push_back(Computed("largest", largest ? static_cast<double>(largest->mass) : 0.0, 0));
  m.push_back(largest ? Computed("mean_cluster_size", static_cast<double>(labels.x.size()) / clusters, 2)
                      : Missing("mean_cluster_size", 2, kNoClusters));
  const bool wraps = largest && (largest->wrapsColumns || largest->wrapsRows);
  m.push_back(Computed("wraps", wraps ? 1.0 : 0.0, 0));

  const char* massNames[] = {"mass_dimension", "mass_dimension_rmin", "mass_dimension_rmax",
                             "mass_dimension_points"};
  const char* boxNames[] = {"box_dimension", "box_dimension_smin", "box_dimension_smax",
                            "box_dimension_points"};
  const int massDecimals[] = {4, 1, 1, 0};
  const int boxDecimals[] = {4, 2, 2, 0};
  if (!largest) {
    m.push_back(Missing("largest_rg", 2, kNoClusters));
    AddFit(m, massNames, massDecimals, {}, kNoClusters);
    AddFit(m, boxNames, boxDecimals, {}, kNoClusters);
    return analysis;
  }
  const Axis x(labels.x, *largest, largest->wrapsColumns, field.columns);
  const Axis y(labels.y, *largest, largest->wrapsRows, field.rows);
  const double rg = RadiusOfGyration(x, y);
  m.push_back(wraps ? Missing("largest_rg", 2, kWrapsRound) : Computed("largest_rg", rg, 2));
  // Round the torus the window must stay clear of its own far side.
  double outer = kOuterRadiusPerRg * rg;
  if (x.period) outer = std::min(outer, static_cast<double>(x.period) / 4.0);
  if (y.period) outer = std::min(outer, static_cast<double>(y.period) / 4.0);
  AddFit(m, massNames, massDecimals, MassRadiusFit(x, y, outer), kNoRange);
  AddFit(m, boxNames, boxDecimals, BoxCountFit(x, y), kNoRange);
  return analysis;
}

const std::vector<std::string>& EnsembleMeasureNames() {
  static const std::vector<std::string> names{"ensemble_dimension", "ensemble_dimension_se",
                                              "ensemble_mass_min", "ensemble_mass_max", "ensemble_clusters"};
  return names;
}

std::vector<Measure> EnsembleMeasures(const std::vector<ClusterShape>& clusters) {
  EnsembleFit fit;
  for (const ClusterShape& cluster : clusters)
    fit.Add(cluster);
  return fit.Measures();
}

void EnsembleFit::Add(const ClusterShape& cluster) {
  if (cluster.mass < kEnsembleSmallestMass || !(cluster.radiusOfGyration > 0.0)) return;
  const double x = std::log(cluster.radiusOfGyration);
  const double y = std::log(static_cast<double>(cluster.mass));
  if (count_ == 0) {
    smallestX_ = largestX_ = x;
    lightest_ = heaviest_ = cluster.mass;
  }
  ++count_;
  const double dx = x - meanX_;
  const double dy = y - meanY_;
  meanX_ += dx / static_cast<double>(count_);
  meanY_ += dy / static_cast<double>(count_);
  xx_ += dx * (x - meanX_);
  xy_ += dx * (y - meanY_);
  yy_ += dy * (y - meanY_);
  smallestX_ = std::min(smallestX_, x);
  largestX_ = std::max(largestX_, x);
  lightest_ = std::min(lightest_, cluster.mass);
  heaviest_ = std::max(heaviest_, cluster.mass);
}

std::vector<Measure> EnsembleFit::Measures() const {
  const int decimals[] = {4, 4, 0, 0, 0};
  const char* reason = nullptr;
  if (count_ < 3)
    reason = "too few clusters";
  else if (largestX_ - smallestX_ < std::log(kSmallestRangeRatio))
    reason = "no spread in size";
  std::vector<Measure> measures;
  if (reason) {
    for (std::size_t i = 0; i < EnsembleMeasureNames().size(); ++i)
      measures.push_back({EnsembleMeasureNames()[i], kNotComputed, decimals[i], reason});
    return measures;
  }
  // Clusters of one run grew apart and of different runs independently, so
  // the scatter about the line is a fair measure of the slope's error.
  const double slope = xy_ / xx_;
  const double residuals = std::max(yy_ - slope * xy_, 0.0);
  const double standardError = std::sqrt(residuals / (static_cast<double>(count_) - 2.0) / xx_);
  const double values[] = {slope, standardError, static_cast<double>(lightest_), static_cast<double>(heaviest_),
                           static_cast<double>(count_)};
  for (std::size_t i = 0; i < EnsembleMeasureNames().size(); ++i)
    measures.push_back({EnsembleMeasureNames()[i], values[i], decimals[i], {}});
  return measures;
}

const char* AnalysisHelpText() {
  return "Measures of the aggregate; n/a, with the reason beside it, when one\n"
         "cannot be made. Clusters are 8-connected sets of aggregated cells on the\n"
         "torus, unwrapped across the field's edges.\n"
         "  clusters, largest      the clusters; cells of the largest\n"
         "  mean_cluster_size      aggregated cells per cluster\n"
         "  wraps                  1 when the largest cluster wraps all the way\n"
         "                         round the torus; it then has no finite radius\n"
         "  largest_rg             radius of gyration of the largest cluster, cells\n"
         "  mass_dimension         slope of log M(r) on log r for the largest\n"
         "                         cluster, M(r) its cells within the square of\n"
         "                         side 2r around its cell nearest the centre of\n"
         "                         mass; r from 2.5 to 0.8 radii of gyration (to a\n"
         "                         quarter of the field round a wrapped cluster),\n"
         "                         half-integers, four per doubling\n"
         "  mass_dimension_rmin, _rmax, _points   its range, cells, and radii\n"
         "  box_dimension          slope of log N(K) on log K, N(K) the boxes that\n"
         "                         hold a cell of the largest cluster when its\n"
         "                         bounding square is cut into K x K boxes; K from\n"
         "                         4 for as long as the boxes hold 4 cells each on\n"
         "                         average\n"
         "  box_dimension_smin, _smax, _points    its box sides, cells, and sizes\n"
         "  Either fit needs 4 points over a factor of 3, else: no scaling range.\n"
         "Over all runs of one setting:\n"
         "  ensemble_dimension     slope of log mass on log radius of gyration over\n"
         "                         every cluster of 10 cells or more that does not\n"
         "                         wrap round; their radii must span a factor of 3\n"
         "  ensemble_dimension_se  its standard error, from the scatter about the\n"
         "                         line of independent clusters\n"
         "  ensemble_mass_min, _max, ensemble_clusters   the clusters fitted\n"
         "A single run's fit has no error of its own: the uncertainty of a figure\n"
         "is the standard error of its mean over runs (--runs).\n";
}
