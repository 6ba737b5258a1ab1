#pragma once

// The largest cluster on the torus, as the fits see it: its cells as bits,
// a summed-area table of them over the lines that hold it (the whole side
// round an axis it wraps round or covers), and per axis where its cells
// lie.
#include "analysis/Labelling.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace analysis {

struct Axis {
  std::int64_t side = 0;
  // The cluster wraps round it: measured the shorter way round the torus. A
  // cluster that only holds a cell in every line across it is measured
  // unwrapped, as it lies.
  bool periodic = false;
  // Field coordinate of the cluster's lowest unwrapped cell (0 when
  // periodic) and its unwrapped extent (the side when periodic), which may
  // exceed the side for a cluster that winds across the field without
  // closing a loop.
  std::int64_t origin = 0;
  std::int64_t extent = 0;
  // The centre of mass in field coordinates, in [0, side); none when the
  // cells lie evenly round a periodic axis, and then every line is as
  // central as another.
  double centre = 0.0;
  bool centred = true;
  // Where the boxes are laid from: the origin, or round an axis the cluster
  // wraps round, where it is cut open (Largest::Cuts); the fewest boxes over
  // them all count.
  std::vector<std::int64_t> cuts;

  // The ranges of field coordinates that make up the length cells from
  // start on, round the torus.
  int Spans(std::int64_t start, std::int64_t length, std::int64_t (&spans)[2][2]) const {
    start = ((start % side) + side) % side;
    if (start + length <= side) {
      spans[0][0] = start;
      spans[0][1] = start + length - 1;
      return 1;
    }
    spans[0][0] = start;
    spans[0][1] = side - 1;
    spans[1][0] = 0;
    spans[1][1] = start + length - side - 1;
    return 2;
  }
  double Offset(double at) const {
    if (!centred) return 0.0;
    const double d = at - centre;
    return d - static_cast<double>(side) * std::round(d / static_cast<double>(side));
  }
};

// Spans of cells along an axis, [low, high] each.
using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The lines of an axis the table covers: length of them from origin on,
// round the torus, numbered from 0 at origin.
struct Arc {
  std::int64_t side = 0;
  std::int64_t origin = 0;
  std::int64_t length = 0;

  // The lines from start on, count of them (at most the side), round the
  // torus, that the arc holds, as ranges [low, high] of its own numbers;
  // gives how many ranges there are.
  int Parts(std::int64_t start, std::int64_t count, std::int64_t (&parts)[2][2]) const {
    std::int64_t first = (start - origin) % side;
    if (first < 0) first += side;
    int n = 0;
    const auto keep = [&](std::int64_t low, std::int64_t high) {
      high = std::min(high, length - 1);
      if (low > high) return;
      parts[n][0] = low;
      parts[n][1] = high;
      ++n;
    };
    keep(first, std::min(first + count, side) - 1);
    if (first + count > side) keep(0, first + count - side - 1);
    return n;
  }
  // The lines within k of v, an arc number, when they fall in the arc as
  // one range: either the arc leaves k lines of the torus outside it on
  // either side, or the range does not cross the field's edge.
  bool Within(std::int64_t v, std::int64_t k, std::int64_t& low, std::int64_t& high) const {
    if (length + k <= side) {
      low = std::max<std::int64_t>(v - k, 0);
      high = std::min(v + k, length - 1);
      return true;
    }
    low = v - k;
    high = std::min(v + k, length - 1);
    return v - k >= 0 && v + k < side;
  }
  std::int64_t Of(std::int64_t v) const { return v - origin < 0 ? v - origin + side : v - origin; }
};

class Largest {
public:
  // The cluster that patch which stands for in field's labels; lets the
  // labels' patchOf go once its cells are read.
  Largest(Labelling& labels, std::uint32_t which, const FieldBits& field, int lanes);

  const Axis& X() const { return x_; }
  const Axis& Y() const { return y_; }

  // The cluster's cells in a rectangle of the torus: the cells from (x, y)
  // on, width by height, each at most the side.
  std::uint32_t Cells(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) const {
    std::int64_t xs[2][2];
    std::int64_t ys[2][2];
    const int nx = arcX_.Parts(x, width, xs);
    const int ny = arcY_.Parts(y, height, ys);
    std::uint32_t sum = 0;
    for (int a = 0; a < nx; ++a)
      for (int b = 0; b < ny; ++b)
        sum += Sum(xs[a][0], xs[a][1], ys[b][0], ys[b][1]);
    return sum;
  }
  bool At(std::int64_t x, std::int64_t y) const {
    return (members_[static_cast<std::size_t>(y * rowWords_ + x / 64)] >> (x % 64) & 1u) != 0;
  }

  // The cluster's cells.
  std::int64_t Mass() const { return mass_; }
  // Calls visit(x, y) for each of the cluster's cells in row order, passing
  // over whole empty words.
  template <class Visit> void ForEachCell(const Visit& visit) const {
    for (std::int64_t y = 0; y < y_.side; ++y)
      for (std::int64_t w = 0; w < rowWords_; ++w)
        for (std::uint64_t word = members_[static_cast<std::size_t>(y * rowWords_ + w)]; word != 0;
             word &= word - 1)
          visit(w * 64 + std::countr_zero(word), y);
  }
  // Over every cell of the cluster, the cluster's cells within the window
  // of half side k + 0.5 round it (as Cells counts them), summed.
  std::uint64_t WindowsRoundCells(std::int64_t k) const;

  // The boxes that hold a cell: the spans of cells along each axis counted
  // from where the axis is laid from (one of its cuts), each box a span of
  // columns by a span of rows.
  std::int64_t Occupied(const Spans& columns, const Spans& rows, std::int64_t fromX,
                        std::int64_t fromY) const;

private:
  // The cluster's cells as bits strip by strip, and its cells per row;
  // gives its cells per column.
  std::vector<std::int64_t> MembersInStrips(const Labelling& labels, std::uint32_t which,
                                            const FieldBits& field, int lanes,
                                            std::vector<std::int64_t>& perRow);
  // The table over the arcs strip by strip, each as if it were the whole
  // table; each strip then adds the column totals of the strips above it.
  void TableInStrips(int lanes);
  void CarryDown(int lanes);
  static Axis MakeAxis(std::int64_t side, bool wraps, double mean, const std::vector<std::int64_t>& perLine);
  // The extents of a cluster that holds a cell in every line of an axis it
  // does not wrap round, from its cells unwrapped one neighbour at a time;
  // its cells kept, from its lowest unwrapped corner, when it is longer than
  // the field, where the table would count one field cell for two places.
  void Unwrap(const Cluster& c, bool coveredX, bool coveredY);
  std::int64_t OccupiedByCells(const Spans& columns, const Spans& rows, std::int64_t fromX,
                               std::int64_t fromY) const;
  // Round an axis the cluster wraps round: between which two lines to cut
  // it open, from its cells per line.
  std::vector<std::int64_t> Cuts(const Axis& a, bool columns, const std::vector<std::int64_t>& perLine) const;
  bool RepeatsAfter(bool columns, std::int64_t shift) const;

  // In the arcs' numbers.
  std::uint32_t Corner(std::int64_t x, std::int64_t y) const {
    return x < 0 || y < 0 ? 0u : table_[static_cast<std::size_t>(y * arcX_.length + x)];
  }
  std::uint32_t Sum(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
    return Corner(x1, y1) - Corner(x0 - 1, y1) - Corner(x1, y0 - 1) + Corner(x0 - 1, y0 - 1);
  }

  CellTable table_;
  Arc arcX_;
  Arc arcY_;
  // The cluster's cells as bits, each row whole 64-bit words: the
  // correlation reads them row by row, every cell of the cluster once.
  std::int64_t rowWords_;
  std::vector<std::uint64_t> members_;
  std::int64_t mass_ = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> unwrapped_;
  Axis x_;
  Axis y_;
};

} // namespace analysis
