#include "analysis/Labelling.h"

#include "analysis/Lanes.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace analysis {
namespace {

// The field as the phases of the labelling see it. Its cells are numbered
// in row order, the empty ones left out: the union-find, the patches' first
// cells and the labels go by those numbers, so that a sparse field costs
// its cells.
struct Field {
  const FieldBits* bits = nullptr;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  int lanes = 1;
  // Labelling::cellsBefore.
  const std::uint32_t* before = nullptr;

  bool At(std::uint32_t x, std::uint32_t y) const {
    return bits->At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  }
  // The number of the first cell at or after (x, y) in row order.
  std::uint32_t Number(std::uint32_t x, std::uint32_t y) const {
    const std::uint64_t word = bits->Row(static_cast<std::int32_t>(y))[x / 64];
    return before[y * bits->RowWords() + x / 64] +
           static_cast<std::uint32_t>(std::popcount(word & ((std::uint64_t{1} << (x % 64)) - 1)));
  }
  std::uint32_t FirstOfRow(std::uint32_t y) const { return before[y * bits->RowWords()]; }
};

// Calls visit(n, x, y) for each cell of rows [top, bottom) in row order, n
// its number, passing over whole empty words.
template <class Visit>
void ForEachCell(const Field& f, std::uint32_t top, std::uint32_t bottom, const Visit& visit) {
  std::uint32_t n = f.FirstOfRow(top);
  for (std::uint32_t y = top; y < bottom; ++y) {
    const std::uint64_t* const row = f.bits->Row(static_cast<std::int32_t>(y));
    for (std::size_t w = 0; w < f.bits->RowWords(); ++w)
      for (std::uint64_t word = row[w]; word != 0; word &= word - 1) {
        const auto x = static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(std::countr_zero(word)));
        visit(n++, x, y);
      }
  }
}

Field Checked(const FieldBits& field, int lanes) {
  // Cell indices fit 32 bits for any field a run can make; a larger mask is
  // refused rather than half analysed.
  if (field.Cells() >= kEmpty) throw std::invalid_argument("the mask is too large to analyse");
  return {&field, static_cast<std::uint32_t>(field.Columns()), static_cast<std::uint32_t>(field.Rows()),
          lanes, nullptr};
}

std::uint32_t Root(std::uint32_t* up, std::uint32_t i) {
  while (up[i] != i) {
    up[i] = up[up[i]];
    i = up[i];
  }
  return i;
}

void Join(std::uint32_t* up, std::uint32_t a, std::uint32_t b) {
  a = Root(up, a);
  b = Root(up, b);
  if (a < b) up[b] = a;
  if (b < a) up[a] = b;
}

// Each cell of the strip given a parent, an earlier cell of the strip or
// itself.
void JoinWithinStrip(const Field& f, std::uint32_t* up, std::uint32_t top, std::uint32_t bottom) {
  ForEachCell(f, top, bottom, [&](std::uint32_t n, std::uint32_t x, std::uint32_t y) {
    up[n] = n;
    // The cell above touches every other earlier neighbour: with it set,
    // one join does.
    if (y > top && f.At(x, y - 1)) {
      Join(up, n, f.Number(x, y - 1));
      return;
    }
    if (x > 0 && f.At(x - 1, y)) Join(up, n, n - 1);
    if (y > top && x > 0 && f.At(x - 1, y - 1)) Join(up, n, f.Number(x - 1, y - 1));
    if (y > top && x + 1 < f.columns && f.At(x + 1, y - 1)) Join(up, n, f.Number(x + 1, y - 1));
  });
}

// Along a seam each cell meets the row above, which its strip did not see.
void JoinSeams(const Field& f, std::uint32_t* up) {
  for (int lane = 1; lane < f.lanes; ++lane) {
    const std::uint32_t y = Strip(f.rows, lane, f.lanes).first;
    ForEachCell(f, y, y + 1, [&](std::uint32_t n, std::uint32_t x, std::uint32_t) {
      for (std::uint32_t xx = x > 0 ? x - 1 : 0; xx <= x + 1 && xx < f.columns; ++xx)
        if (f.At(xx, y - 1)) Join(up, n, f.Number(xx, y - 1));
    });
  }
}

// A lane's cells point into its own strip but for the roots its seam
// joined and the cells on their paths: those are made to name their set's
// first cell, and the strip's first cells of sets counted. A cell of
// another strip read on the way names an ancestor either before or after
// its lane rewrote it, and both lead to the same first cell. Gives each
// strip's first patch number, and the number of patches last.
std::vector<std::uint32_t> PointToFirstCells(const Field& f, std::uint32_t* up) {
  std::vector<std::uint32_t> firstOfStrip(static_cast<std::size_t>(f.lanes) + 1);
  OnLanes(f.lanes, [&](int lane, int count) {
    const auto [top, bottom] = Strip(f.rows, lane, count);
    const std::uint32_t start = f.FirstOfRow(top);
    std::uint32_t made = 0;
    for (std::uint32_t n = start, end = f.FirstOfRow(bottom); n < end; ++n) {
      std::uint32_t r = std::atomic_ref(up[n]).load(std::memory_order_relaxed);
      made += r == n ? 1 : 0;
      if (r >= start) continue;
      for (std::uint32_t next; (next = std::atomic_ref(up[r]).load(std::memory_order_relaxed)) != r;)
        r = next;
      std::atomic_ref(up[n]).store(r, std::memory_order_relaxed);
    }
    firstOfStrip[static_cast<std::size_t>(lane) + 1] = made;
  });
  std::partial_sum(firstOfStrip.begin(), firstOfStrip.end(), firstOfStrip.begin());
  return firstOfStrip;
}

// Patches numbered in the order of their first cells; firsts, the numbers
// of those cells.
void NumberPatches(const Field& f, const std::uint32_t* up, const std::vector<std::uint32_t>& firstOfStrip,
                   Patch* patches, std::uint32_t* firsts) {
  OnLanes(f.lanes, [&](int lane, int count) {
    const auto [top, bottom] = Strip(f.rows, lane, count);
    std::uint32_t id = firstOfStrip[static_cast<std::size_t>(lane)];
    ForEachCell(f, top, bottom, [&](std::uint32_t n, std::uint32_t x, std::uint32_t y) {
      if (up[n] != n) return;
      patches[id].first = y * f.columns + x;
      firsts[id++] = n;
    });
  });
}

// A strip's sums of the patches that began above it, by patch.
using Parts = std::vector<std::pair<std::uint32_t, Patch>>;

// The patch, among the first count, that begins at cell number n.
std::uint32_t PatchAt(const std::uint32_t* firsts, std::uint32_t count, std::uint32_t n) {
  return static_cast<std::uint32_t>(std::lower_bound(firsts, firsts + count, n) - firsts);
}

// A patch that began above the strip reaches into it through its first
// row, cells [start, end), so that row names them all.
Parts PartsFromAbove(const std::uint32_t* up, const std::uint32_t* firsts, std::uint32_t own,
                     std::uint32_t start, std::uint32_t end) {
  Parts others;
  for (std::uint32_t n = start; n < end; ++n) {
    std::uint32_t r = up[n];
    while (r >= start && up[r] != r)
      r = up[r];
    if (r < start) others.push_back({PatchAt(firsts, own, r), Patch{}});
  }
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  others.erase(std::unique(others.begin(), others.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               others.end());
  return others;
}

void AddCell(Patch& p, std::uint64_t x, std::uint64_t y) {
  ++p.mass;
  p.sumX += x;
  p.sumY += y;
  p.sumSquares += x * x + y * y;
}

// The strip's cells given their patches in row order (a cell's parent, an
// earlier cell of the strip, already names its patch; one above the strip
// is a first cell, found among the patches' first cells) and summed, those
// of patches that began above it into others. The strip's own patches are
// numbered from own.
void SumStrip(const Field& f, std::uint32_t* up, Patch* patches, const std::uint32_t* firsts,
              std::uint32_t own, Parts& others, std::uint32_t top, std::uint32_t bottom) {
  const std::uint32_t start = f.FirstOfRow(top);
  std::uint32_t next = own;
  std::size_t last = 0;
  std::uint32_t lastRoot = kEmpty;
  std::uint32_t lastId = 0;
  ForEachCell(f, top, bottom, [&](std::uint32_t n, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t r = up[n];
    std::uint32_t id;
    if (r == n) {
      id = next++;
    } else if (r >= start) {
      id = up[r];
    } else {
      id = r == lastRoot ? lastId : PatchAt(firsts, own, r);
      lastRoot = r;
      lastId = id;
    }
    up[n] = id;
    if (id >= own) {
      AddCell(patches[id], x, y);
      return;
    }
    if (others[last].first != id)
      last = static_cast<std::size_t>(
          std::lower_bound(others.begin(), others.end(), id,
                           [](const auto& a, std::uint32_t b) { return a.first < b; }) -
          others.begin());
    AddCell(others[last].second, x, y);
  });
}

// Each lane gives its strip's cells their patches and sums them; the sums
// of patches that began above a strip are added in afterwards. Sums are of
// field coordinates, made offsets from each patch's first cell by
// ToOffsets.
void SumPatches(const Field& f, std::uint32_t* up, const std::vector<std::uint32_t>& firstOfStrip,
                std::vector<Patch>& patches, const std::uint32_t* firsts) {
  std::vector<Parts> above(static_cast<std::size_t>(f.lanes));
  OnLanes(f.lanes, [&, own0 = patches.data()](int lane, int count) {
    const auto [top, bottom] = Strip(f.rows, lane, count);
    const std::uint32_t start = f.FirstOfRow(top);
    const std::uint32_t own = firstOfStrip[static_cast<std::size_t>(lane)];
    Parts& others = above[static_cast<std::size_t>(lane)];
    others = PartsFromAbove(up, firsts, own, start, bottom > top ? f.FirstOfRow(top + 1) : start);
    SumStrip(f, up, own0, firsts, own, others, top, bottom);
  });
  for (const Parts& others : above)
    for (const auto& [id, part] : others) {
      Patch& p = patches[id];
      p.mass += part.mass;
      p.sumX += part.sumX;
      p.sumY += part.sumY;
      p.sumSquares += part.sumSquares;
    }
}

void ToOffsets(std::vector<Patch>& patches, std::uint32_t columns) {
  for (Patch& p : patches) {
    const std::uint64_t x0 = p.first % columns;
    const std::uint64_t y0 = p.first / columns;
    p.sumSquares += p.mass * (x0 * x0 + y0 * y0) - 2 * (x0 * p.sumX + y0 * p.sumY);
    p.sumX -= p.mass * x0;
    p.sumY -= p.mass * y0;
  }
}

using Shift = std::array<std::int32_t, 2>;

// Union-find over the patches across the field's edges: patch p's cells lie
// at their field position plus shift[p] sides in the frame of up[p], up to
// the root patch.
class Frames {
public:
  explicit Frames(Labelling& labels)
      : up_(labels.up), wraps_(labels.wraps), shift_(labels.patches.size(), {0, 0}) {
    up_.resize(labels.patches.size());
    std::iota(up_.begin(), up_.end(), 0u);
    wraps_.assign(labels.patches.size(), 0);
  }

  // p's root and p's shift into its frame.
  std::pair<std::uint32_t, Shift> Top(std::uint32_t p) {
    Shift total{0, 0};
    std::uint32_t r = p;
    while (up_[r] != r) {
      total[0] += shift_[r][0];
      total[1] += shift_[r][1];
      r = up_[r];
    }
    // Every patch on the way now hangs from the root directly.
    for (Shift left = total; up_[p] != p;) {
      const std::uint32_t next = up_[p];
      const Shift own = shift_[p];
      up_[p] = r;
      shift_[p] = left;
      left = {left[0] - own[0], left[1] - own[1]};
      p = next;
    }
    return std::pair(r, total);
  }

  // b's cells lie at a's frame plus (sx, sy) sides.
  void Meet(std::uint32_t a, std::uint32_t b, std::int32_t sx, std::int32_t sy) {
    const auto [ra, ua] = Top(a);
    const auto [rb, ub] = Top(b);
    const Shift want{ua[0] + sx - ub[0], ua[1] + sy - ub[1]};
    if (ra == rb) {
      wraps_[ra] |= static_cast<std::uint8_t>((want[0] != 0 ? 1 : 0) | (want[1] != 0 ? 2 : 0));
      return;
    }
    // The lower patch stays the root, so a cluster's frame is that of its
    // first cell in row order, wherever the joins come from.
    if (ra < rb) {
      up_[rb] = ra;
      shift_[rb] = want;
      wraps_[ra] |= wraps_[rb];
    } else {
      up_[ra] = rb;
      shift_[ra] = {-want[0], -want[1]};
      wraps_[rb] |= wraps_[ra];
    }
  }

private:
  std::vector<std::uint32_t>& up_;
  std::vector<std::uint8_t>& wraps_;
  std::vector<Shift> shift_;
};

// The last column's cells meet the first column's, the last row's the first
// row's, through patchOf.
void JoinAcrossEdges(const Field& f, const std::uint32_t* patchOf, Frames& frames) {
  const std::uint32_t columns = f.columns;
  const std::uint32_t rows = f.rows;
  if (columns == 0 || rows == 0) return;
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (!f.At(columns - 1, y)) continue;
    const std::uint32_t i = patchOf[f.Number(columns - 1, y)];
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      const std::int64_t yy = static_cast<std::int64_t>(y) + dy;
      const std::int32_t sy = yy < 0 ? -1 : yy >= rows ? 1 : 0;
      const auto row = static_cast<std::uint32_t>(yy - sy * static_cast<std::int64_t>(rows));
      if (f.At(0, row)) frames.Meet(i, patchOf[f.Number(0, row)], 1, sy);
    }
  }
  for (std::uint32_t x = 0; x < columns; ++x) {
    if (!f.At(x, rows - 1)) continue;
    const std::uint32_t i = patchOf[f.Number(x, rows - 1)];
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      const std::int64_t xx = static_cast<std::int64_t>(x) + dx;
      const std::int32_t sx = xx < 0 ? -1 : xx >= columns ? 1 : 0;
      const auto j = static_cast<std::uint32_t>(xx - sx * static_cast<std::int64_t>(columns));
      if (f.At(j, 0)) frames.Meet(i, patchOf[f.Number(j, 0)], sx, 1);
    }
  }
}

// Every patch into the first patch of its cluster, which comes before it.
void MergeIntoFirsts(std::vector<Patch>& patches, Frames& frames, std::uint32_t columns, std::uint32_t rows) {
  for (std::uint32_t p = 0; p < patches.size(); ++p) {
    const auto [r, u] = frames.Top(p);
    if (r == p) continue;
    Patch& c = patches[r];
    const Patch& q = patches[p];
    const std::int64_t a = static_cast<std::int64_t>(q.first % columns) +
                           static_cast<std::int64_t>(u[0]) * columns -
                           static_cast<std::int64_t>(c.first % columns);
    const std::int64_t b = static_cast<std::int64_t>(q.first / columns) +
                           static_cast<std::int64_t>(u[1]) * rows -
                           static_cast<std::int64_t>(c.first / columns);
    const std::uint64_t m = q.mass;
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    c.mass += q.mass;
    c.sumX += q.sumX + m * ua;
    c.sumY += q.sumY + m * ub;
    c.sumSquares += q.sumSquares + 2 * (ua * q.sumX + ub * q.sumY) + m * (ua * ua + ub * ub);
  }
}

} // namespace

Labelling Label(const FieldBits& mask, int lanes) {
  Field f = Checked(mask, lanes);
  Labelling labels;
  labels.columns = f.columns;
  const std::size_t words = mask.RowWords() * f.rows;
  labels.cellsBefore.resize(words + 1);
  const std::uint64_t* const bits = mask.Row(0);
  for (std::size_t w = 0; w < words; ++w)
    labels.cellsBefore[w + 1] = labels.cellsBefore[w] + static_cast<std::uint32_t>(std::popcount(bits[w]));
  f.before = labels.cellsBefore.data();
  labels.patchOf.resize(labels.cellsBefore.back());
  std::uint32_t* const up = labels.patchOf.data();
  OnLanes(lanes, [&f, up](int lane, int count) {
    const auto [top, bottom] = Strip(f.rows, lane, count);
    JoinWithinStrip(f, up, top, bottom);
  });
  JoinSeams(f, up);
  const std::vector<std::uint32_t> firstOfStrip = PointToFirstCells(f, up);
  labels.patches.resize(firstOfStrip.back());
  std::vector<std::uint32_t> firsts(labels.patches.size());
  NumberPatches(f, up, firstOfStrip, labels.patches.data(), firsts.data());
  SumPatches(f, up, firstOfStrip, labels.patches, firsts.data());
  ToOffsets(labels.patches, f.columns);
  Frames frames(labels);
  JoinAcrossEdges(f, up, frames);
  MergeIntoFirsts(labels.patches, frames, f.columns, f.rows);
  return labels;
}

} // namespace analysis
