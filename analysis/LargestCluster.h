#pragma once

// The largest cluster on the torus, as the fits see it: a summed-area table
// of its cells over the whole field (built in place of the patch labels),
// and per axis where its cells lie.
#include "analysis/Labelling.h"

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

class Largest {
public:
  // Takes labels' patchOf for its table.
  Largest(Labelling& labels, std::uint32_t which, std::int64_t columns, std::int64_t rows, int lanes);

  const Axis& X() const { return x_; }
  const Axis& Y() const { return y_; }

  // The cluster's cells in a rectangle of the torus: the cells from (x, y)
  // on, width by height, each at most the side.
  std::uint32_t Cells(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) const {
    std::int64_t xs[2][2];
    std::int64_t ys[2][2];
    const int nx = x_.Spans(x, width, xs);
    const int ny = y_.Spans(y, height, ys);
    std::uint32_t sum = 0;
    for (int a = 0; a < nx; ++a)
      for (int b = 0; b < ny; ++b)
        sum += Sum(xs[a][0], xs[a][1], ys[b][0], ys[b][1]);
    return sum;
  }
  bool At(std::int64_t x, std::int64_t y) const { return Sum(x, x, y, y) != 0; }

  // The boxes that hold a cell: the spans of cells along each axis counted
  // from where the axis is laid from (one of its cuts), each box a span of
  // columns by a span of rows.
  std::int64_t Occupied(const Spans& columns, const Spans& rows, std::int64_t fromX,
                        std::int64_t fromY) const;

private:
  // The table strip by strip, each as if it were the whole field, and the
  // cluster's cells per row; gives its cells per column.
  std::vector<std::int64_t> TableInStrips(const Labelling& labels, std::uint32_t which, std::int64_t rows,
                                          int lanes, std::vector<std::int64_t>& perRow);
  // Each strip then adds the column totals of the strips above it.
  void CarryDown(std::int64_t rows, int lanes);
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

  std::uint32_t Corner(std::int64_t x, std::int64_t y) const {
    return x < 0 || y < 0 ? 0u : table_[static_cast<std::size_t>(y * columns_ + x)];
  }
  std::uint32_t Sum(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
    return Corner(x1, y1) - Corner(x0 - 1, y1) - Corner(x1, y0 - 1) + Corner(x0 - 1, y0 - 1);
  }

  std::vector<std::uint32_t> table_;
  std::int64_t columns_;
  std::vector<std::pair<std::int64_t, std::int64_t>> unwrapped_;
  Axis x_;
  Axis y_;
};

} // namespace analysis
