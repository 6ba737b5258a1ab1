#include "analysis/Growth.h"

#include "analysis/Calibration.h"
#include "analysis/Labelling.h"
#include "analysis/Lanes.h"
#include "analysis/Reasons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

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

struct Step {
  int dx;
  int dy;
};
// A cell's neighbours in order round it, each touching the next.
constexpr Step kRound[8] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

// For each set of a cell's neighbours (a bit each, in kRound's order), one
// of each group of them that touch one another: at most 4.
struct Touching {
  std::uint8_t count = 0;
  std::uint8_t one[4] = {};
};
constexpr auto kTouching = [] {
  std::array<Touching, 256> table{};
  for (unsigned in = 0; in < 256; ++in) {
    unsigned left = in;
    while (left != 0) {
      unsigned first = 0;
      while ((left >> first & 1) == 0)
        ++first;
      Touching& t = table[in];
      t.one[t.count++] = static_cast<std::uint8_t>(first);
      // The group: every neighbour of the set reached from first through
      // neighbours one step apart.
      unsigned group = 1u << first;
      for (bool grew = true; grew;) {
        grew = false;
        for (unsigned a = 0; a < 8; ++a)
          for (unsigned b = 0; b < 8; ++b) {
            const int ddx = kRound[a].dx - kRound[b].dx;
            const int ddy = kRound[a].dy - kRound[b].dy;
            const bool touch = a != b && ddx >= -1 && ddx <= 1 && ddy >= -1 && ddy <= 1;
            if (touch && (group >> a & 1) && (in >> b & 1) && !(group >> b & 1)) {
              group |= 1u << b;
              grew = true;
            }
          }
      }
      left &= ~group;
    }
  }
  return table;
}();

struct Point {
  double x = 0.0; // log rg
  double y = 0.0; // log mass
  std::int64_t mass = 0;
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
  return LargestClusterOf(FieldBits(field), threads);
}

LargestClusterSize LargestClusterOf(const FieldBits& field, int threads) {
  using namespace analysis;
  const int lanes = LanesFor(threads, field.Rows(), field.Cells());
  const Labelling labels = Label(field, lanes);
  std::uint32_t largest = kEmpty;
  for (std::uint32_t i = 0; i < labels.patches.size(); ++i)
    if (labels.up[i] == i && (largest == kEmpty || labels.patches[i].mass > labels.patches[largest].mass))
      largest = i;
  if (largest == kEmpty) return {0, kNotComputed};
  const Cluster c = labels.At(largest);
  return {c.mass, c.RadiusOfGyration()};
}

GrowingLargestCluster::GrowingLargestCluster(std::int64_t columns, std::int64_t rows,
                                             std::span<const std::int32_t> all)
    : columns_(columns), rows_(rows) {
  if (columns < 0 || rows < 0 || (rows > 0 && columns > std::numeric_limits<std::int32_t>::max() / rows))
    throw std::invalid_argument("the field is too large to follow its largest cluster");
  const auto cells = columns * rows;
  const auto words = static_cast<std::size_t>((cells + 63) / 64);
  words_.resize(words);
  for (const std::int32_t cell : all) {
    if (cell < 0 || cell >= cells) throw std::out_of_range("a cell off the field");
    words_[static_cast<std::size_t>(cell) / 64].end |= std::uint64_t{1} << (cell % 64);
  }
  std::int32_t start = 0;
  for (Word& w : words_) {
    w.start = start;
    start += std::popcount(w.end);
  }
  nodes_.resize(static_cast<std::size_t>(start));
}

GrowingLargestCluster::Place GrowingLargestCluster::Find(std::int32_t node) {
  const auto at = [this](std::int32_t n) -> Node& { return nodes_[static_cast<std::size_t>(n)]; };
  // Most nodes are roots or hang from one.
  const Node& own = at(node);
  if (own.up < 0) return {node, 0, 0};
  if (at(own.up).up < 0) return {own.up, own.dx, own.dy};
  Place top{node, 0, 0};
  while (at(top.root).up >= 0) {
    const Node& n = at(top.root);
    top.dx += n.dx;
    top.dy += n.dy;
    top.root = n.up;
  }
  // Every node on the way now hangs from the root directly.
  std::int64_t leftX = top.dx;
  std::int64_t leftY = top.dy;
  for (std::int32_t n = node; at(n).up >= 0 && at(n).up != top.root;) {
    Node& here = at(n);
    const Node was = here;
    here = {top.root, static_cast<std::int32_t>(leftX), static_cast<std::int32_t>(leftY)};
    leftX -= was.dx;
    leftY -= was.dy;
    n = was.up;
  }
  return top;
}

GrowingLargestCluster::Place GrowingLargestCluster::Meet(const Place& pa, std::int32_t b, std::int64_t dx,
                                                         std::int64_t dy) {
  const Place pb = Find(b);
  // b's root's place less a's root's.
  const std::int64_t sx = pa.dx + dx - pb.dx;
  const std::int64_t sy = pa.dy + dy - pb.dy;
  if (pa.root == pb.root) {
    Of(pa.root).wraps |= static_cast<std::uint8_t>((sx != 0 ? 1 : 0) | (sy != 0 ? 2 : 0));
    return pa;
  }
  // The smaller cluster hangs from the larger's root, so that paths stay
  // short; the frame does not matter, as Largest moves the sums to the first
  // cell's.
  const bool intoA = Of(pa.root).mass >= Of(pb.root).mass;
  const std::int32_t into = intoA ? pa.root : pb.root;
  const std::int32_t from = intoA ? pb.root : pa.root;
  const std::int64_t ox = intoA ? sx : -sx;
  const std::int64_t oy = intoA ? sy : -sy;
  const auto ux = static_cast<std::uint64_t>(ox);
  const auto uy = static_cast<std::uint64_t>(oy);
  const Sums f = Of(from);
  Sums& t = Of(into);
  t.sumSquares += f.sumSquares + 2 * (ux * f.sumX + uy * f.sumY) + f.mass * (ux * ux + uy * uy);
  t.sumX += f.sumX + f.mass * ux;
  t.sumY += f.sumY + f.mass * uy;
  t.mass += f.mass;
  t.first = std::min(t.first, f.first);
  t.wraps |= f.wraps;
  Node& hung = nodes_[static_cast<std::size_t>(from)];
  spare_.push_back(-1 - hung.up);
  hung = {into, static_cast<std::int32_t>(ox), static_cast<std::int32_t>(oy)};
  return intoA ? pa : Place{into, pa.dx - sx, pa.dy - sy};
}

bool GrowingLargestCluster::Before(std::int32_t a, std::int32_t b) {
  const Sums& x = Of(a);
  const Sums& y = Of(b);
  return x.mass > y.mass || (x.mass == y.mass && x.first < y.first);
}

void GrowingLargestCluster::Add(std::span<const std::int32_t> cells) {
  const std::int64_t count = columns_ * rows_;
  for (const std::int32_t cell : cells) {
    if (cell < 0 || cell >= count || (WordOf(cell).end >> (cell % 64) & 1) == 0)
      throw std::out_of_range("a cell the field does not end with");
    if (In(cell)) continue;
    words_[static_cast<std::size_t>(cell) / 64].in |= std::uint64_t{1} << (cell % 64);
    const std::int32_t self = Number(cell);
    // The new cell as a cluster of its own.
    const auto alone = [&] {
      std::int32_t cluster = static_cast<std::int32_t>(sums_.size());
      if (spare_.empty()) {
        sums_.emplace_back();
      } else {
        cluster = spare_.back();
        spare_.pop_back();
      }
      sums_[static_cast<std::size_t>(cluster)] = {1, 0, 0, 0, self, 0};
      nodes_[static_cast<std::size_t>(self)] = {-1 - cluster, 0, 0};
      return Place{self, 0, 0};
    };
    const std::int64_t x = cell % columns_;
    const std::int64_t y = cell / columns_;
    const std::int64_t across[3] = {x == 0 ? columns_ - 1 : x - 1, x, x + 1 == columns_ ? 0 : x + 1};
    const std::int64_t down[3] = {(y == 0 ? rows_ - 1 : y - 1) * columns_, y * columns_,
                                  (y + 1 == rows_ ? 0 : y + 1) * columns_};
    const auto at = [&](const Step& step) { return down[step.dy + 1] + across[step.dx + 1]; };
    // The new cell's place in its cluster as the neighbours join it.
    Place here;
    if (columns_ < 3 || rows_ < 3) {
      // On a field under 3 cells across, one cell can be a neighbour
      // twice, or the cell itself, each time a side further on: every
      // neighbour meets it.
      here = alone();
      for (const Step& step : kRound)
        if (In(at(step))) here = Meet(here, Number(at(step)), step.dx, step.dy);
    } else {
      // Neighbours that touch each other are one cluster already, through a
      // join that also saw any loop round the torus: one of them does. The
      // set of them is read without a branch per neighbour, which could not
      // be foreseen.
      unsigned in = 0;
      for (unsigned k = 0; k < 8; ++k) {
        const auto other = static_cast<std::uint64_t>(at(kRound[k]));
        in |= static_cast<unsigned>(words_[other / 64].in >> (other % 64) & 1) << k;
      }
      const Touching& touching = kTouching[in];
      if (touching.count == 0) {
        here = alone();
      } else {
        // The cell hangs straight from the first group's root.
        const Step& step = kRound[touching.one[0]];
        const Place next = Find(Number(at(step)));
        here = {next.root, next.dx - step.dx, next.dy - step.dy};
        nodes_[static_cast<std::size_t>(self)] = {next.root, static_cast<std::int32_t>(here.dx),
                                                  static_cast<std::int32_t>(here.dy)};
        Sums& t = Of(next.root);
        const auto ux = static_cast<std::uint64_t>(here.dx);
        const auto uy = static_cast<std::uint64_t>(here.dy);
        t.mass += 1;
        t.sumX += ux;
        t.sumY += uy;
        t.sumSquares += ux * ux + uy * uy;
        t.first = std::min(t.first, self);
      }
      for (std::uint8_t k = 1; k < touching.count; ++k) {
        const Step& step = kRound[touching.one[k]];
        here = Meet(here, Number(at(step)), step.dx, step.dy);
      }
    }
    // Only the new cell's cluster changed, taking in any it met: the largest
    // is it or the one that was, if that is still a cluster of its own.
    if (largest_ < 0 || nodes_[static_cast<std::size_t>(largest_)].up >= 0 || Before(here.root, largest_))
      largest_ = here.root;
  }
}

LargestClusterSize GrowingLargestCluster::Largest() {
  if (largest_ < 0) return {0, analysis::kNotComputed};
  const Sums s = Of(Find(largest_).root);
  // The sums moved into the frame of the first cell, as the labelling keeps
  // them, so that the radius comes out of the same whole numbers.
  const Place first = Find(s.first);
  const auto ux = static_cast<std::uint64_t>(first.dx);
  const auto uy = static_cast<std::uint64_t>(first.dy);
  analysis::Cluster c;
  c.mass = static_cast<std::int64_t>(s.mass);
  c.sumX = static_cast<double>(static_cast<std::int64_t>(s.sumX - s.mass * ux));
  c.sumY = static_cast<double>(static_cast<std::int64_t>(s.sumY - s.mass * uy));
  c.sumSquares =
      static_cast<double>(s.sumSquares + s.mass * (ux * ux + uy * uy) - 2 * (ux * s.sumX + uy * s.sumY));
  c.wrapsColumns = (s.wraps & 1) != 0;
  c.wrapsRows = (s.wraps & 2) != 0;
  return {c.mass, c.RadiusOfGyration()};
}

namespace {

// What each way costs, measured by analysis_bench's BM_FollowLargestThroughARun
// on a dense field 4096 cells across: following a cell misses the cache on its
// neighbours' roots, while labelling reads the field in rows and shares it
// between threads, each a little less than the last.
constexpr double kFollowNsPerCell = 90.0;
constexpr double kLabelNsPerFieldCell = 7.5;
constexpr double kLaneShare = 0.6;

// The first of the marks from which on labelling the field at each costs
// less than following the cells that joined since the one before, as on a
// dense field whose cells join by the million in a few steps; counts.size()
// where following is cheaper throughout. Marks that add no cell cost
// nothing either way.
std::size_t FirstLabelledMark(std::int64_t fieldCells, std::span<const std::size_t> counts, int threads,
                              std::int64_t rows) {
  const int lanes = analysis::LanesFor(threads, rows, static_cast<std::size_t>(fieldCells));
  const double labelling =
      static_cast<double>(fieldCells) * kLabelNsPerFieldCell / (1.0 + kLaneShare * (lanes - 1));
  std::size_t best = counts.size();
  double saving = 0.0;
  double bestSaving = 0.0;
  for (std::size_t i = counts.size(); i-- > 0;) {
    const std::size_t before = i == 0 ? 0 : counts[i - 1];
    if (counts[i] == before) continue;
    saving += static_cast<double>(counts[i] - before) * kFollowNsPerCell - labelling;
    if (saving > bestSaving) {
      bestSaving = saving;
      best = i;
    }
  }
  return best;
}

} // namespace

std::vector<LargestClusterSize> LargestAsItGrew(std::int64_t columns, std::int64_t rows,
                                                std::span<const std::int32_t> joined,
                                                std::span<const std::size_t> counts, int threads) {
  if (!std::is_sorted(counts.begin(), counts.end()) || (!counts.empty() && counts.back() > joined.size()))
    throw std::invalid_argument("the counts of cells fall or pass the cells joined");
  const std::size_t labelledFrom = FirstLabelledMark(columns * rows, counts, threads, rows);
  const std::size_t followed = labelledFrom == 0 ? 0 : counts[labelledFrom - 1];
  GrowingLargestCluster largest(columns, rows, joined.first(followed));
  std::vector<LargestClusterSize> sizes;
  sizes.reserve(counts.size());
  std::size_t fed = 0;
  for (std::size_t i = 0; i < labelledFrom; ++i) {
    largest.Add(joined.subspan(fed, counts[i] - fed));
    fed = counts[i];
    sizes.push_back(largest.Largest());
  }
  if (labelledFrom == counts.size()) return sizes;
  // Each mark on from here labelled afresh: its figures are the followed
  // ones to the last bit.
  FieldBits field(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows));
  fed = 0;
  for (std::size_t i = labelledFrom; i < counts.size(); ++i) {
    if (i > labelledFrom && counts[i] == counts[i - 1]) {
      sizes.push_back(sizes.back());
      continue;
    }
    for (const std::int32_t cell : joined.subspan(fed, counts[i] - fed)) {
      if (cell < 0 || cell >= columns * rows) throw std::out_of_range("a cell off the field");
      field.Set(static_cast<std::int32_t>(cell % columns), static_cast<std::int32_t>(cell / columns));
    }
    fed = counts[i];
    sizes.push_back(LargestClusterOf(field, threads));
  }
  return sizes;
}

const std::vector<const char*>& GrowthMeasureNames() {
  static const std::vector<const char*> names = {
      "growth_dimension",      "growth_dimension_sys",  "growth_dimension_bias",  "growth_dimension_error",
      "growth_dimension_mmin", "growth_dimension_mmax", "growth_dimension_points"};
  return names;
}

namespace {

// The growth law's bias: the slope the same masses give with lattice DLA's
// mean log radius of gyration at each, less the value assumed, as the
// ensemble's. Its error: a two-point slope's from the reference at the
// lightest and the heaviest mass fitted, with the seeds' spread (how far one
// DLA cluster's growth strays: the statistical term a single run has) and
// with its standard error (the bias's own), beside the fit range's, the
// value assumed's and the shape term, taken with the field's calibrated
// estimators as theirs is with one another.
analysis::Calibration CalibrateGrowth(const std::vector<Point>& points, double figure, double systematic,
                                      std::int64_t low, std::int64_t high, std::span<const Measure> field) {
  using namespace analysis;
  std::vector<Point> dla;
  dla.reserve(points.size());
  for (const Point& p : points) {
    const double g = DlaLogRadius(p.mass).logRadius;
    if (std::isnan(g)) return {kNotComputed, kNotComputed, kOutsideReference};
    dla.push_back({g, p.y, p.mass});
  }
  const double lo = std::log(static_cast<double>(low));
  const double hi = std::log(static_cast<double>(high));
  const double slopeOfDla = Slope(dla, lo, hi);
  const DlaRadius lightest = DlaLogRadius(low);
  const DlaRadius heaviest = DlaLogRadius(high);
  const double twoPoint = slopeOfDla * slopeOfDla / (hi - lo);
  const double statistical = twoPoint * std::hypot(lightest.spread, heaviest.spread);
  const double own = twoPoint * std::hypot(lightest.error, heaviest.error);
  const double squares[] = {statistical, systematic, own, kDlaDimensionError};
  double error = 0.0;
  for (const double term : squares)
    error += term * term;
  std::vector<Calibration> calibrations{{slopeOfDla - kDlaDimension, std::sqrt(error), ""}};
  std::vector<double> figures{figure};
  const auto valueOf = [&field](const std::string& name) {
    for (const Measure& m : field)
      if (m.name == name) return m.value;
    return kNotComputed;
  };
  for (const char* name : {"mass_dimension", "box_dimension", "correlation_dimension"}) {
    const double value = valueOf(name);
    const double bias = valueOf(std::string(name) + "_bias");
    calibrations.push_back({std::isnan(value) ? kNotComputed : bias, 0.0, ""});
    figures.push_back(value);
  }
  AddShapeTerm(calibrations, figures);
  return calibrations[0];
}

} // namespace

std::vector<Measure> GrowthMeasures(const std::vector<LargestClusterSize>& sizes, bool recorded,
                                    std::span<const Measure> field) {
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
    points.push_back({std::log(s.rg), std::log(static_cast<double>(s.cells)), s.cells});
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
  const analysis::Calibration c =
      missing ? analysis::Calibration{kNotComputed, kNotComputed, reason}
              : CalibrateGrowth(points, d, sys, low, high, field);
  const auto& n = GrowthMeasureNames();
  return {
      {n[0], d, 4, missing ? reason : analysis::Flag(d)},
      {n[1], sys, 4, {}},
      {n[2], c.bias, 4, c.reason},
      {n[3], c.error, 4, {}},
      {n[4], missing ? kNotComputed : static_cast<double>(low), 0, {}},
      {n[5], missing ? kNotComputed : static_cast<double>(high), 0, {}},
      {n[6], missing ? kNotComputed : static_cast<double>(points.size()), 0, {}},
  };
}
