#pragma once

// The clusters of a field across the wrap: 8-connected sets of cells on the
// torus, found as planar patches and joined across the field's edges.
#include "analysis/FieldMask.h"
#include "analysis/Reasons.h"
#include "platform/HugePages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace analysis {

inline constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

// A whole number for every cell of a field.
using CellTable = std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>>;

// A planar piece of a cluster: 8-connected without crossing the field's
// edges. Sums are over offsets from its first cell in row order, whole
// numbers modulo 2^64 (the offsets' sums as two's complement), exact for any
// cluster that does not wrap round. Once the pieces are joined, the first
// piece of each cluster holds the sums of the whole cluster, unwrapped into
// its frame.
struct Patch {
  std::uint32_t first = 0;
  std::uint32_t mass = 0;
  std::uint64_t sumX = 0;
  std::uint64_t sumY = 0;
  std::uint64_t sumSquares = 0;
};

// A cluster's figures in the frame of its first patch, unwrapped.
struct Cluster {
  std::int64_t mass = 0;
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  double sumX = 0.0;
  double sumY = 0.0;
  double sumSquares = 0.0;
  bool wrapsColumns = false;
  bool wrapsRows = false;
  bool Wraps() const { return wrapsColumns || wrapsRows; }
  double RadiusOfGyration() const {
    if (Wraps()) return kNotComputed;
    const double n = static_cast<double>(mass);
    const double mx = sumX / n;
    const double my = sumY / n;
    return std::sqrt(std::max(0.0, sumSquares / n - mx * mx - my * my));
  }
};

struct Labelling {
  // Per aggregated cell, in row order: its patch. On huge pages where the
  // system gives them: every pass over a large field would otherwise fault
  // in a page every thousand cells.
  CellTable patchOf;
  // Per 64-bit word of the field's bits, row after row: the aggregated
  // cells before it in row order, the place in patchOf of its first cell;
  // then all of them.
  std::vector<std::uint32_t> cellsBefore;
  std::vector<Patch> patches;
  // Per patch: the first patch of its cluster, which stands for the cluster.
  std::vector<std::uint32_t> up;
  // Per first patch: 1 when its cluster wraps round the columns, 2 round the
  // rows.
  std::vector<std::uint8_t> wraps;
  std::int64_t columns = 0;

  Cluster At(std::uint32_t first) const {
    const Patch& p = patches[first];
    Cluster c;
    c.mass = p.mass;
    c.x0 = p.first % columns;
    c.y0 = p.first / columns;
    c.sumX = static_cast<double>(static_cast<std::int64_t>(p.sumX));
    c.sumY = static_cast<double>(static_cast<std::int64_t>(p.sumY));
    c.sumSquares = static_cast<double>(p.sumSquares);
    c.wrapsColumns = (wraps[first] & 1) != 0;
    c.wrapsRows = (wraps[first] & 2) != 0;
    return c;
  }
};

// Union-find over the cells in row order, each strip of rows on a lane of
// its own and the strips then joined along their seams (each cell's parent
// an earlier cell and each root its set's first cell), every cell then given
// its patch and summed by its strip's lane, then the patches joined across
// the field's edges with union-find that carries each patch's shift in whole
// sides. A join whose shift disagrees with the one already known closes a
// loop round the torus. Every sum is of whole numbers, in unsigned
// arithmetic, so that the figures do not depend on how the cells were
// shared out. std::invalid_argument for a mask of 2^32 cells or more.
Labelling Label(const FieldBits& field, int lanes);

} // namespace analysis
