#include "analysis/BoxCount.h"

#include "analysis/Lanes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace analysis {
namespace {

// The rules of the fit, as docs/analysis.md writes them down.
// Boxes: at least this many along the longer side (with fewer, the count is
// the outline's), and at least this many cells on a box's side (with fewer,
// the lattice's).
constexpr std::array<double, 3> kBoxesAlongSide = {3.0, 4.0, 6.0};
constexpr std::array<double, 3> kBoxSmallest = {2.0, 3.0, 4.0};
// Grids per axis, shifted by whole fractions of a box.
constexpr std::int64_t kGridShifts = 2;

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The spans of cells of an axis of extent e that fall in each of k boxes
// along the bounding square's side. Positions in units of 1 / 2GK cells
// from the square's edge, G the shifts per axis: cell v at
// (2v + 1 + L - e) G K, the edges of box j at 2 (G j + shift) L; whole
// numbers, so that ties are exact. upper: a centre on an edge goes to the
// upper box, else to the lower.
Spans Boxes(std::int64_t longer, std::int64_t extent, std::int64_t k, std::int64_t shift, bool upper) {
  Spans spans;
  const std::int64_t unit = kGridShifts * k;
  const std::int64_t margin = (longer - extent) * unit;
  // The first index v with (2v + 1) G K at or past p, or past p.
  const auto from = [&](std::int64_t p) {
    return upper ? FloorDivide(p - unit, 2 * unit) + 1 : -FloorDivide(unit - p, 2 * unit);
  };
  for (std::int64_t j = -1; j <= k; ++j) {
    const std::int64_t low = std::max<std::int64_t>(0, from(2 * (kGridShifts * j + shift) * longer - margin));
    const std::int64_t high =
        std::min(extent, from(2 * (kGridShifts * (j + 1) + shift) * longer - margin)) - 1;
    if (low <= high) spans.emplace_back(low, high);
  }
  return spans;
}

// An axis' spans for every shift and tie rule, those that tie no centre
// given once.
std::vector<Spans> Choices(std::int64_t longer, std::int64_t extent, std::int64_t k) {
  std::vector<Spans> all;
  for (std::int64_t shift = 0; shift < kGridShifts; ++shift)
    for (const bool upper : {false, true}) {
      Spans spans = Boxes(longer, extent, k, shift, upper);
      if (std::find(all.begin(), all.end(), spans) == all.end()) all.push_back(std::move(spans));
    }
  return all;
}

} // namespace

BoxFit BoxCount(const Largest& cluster, int lanes) {
  const Axis& ax = cluster.X();
  const Axis& ay = cluster.Y();
  const std::int64_t longer = std::max(ax.extent, ay.extent);
  const std::vector<std::int64_t> sizes =
      Ladder(kBoxesAlongSide.front(), static_cast<double>(longer) / kBoxSmallest.front());
  std::vector<std::pair<double, double>> points(sizes.size());
  Share(sizes.size(), lanes, [&](std::size_t j) {
    const std::int64_t k = sizes[j];
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    const std::vector<Spans> columnChoices = Choices(longer, ax.extent, k);
    for (const Spans& rows : Choices(longer, ay.extent, k))
      for (const Spans& columns : columnChoices)
        for (const std::int64_t fromY : ay.cuts)
          for (const std::int64_t fromX : ax.cuts)
            fewest = std::min(fewest, cluster.Occupied(columns, rows, fromX, fromY));
    points[j] = {static_cast<double>(k), static_cast<double>(fewest)};
  });
  BoxFit result;
  result.longer = static_cast<double>(longer);
  result.fit = FitFamily(points, Ranges(kBoxesAlongSide, kBoxSmallest, result.longer, true), 1.0);
  return result;
}

} // namespace analysis
