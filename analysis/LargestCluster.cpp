#include "analysis/LargestCluster.h"

#include "analysis/Lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <numbers>
#include <numeric>

namespace analysis {
namespace {

// The length of the cells' resultant round a periodic axis, per cell, at or
// below which their mean angle is no centre (docs/analysis.md).
constexpr double kEvenlyRound = 1e-9;
// The most places a cluster is cut open at round one axis, when more than
// one are as thin: each costs a count of every box size.
constexpr std::size_t kMostCuts = 4;

} // namespace

Largest::Largest(Labelling& labels, std::uint32_t which, const FieldBits& field, int lanes)
    : rowWords_(static_cast<std::int64_t>(field.RowWords())),
      members_(static_cast<std::size_t>(rowWords_) * static_cast<std::size_t>(field.Rows())) {
  const std::int64_t columns = field.Columns();
  const std::int64_t rows = field.Rows();
  const Cluster c = labels.At(which);
  std::vector<std::int64_t> perRow(static_cast<std::size_t>(rows));
  const std::vector<std::int64_t> perColumn = MembersInStrips(labels, which, field, lanes, perRow);
  // The labels' memory goes before the table's is taken.
  CellTable().swap(labels.patchOf);
  mass_ = std::accumulate(perRow.begin(), perRow.end(), std::int64_t{0});
  x_ = MakeAxis(columns, c.wrapsColumns, static_cast<double>(c.x0) + c.sumX / static_cast<double>(c.mass),
                perColumn);
  y_ = MakeAxis(rows, c.wrapsRows, static_cast<double>(c.y0) + c.sumY / static_cast<double>(c.mass), perRow);
  const auto covered = [](const Axis& a) { return !a.periodic && a.extent == a.side; };
  if (covered(x_) || covered(y_)) Unwrap(c, covered(x_), covered(y_));
  x_.cuts = x_.periodic ? Cuts(x_, true, perColumn) : std::vector<std::int64_t>{x_.origin};
  y_.cuts = y_.periodic ? Cuts(y_, false, perRow) : std::vector<std::int64_t>{y_.origin};
  const auto arc = [](const Axis& a) {
    return a.periodic || a.extent >= a.side ? Arc{a.side, 0, a.side} : Arc{a.side, a.origin, a.extent};
  };
  arcX_ = arc(x_);
  arcY_ = arc(y_);
  table_.resize(static_cast<std::size_t>(arcX_.length * arcY_.length));
  const int tableLanes = LanesFor(lanes, arcY_.length, table_.size());
  TableInStrips(tableLanes);
  CarryDown(tableLanes);
}

bool Largest::RepeatsAfter(bool columns, std::int64_t shift) const {
  for (std::int64_t y = 0; y < y_.side; ++y)
    for (std::int64_t x = 0; x < x_.side; ++x)
      if (At(x, y) != (columns ? At((x + shift) % x_.side, y) : At(x, (y + shift) % y_.side))) return false;
  return true;
}

std::vector<std::int64_t> Largest::Cuts(const Axis& a, bool columns,
                                        const std::vector<std::int64_t>& perLine) const {
  const std::int64_t side = a.side;
  const auto line = [&](std::int64_t v) {
    return perLine[static_cast<std::size_t>(((v % side) + side) % side)];
  };
  // A cluster that repeats along the axis after period lines is counted the
  // same from a cut and from the cut a period on: one period of cuts serves.
  std::int64_t period = side;
  for (std::int64_t p = 1; p < side && period == side; ++p) {
    if (side % p != 0) continue;
    bool repeats = true;
    for (std::int64_t v = 0; v < side && repeats; ++v)
      repeats = line(v) == line(v + p);
    if (repeats && RepeatsAfter(columns, p)) period = p;
  }
  // Cut b lies between lines b - 1 and b. The cluster is cut open where it
  // is thinnest: the fewest cells in the two lines beside the cut, and
  // where that ties, in the two next further out, and so on; the same rule
  // finds the same place in a shifted field, and the mirror place in a
  // mirror image.
  std::vector<std::int64_t> tied(static_cast<std::size_t>(period));
  std::iota(tied.begin(), tied.end(), std::int64_t{0});
  for (std::int64_t k = 0; 2 * k < side && tied.size() > 1; ++k) {
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t b : tied)
      fewest = std::min(fewest, line(b - 1 - k) + line(b + k));
    std::erase_if(tied, [&](std::int64_t b) { return line(b - 1 - k) + line(b + k) != fewest; });
  }
  if (tied.size() > kMostCuts) tied.resize(kMostCuts);
  return tied;
}

void Largest::Unwrap(const Cluster& c, bool coveredX, bool coveredY) {
  const std::int64_t columns = x_.side;
  const std::int64_t rows = y_.side;
  std::vector<bool> seen(static_cast<std::size_t>(columns * rows));
  struct Place {
    std::int64_t x;
    std::int64_t y;
  };
  std::vector<Place> cells{{c.x0, c.y0}};
  seen[static_cast<std::size_t>(c.y0 * columns + c.x0)] = true;
  Place low = cells.front();
  Place high = low;
  // The cells found so far are the queue: each is looked round once.
  for (std::size_t next = 0; next < cells.size(); ++next) {
    const Place at = cells[next];
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        const Place to{at.x + dx, at.y + dy};
        const std::int64_t fx = ((to.x % columns) + columns) % columns;
        const std::int64_t fy = ((to.y % rows) + rows) % rows;
        const auto index = static_cast<std::size_t>(fy * columns + fx);
        if (seen[index] || !At(fx, fy)) continue;
        seen[index] = true;
        cells.push_back(to);
        low = {std::min(low.x, to.x), std::min(low.y, to.y)};
        high = {std::max(high.x, to.x), std::max(high.y, to.y)};
      }
  }
  const auto place = [](Axis& a, bool covered, std::int64_t from, std::int64_t to) {
    if (!covered) return;
    a.origin = ((from % a.side) + a.side) % a.side;
    a.extent = to - from + 1;
  };
  place(x_, coveredX, low.x, high.x);
  place(y_, coveredY, low.y, high.y);
  if (x_.extent <= columns && y_.extent <= rows) return;
  // Along a covered axis from the lowest unwrapped line; along any other
  // from the axis' origin round the torus, where a cluster that wraps round
  // it has no unwrapped coordinates of its own.
  const auto along = [](const Axis& a, bool covered, std::int64_t v, std::int64_t lowest) {
    return covered ? v - lowest : (((v - a.origin) % a.side) + a.side) % a.side;
  };
  unwrapped_.reserve(cells.size());
  for (const Place& p : cells)
    unwrapped_.emplace_back(along(x_, coveredX, p.x, low.x), along(y_, coveredY, p.y, low.y));
}

std::int64_t Largest::OccupiedByCells(const Spans& columns, const Spans& rows, std::int64_t fromX,
                                      std::int64_t fromY) const {
  const auto boxOf = [](const Spans& spans, std::int64_t extent) {
    std::vector<std::int64_t> box(static_cast<std::size_t>(extent));
    for (std::size_t i = 0; i < spans.size(); ++i)
      for (std::int64_t v = spans[i].first; v <= spans[i].second; ++v)
        box[static_cast<std::size_t>(v)] = static_cast<std::int64_t>(i);
    return box;
  };
  const std::vector<std::int64_t> column = boxOf(columns, x_.extent);
  const std::vector<std::int64_t> row = boxOf(rows, y_.extent);
  // Round an axis the cluster wraps round, its cells are kept in field
  // coordinates and counted from the cut.
  const auto along = [](const Axis& a, std::int64_t v, std::int64_t from) {
    return static_cast<std::size_t>(a.periodic ? (((v - from) % a.side) + a.side) % a.side : v);
  };
  std::vector<std::int64_t> boxes;
  boxes.reserve(unwrapped_.size());
  for (const auto& [x, y] : unwrapped_)
    boxes.push_back(row[along(y_, y, fromY)] * static_cast<std::int64_t>(columns.size()) +
                    column[along(x_, x, fromX)]);
  std::sort(boxes.begin(), boxes.end());
  return std::unique(boxes.begin(), boxes.end()) - boxes.begin();
}

std::vector<std::int64_t> Largest::MembersInStrips(const Labelling& labels, std::uint32_t which,
                                                   const FieldBits& field, int lanes,
                                                   std::vector<std::int64_t>& perRow) {
  const auto width = static_cast<std::size_t>(field.Columns());
  const auto words = static_cast<std::size_t>(rowWords_);
  std::vector<std::vector<std::int64_t>> laneColumns(static_cast<std::size_t>(lanes),
                                                     std::vector<std::int64_t>(width));
  OnLanes(lanes, [&, words, which](int lane, int count) {
    const auto [top, bottom] = Strip(static_cast<std::uint32_t>(field.Rows()), lane, count);
    std::int64_t* const laneColumn = laneColumns[static_cast<std::size_t>(lane)].data();
    for (std::size_t y = top; y < bottom; ++y) {
      std::int64_t sum = 0;
      // The labels of the row's cells, in row order.
      const std::uint32_t* label = labels.patchOf.data() + labels.cellsBefore[y * words];
      const std::uint64_t* const cells = field.Row(static_cast<std::int32_t>(y));
      std::uint64_t* const bits = members_.data() + y * words;
      for (std::size_t w = 0; w < words; ++w)
        for (std::uint64_t word = cells[w]; word != 0; word &= word - 1) {
          if (labels.up[*label++] != which) continue;
          const std::size_t x = 64 * w + static_cast<std::size_t>(std::countr_zero(word));
          bits[w] |= std::uint64_t{1} << (x % 64);
          ++laneColumn[x];
          ++sum;
        }
      perRow[y] = sum;
    }
  });
  // The first lane's counts gather the others': no further line of counts
  // is held.
  std::vector<std::int64_t>& perColumn = laneColumns.front();
  for (std::size_t lane = 1; lane < laneColumns.size(); ++lane)
    for (std::size_t x = 0; x < width; ++x)
      perColumn[x] += laneColumns[lane][x];
  return std::move(perColumn);
}

void Largest::TableInStrips(int lanes) {
  const auto width = static_cast<std::size_t>(arcX_.length);
  std::uint32_t* const table = table_.data();
  OnLanes(lanes, [&, width, table](int lane, int count) {
    const auto [top, bottom] = Strip(static_cast<std::uint32_t>(arcY_.length), lane, count);
    for (std::size_t v = top; v < bottom; ++v) {
      const std::int64_t y = (arcY_.origin + static_cast<std::int64_t>(v)) % arcY_.side;
      const std::uint64_t* const bits = members_.data() + y * rowWords_;
      std::uint32_t* const line = table + v * width;
      const std::uint32_t* const above = v > top ? line - width : nullptr;
      std::uint32_t sum = 0;
      for (std::size_t u = 0, x = static_cast<std::size_t>(arcX_.origin); u < width; ++u) {
        sum += static_cast<std::uint32_t>(bits[x / 64] >> (x % 64) & 1u);
        line[u] = sum + (above ? above[u] : 0u);
        if (++x == static_cast<std::size_t>(arcX_.side)) x = 0;
      }
    }
  });
}

void Largest::CarryDown(int lanes) {
  const auto rows = arcY_.length;
  const auto width = static_cast<std::size_t>(arcX_.length);
  std::uint32_t* const table = table_.data();
  // carries[l]: the table's row just above strip l.
  std::vector<std::vector<std::uint32_t>> carries(static_cast<std::size_t>(lanes));
  for (int lane = 1; lane < lanes; ++lane) {
    const std::uint32_t* const last =
        table + (Strip(static_cast<std::uint32_t>(rows), lane, lanes).first - 1) * width;
    std::vector<std::uint32_t>& carry = carries[static_cast<std::size_t>(lane)];
    carry.assign(last, last + width);
    if (lane > 1)
      for (std::size_t x = 0; x < width; ++x)
        carry[x] += carries[static_cast<std::size_t>(lane) - 1][x];
  }
  OnLanes(lanes, [&, width, table](int lane, int count) {
    if (lane == 0) return;
    const auto [top, bottom] = Strip(static_cast<std::uint32_t>(rows), lane, count);
    const std::uint32_t* const carry = carries[static_cast<std::size_t>(lane)].data();
    for (std::size_t y = top; y < bottom; ++y)
      for (std::size_t x = 0; x < width; ++x)
        table[y * width + x] += carry[x];
  });
}

std::int64_t Largest::Occupied(const Spans& columns, const Spans& rows, std::int64_t fromX,
                               std::int64_t fromY) const {
  if (!unwrapped_.empty()) return OccupiedByCells(columns, rows, fromX, fromY);
  // Boxes that cross the field's edge are counted piece by piece; the
  // others, nearly all, straight from the table.
  // In the arcs' numbers; a span the arc does not hold is [0, -1].
  const auto onArc = [](const Arc& arc, const Spans& spans, std::int64_t from) {
    std::vector<std::array<std::int64_t, 4>> field;
    for (const auto& [low, high] : spans) {
      std::int64_t parts[2][2] = {{0, -1}, {-1, -1}};
      const int n = arc.Parts(from + low, high - low + 1, parts);
      field.push_back({parts[0][0], parts[0][1], n == 2 ? parts[1][0] : -1, n == 2 ? parts[1][1] : -1});
    }
    return field;
  };
  const auto xs = onArc(arcX_, columns, fromX);
  std::int64_t count = 0;
  for (const auto& y : onArc(arcY_, rows, fromY)) {
    if (y[1] < 0) continue;
    if (y[2] >= 0) {
      for (const auto& x : xs)
        count += Sum(x[0], x[1], y[0], y[1]) + Sum(x[0], x[1], y[2], y[3]) +
                             (x[2] >= 0 ? Sum(x[2], x[3], y[0], y[1]) + Sum(x[2], x[3], y[2], y[3]) : 0u) !=
                         0
                     ? 1
                     : 0;
      continue;
    }
    const std::uint32_t* high = &table_[static_cast<std::size_t>(y[1] * arcX_.length)];
    const std::uint32_t* low =
        y[0] > 0 ? &table_[static_cast<std::size_t>((y[0] - 1) * arcX_.length)] : nullptr;
    for (const auto& x : xs) {
      if (x[1] < 0) continue;
      if (x[2] >= 0) {
        count += Sum(x[0], x[1], y[0], y[1]) + Sum(x[2], x[3], y[0], y[1]) != 0 ? 1 : 0;
        continue;
      }
      std::uint32_t sum = high[x[1]] - (x[0] > 0 ? high[x[0] - 1] : 0u);
      if (low) sum -= low[x[1]] - (x[0] > 0 ? low[x[0] - 1] : 0u);
      count += sum != 0 ? 1 : 0;
    }
  }
  return count;
}

std::uint64_t Largest::WindowsRoundCells(std::int64_t k) const {
  const std::int64_t width = arcX_.length;
  std::uint64_t sum = 0;
  for (std::int64_t y = 0; y < y_.side; ++y) {
    const std::uint64_t* const bits = &members_[static_cast<std::size_t>(y * rowWords_)];
    if (std::all_of(bits, bits + rowWords_, [](std::uint64_t word) { return word == 0; })) continue;
    // A window that falls in the table as one range along both axes is
    // four of its corners; one that crosses an edge into the table again
    // is counted piece by piece, round the torus.
    std::int64_t v0 = 0;
    std::int64_t v1 = 0;
    const bool rowsFit = arcY_.Within(arcY_.Of(y), k, v0, v1);
    const std::uint32_t* const high = rowsFit ? &table_[static_cast<std::size_t>(v1 * width)] : nullptr;
    const std::uint32_t* const low =
        rowsFit && v0 > 0 ? &table_[static_cast<std::size_t>((v0 - 1) * width)] : nullptr;
    for (std::int64_t w = 0; w < rowWords_; ++w)
      for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
        const std::int64_t x = w * 64 + std::countr_zero(word);
        std::int64_t u0 = 0;
        std::int64_t u1 = 0;
        if (!rowsFit || !arcX_.Within(arcX_.Of(x), k, u0, u1)) {
          sum += Cells(x - k, y - k, 2 * k + 1, 2 * k + 1);
          continue;
        }
        std::uint32_t cells = high[u1] - (u0 > 0 ? high[u0 - 1] : 0u);
        if (low) cells -= low[u1] - (u0 > 0 ? low[u0 - 1] : 0u);
        sum += cells;
      }
  }
  return sum;
}

Axis Largest::MakeAxis(std::int64_t side, bool wraps, double mean, const std::vector<std::int64_t>& perLine) {
  Axis a;
  a.side = side;
  // A connected cluster that does not wrap, and leaves a line empty, covers
  // one arc of the axis; the empty lines round the torus are the rest.
  std::int64_t gap = 0;
  std::int64_t gapEnd = 0;
  for (std::int64_t v = 0, run = 0; v < 2 * side; ++v) {
    run = perLine[static_cast<std::size_t>(v % side)] == 0 ? run + 1 : 0;
    if (run > gap && run <= side) {
      gap = run;
      gapEnd = v;
    }
  }
  // One that holds a cell in every line without wrapping is placed by its
  // unwrapped cells (Unwrap).
  a.periodic = wraps;
  if (!a.periodic) {
    a.origin = gap == 0 ? 0 : (gapEnd + 1) % side;
    a.extent = side - gap;
    a.centre = mean - static_cast<double>(side) * std::floor(mean / static_cast<double>(side));
    return a;
  }
  a.extent = side;
  // The mean of the cells' angles round the torus: the only centre that
  // does not depend on where the field's edge happens to be.
  double sine = 0.0;
  double cosine = 0.0;
  for (std::int64_t v = 0; v < side; ++v) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(v) / static_cast<double>(side);
    sine += static_cast<double>(perLine[static_cast<std::size_t>(v)]) * std::sin(angle);
    cosine += static_cast<double>(perLine[static_cast<std::size_t>(v)]) * std::cos(angle);
  }
  // Cells spread evenly round the axis leave a resultant of rounding noise,
  // whose angle would move with every shift of the field.
  const double count = static_cast<double>(std::accumulate(perLine.begin(), perLine.end(), std::int64_t{0}));
  if (std::hypot(sine, cosine) <= kEvenlyRound * count) {
    a.centred = false;
    return a;
  }
  const double turn = std::atan2(sine, cosine) / (2.0 * std::numbers::pi);
  a.centre = (turn < 0.0 ? turn + 1.0 : turn) * static_cast<double>(side);
  if (a.centre >= static_cast<double>(side)) a.centre = 0.0;
  return a;
}

} // namespace analysis
