#include "runner/Analysis.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

// The rules of the fits, as docs/analysis.md writes them down.
// Sandbox centres: the cluster's cells within this many radii of gyration of
// its centre of mass, at most about kMostCentres of the nearest. Windows round
// cells further out reach past the cluster's rim, where the count flattens.
constexpr double kCentresPerRg = 0.5;
// Thousands of centres already average M(r) well; more only cost time.
constexpr std::size_t kMostCentres = 4096;
// Round a cluster that wraps, the length that stands in for its radius of
// gyration: a quarter of the shorter side it wraps round.
constexpr double kWrappedScalePerSide = 0.25;
// The family of fit ranges: each end at one of three choices, the middle
// ones giving the figure; the spread over the family its systematic error.
// Below 2.5 cells the lattice shapes the count. Up to 0.4 radii of gyration
// the window round a centre 0.5 out stays inside a filled disc (0.5 + 0.4
// sqrt 2 = 1.07 of the 1.41 radii of gyration of its rim).
constexpr std::array<double, 3> kSandboxLowest = {1.5, 2.5, 3.5};
constexpr std::array<double, 3> kSandboxHighestPerRg = {0.3, 0.4, 0.5};
// Boxes: at least this many along the longer side (with fewer, the count is
// the outline's), and at least this many cells on a box's side (with fewer,
// the lattice's).
constexpr std::array<double, 3> kBoxesAlongSide = {3.0, 4.0, 6.0};
constexpr std::array<double, 3> kBoxSmallest = {2.0, 3.0, 4.0};
// Grids per axis, shifted by whole fractions of a box.
constexpr std::int64_t kGridShifts = 2;
// Both fits need their range to span a factor of three with four points in
// it; below that a slope says more about where the ends fall than about the
// shape.
constexpr double kSmallestRangeRatio = 3.0;
constexpr std::size_t kFewestPoints = 4;
// Sharing out a field costs tens of microseconds a lane; a lane's strip has
// its seam to join and its patches from above to gather.
constexpr std::size_t kFewestCellsShared = std::size_t{1} << 18;
constexpr std::int64_t kFewestRowsPerLane = 64;

const char* const kNoClusters = "no-clusters";
const char* const kNoRange = "no-scaling-range";
const char* const kWrapsRound = "wraps-round";
const char* const kAbove = "not-meaningful-above-2";
const char* const kBelow = "not-meaningful-below-1";
const char* const kTooFew = "too-few-clusters";
const char* const kNoSpread = "no-spread-in-size";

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
  // Per cell: its patch, or kEmpty.
  std::vector<std::uint32_t> patchOf;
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

// Calls work(lane, lanes) for every lane, lane 0 on the calling thread. A
// thread the system refuses costs speed, not the figures: its lane runs on
// the calling thread.
template <class Work> void OnLanes(int lanes, const Work& work) {
  std::vector<std::jthread> others;
  for (int lane = 1; lane < lanes; ++lane)
    try {
      others.emplace_back([&work, lane, lanes] { work(lane, lanes); });
    } catch (const std::system_error&) {
      work(lane, lanes);
    }
  work(0, lanes);
}

// The lanes worth sharing a field between: each takes a strip of rows, and
// a small field is quicker on one thread than handed out.
int LanesFor(int threads, std::int64_t rows, std::size_t cells) {
  if (cells < kFewestCellsShared) return 1;
  return static_cast<int>(
      std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(1, rows / kFewestRowsPerLane)));
}

// Lane's strip of rows, [first, last).
std::pair<std::uint32_t, std::uint32_t> Strip(std::uint32_t rows, int lane, int lanes) {
  const auto at = [&](int l) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(l) /
                                      static_cast<std::uint64_t>(lanes));
  };
  return {at(lane), at(lane + 1)};
}

// Calls work(j) for j in [0, count) on up to lanes threads, each taking the
// next j left from the last: the ladders' last steps cost the most, and
// so go first.
template <class Work> void Share(std::size_t count, int lanes, const Work& work) {
  std::atomic<std::size_t> next{0};
  OnLanes(static_cast<int>(
              std::min<std::size_t>(static_cast<std::size_t>(lanes), std::max<std::size_t>(count, 1))),
          [&](int, int) {
            for (std::size_t j; (j = next++) < count;)
              work(count - 1 - j);
          });
}

// Union-find over the cells in row order, each strip of rows on a lane of
// its own and the strips then joined along their seams (each cell's parent
// an earlier cell and each root its set's first cell), every cell then given
// its patch and summed by its strip's lane, then the patches joined across
// the field's edges with union-find that carries each patch's shift in whole
// sides. A join whose shift disagrees with the one already known closes a
// loop round the torus. Every sum is of whole numbers, in unsigned
// arithmetic, so that the figures do not depend on how the cells were
// shared out.
Labelling Label(const FieldMask& field, int lanes) {
  if (field.columns < 0 || field.rows < 0 ||
      field.cells.size() != static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows))
    throw std::invalid_argument("the mask's cells do not match its sides");
  // Cell indices fit 32 bits for any field a run can make; a larger mask is
  // refused rather than half analysed.
  if (field.cells.size() >= kEmpty) throw std::invalid_argument("the mask is too large to analyse");
  const std::uint32_t columns = static_cast<std::uint32_t>(field.columns);
  const std::uint32_t rows = static_cast<std::uint32_t>(field.rows);
  const std::uint8_t* cells = field.cells.data();
  Labelling labels;
  labels.columns = columns;
  std::vector<std::uint32_t>& parent = labels.patchOf;
  parent.resize(field.cells.size());
  std::uint32_t* const up0 = parent.data();
  const auto root = [up0](std::uint32_t i) {
    while (up0[i] != i) {
      up0[i] = up0[up0[i]];
      i = up0[i];
    }
    return i;
  };
  const auto join = [&](std::uint32_t a, std::uint32_t b) {
    a = root(a);
    b = root(b);
    if (a < b) up0[b] = a;
    if (b < a) up0[a] = b;
  };
  OnLanes(lanes, [&, columns, cells](int lane, int count) {
    const auto [top, bottom] = Strip(rows, lane, count);
    for (std::uint32_t y = top; y < bottom; ++y)
      for (std::uint32_t x = 0; x < columns; ++x) {
        const std::uint32_t i = y * columns + x;
        if (!cells[i]) {
          up0[i] = kEmpty;
          continue;
        }
        up0[i] = i;
        // The cell above touches every other earlier neighbour: with it set,
        // one join does.
        if (y > top && cells[i - columns]) {
          join(i, i - columns);
          continue;
        }
        if (x > 0 && cells[i - 1]) join(i, i - 1);
        if (y > top && x > 0 && cells[i - columns - 1]) join(i, i - columns - 1);
        if (y > top && x + 1 < columns && cells[i - columns + 1]) join(i, i - columns + 1);
      }
  });
  // Along a seam each cell meets the row above, which its strip did not see.
  for (int lane = 1; lane < lanes; ++lane) {
    const std::uint32_t y = Strip(rows, lane, lanes).first;
    for (std::uint32_t x = 0; x < columns; ++x) {
      const std::uint32_t i = y * columns + x;
      if (!cells[i]) continue;
      for (std::uint32_t xx = x > 0 ? x - 1 : 0; xx <= x + 1 && xx < columns; ++xx)
        if (cells[i - columns + xx - x]) join(i, i - columns + xx - x);
    }
  }

  // A lane's cells point into its own strip but for the roots its seam
  // joined and the cells on their paths: those are made to name their set's
  // first cell, and the strip's first cells of sets counted. A cell of
  // another strip read on the way names an ancestor either before or after
  // its lane rewrote it, and both lead to the same first cell.
  std::vector<std::uint32_t> firstOfStrip(static_cast<std::size_t>(lanes) + 1);
  OnLanes(lanes, [&, columns](int lane, int count) {
    const auto [top, bottom] = Strip(rows, lane, count);
    std::uint32_t made = 0;
    for (std::uint32_t i = top * columns; i < bottom * columns; ++i) {
      std::uint32_t r = std::atomic_ref(up0[i]).load(std::memory_order_relaxed);
      made += r == i ? 1 : 0;
      if (r >= top * columns) continue;
      for (std::uint32_t next; (next = std::atomic_ref(up0[r]).load(std::memory_order_relaxed)) != r;)
        r = next;
      std::atomic_ref(up0[i]).store(r, std::memory_order_relaxed);
    }
    firstOfStrip[static_cast<std::size_t>(lane) + 1] = made;
  });
  std::partial_sum(firstOfStrip.begin(), firstOfStrip.end(), firstOfStrip.begin());
  // Patches numbered in the order of their first cells.
  std::vector<Patch>& patches = labels.patches;
  patches.resize(firstOfStrip.back());
  OnLanes(lanes, [&, columns, own0 = patches.data()](int lane, int count) {
    const auto [top, bottom] = Strip(rows, lane, count);
    std::uint32_t id = firstOfStrip[static_cast<std::size_t>(lane)];
    for (std::uint32_t i = top * columns; i < bottom * columns; ++i)
      if (up0[i] == i) own0[id++].first = i;
  });
  // Then each lane gives its strip's cells their patches in row order (a
  // cell's parent, an earlier cell of the strip, already names its patch;
  // one above the strip is a first cell, found among the patches' first
  // cells) and sums them, those of patches that began above it apart. Sums
  // are of field coordinates first, made offsets from each patch's first
  // cell below.
  const auto add = [](Patch& p, std::uint64_t x, std::uint64_t y) {
    ++p.mass;
    p.sumX += x;
    p.sumY += y;
    p.sumSquares += x * x + y * y;
  };
  std::vector<std::vector<std::pair<std::uint32_t, Patch>>> above(static_cast<std::size_t>(lanes));
  OnLanes(lanes, [&, columns, own0 = patches.data()](int lane, int count) {
    const auto [top, bottom] = Strip(rows, lane, count);
    const std::uint32_t start = top * columns;
    const std::uint32_t own = firstOfStrip[static_cast<std::size_t>(lane)];
    const auto find = [own0, own](std::uint32_t r) {
      return static_cast<std::uint32_t>(
          std::lower_bound(own0, own0 + own, r, [](const Patch& p, std::uint32_t c) { return p.first < c; }) -
          own0);
    };
    // A patch that began above the strip reaches into it through its first
    // row, so that row names them all.
    auto& others = above[static_cast<std::size_t>(lane)];
    for (std::uint32_t i = start; i < start + (bottom > top ? columns : 0); ++i) {
      std::uint32_t r = up0[i];
      while (r != kEmpty && r >= start && up0[r] != r)
        r = up0[r];
      if (r < start) others.push_back({find(r), Patch{}});
    }
    std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    others.erase(std::unique(others.begin(), others.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 others.end());
    std::uint32_t next = own;
    std::size_t last = 0;
    std::uint32_t lastRoot = kEmpty;
    std::uint32_t lastId = 0;
    for (std::uint32_t y = top; y < bottom; ++y)
      for (std::uint32_t x = 0; x < columns; ++x) {
        const std::uint32_t i = y * columns + x;
        const std::uint32_t r = up0[i];
        if (r == kEmpty) continue;
        std::uint32_t id;
        if (r == i) {
          id = next++;
        } else if (r >= start) {
          id = up0[r];
        } else {
          id = r == lastRoot ? lastId : find(r);
          lastRoot = r;
          lastId = id;
        }
        up0[i] = id;
        if (id >= own) {
          add(own0[id], x, y);
          continue;
        }
        if (others[last].first != id)
          last = static_cast<std::size_t>(
              std::lower_bound(others.begin(), others.end(), id,
                               [](const auto& a, std::uint32_t b) { return a.first < b; }) -
              others.begin());
        add(others[last].second, x, y);
      }
  });
  for (const auto& others : above)
    for (const auto& [id, part] : others) {
      Patch& p = patches[id];
      p.mass += part.mass;
      p.sumX += part.sumX;
      p.sumY += part.sumY;
      p.sumSquares += part.sumSquares;
    }
  for (Patch& p : patches) {
    const std::uint64_t x0 = p.first % columns;
    const std::uint64_t y0 = p.first / columns;
    p.sumSquares += p.mass * (x0 * x0 + y0 * y0) - 2 * (x0 * p.sumX + y0 * p.sumY);
    p.sumX -= p.mass * x0;
    p.sumY -= p.mass * y0;
  }

  // Patch p's cells lie at their field position plus shift[p] sides in the
  // frame of up[p], up to the root patch.
  std::vector<std::uint32_t>& up = labels.up;
  up.resize(patches.size());
  std::iota(up.begin(), up.end(), 0u);
  std::vector<std::array<std::int32_t, 2>> shift(patches.size(), {0, 0});
  std::vector<std::uint8_t>& wraps = labels.wraps;
  wraps.assign(patches.size(), 0);
  const auto top = [&](std::uint32_t p) {
    std::array<std::int32_t, 2> total{0, 0};
    std::uint32_t r = p;
    while (up[r] != r) {
      total[0] += shift[r][0];
      total[1] += shift[r][1];
      r = up[r];
    }
    // Every patch on the way now hangs from the root directly.
    for (std::array<std::int32_t, 2> left = total; up[p] != p;) {
      const std::uint32_t next = up[p];
      const std::array<std::int32_t, 2> own = shift[p];
      up[p] = r;
      shift[p] = left;
      left = {left[0] - own[0], left[1] - own[1]};
      p = next;
    }
    return std::pair(r, total);
  };
  // b's cells lie at a's frame plus (sx, sy) sides.
  const auto meet = [&](std::uint32_t a, std::uint32_t b, std::int32_t sx, std::int32_t sy) {
    const auto [ra, ua] = top(a);
    const auto [rb, ub] = top(b);
    const std::array<std::int32_t, 2> want{ua[0] + sx - ub[0], ua[1] + sy - ub[1]};
    if (ra == rb) {
      wraps[ra] |= static_cast<std::uint8_t>((want[0] != 0 ? 1 : 0) | (want[1] != 0 ? 2 : 0));
      return;
    }
    // The lower patch stays the root, so a cluster's frame is that of its
    // first cell in row order, wherever the joins come from.
    if (ra < rb) {
      up[rb] = ra;
      shift[rb] = want;
      wraps[ra] |= wraps[rb];
    } else {
      up[ra] = rb;
      shift[ra] = {-want[0], -want[1]};
      wraps[rb] |= wraps[ra];
    }
  };
  if (columns > 0 && rows > 0) {
    for (std::uint32_t y = 0; y < rows; ++y) {
      const std::uint32_t i = y * columns + columns - 1;
      if (!cells[i]) continue;
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        const std::int64_t yy = static_cast<std::int64_t>(y) + dy;
        const std::int32_t sy = yy < 0 ? -1 : yy >= rows ? 1 : 0;
        const auto j = static_cast<std::uint32_t>(yy - sy * static_cast<std::int64_t>(rows)) * columns;
        if (cells[j]) meet(parent[i], parent[j], 1, sy);
      }
    }
    for (std::uint32_t x = 0; x < columns; ++x) {
      const std::uint32_t i = (rows - 1) * columns + x;
      if (!cells[i]) continue;
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        const std::int64_t xx = static_cast<std::int64_t>(x) + dx;
        const std::int32_t sx = xx < 0 ? -1 : xx >= columns ? 1 : 0;
        const auto j = static_cast<std::uint32_t>(xx - sx * static_cast<std::int64_t>(columns));
        if (cells[j]) meet(parent[i], parent[j], sx, 1);
      }
    }
  }

  // Every patch into the first patch of its cluster, which comes before it.
  for (std::uint32_t p = 0; p < patches.size(); ++p) {
    const auto [r, u] = top(p);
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
  return labels;
}

// The largest cluster on the torus, as the fits see it: a summed-area table
// of its cells over the whole field (built in place of the patch labels),
// and per axis where its cells lie.
struct Axis {
  std::int64_t side = 0;
  // Measured the shorter way round the torus: the cluster wraps round it, or
  // holds a cell in every line across it.
  bool periodic = false;
  // Field coordinate of the cluster's lowest cell (0 when periodic) and its
  // extent (the side when periodic).
  std::int64_t origin = 0;
  std::int64_t extent = 0;
  // The centre of mass in field coordinates, in [0, side).
  double centre = 0.0;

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
    const double d = at - centre;
    return d - static_cast<double>(side) * std::round(d / static_cast<double>(side));
  }
};

class Largest {
public:
  // Each strip of rows makes its part of the table as if it were the whole
  // field, and then adds the column totals of the strips above it.
  Largest(Labelling& labels, std::uint32_t which, std::int64_t columns, std::int64_t rows, int lanes)
      : table_(std::move(labels.patchOf)), columns_(columns) {
    const Cluster c = labels.At(which);
    const auto width = static_cast<std::size_t>(columns);
    std::vector<std::vector<std::int64_t>> laneColumns(static_cast<std::size_t>(lanes),
                                                       std::vector<std::int64_t>(width));
    std::vector<std::int64_t> perRow(static_cast<std::size_t>(rows));
    std::uint32_t* const table = table_.data();
    OnLanes(lanes, [&, width, which, table](int lane, int count) {
      const auto [top, bottom] = Strip(static_cast<std::uint32_t>(rows), lane, count);
      std::int64_t* const perColumn = laneColumns[static_cast<std::size_t>(lane)].data();
      for (std::size_t y = top; y < bottom; ++y) {
        std::uint32_t sum = 0;
        std::uint32_t* const line = table + y * width;
        for (std::size_t x = 0; x < width; ++x) {
          const bool in = line[x] != kEmpty && labels.up[line[x]] == which;
          perColumn[x] += in ? 1 : 0;
          sum += in ? 1u : 0u;
          line[x] = sum + (y > top ? table[(y - 1) * width + x] : 0u);
        }
        perRow[y] = sum;
      }
    });
    std::vector<std::int64_t> perColumn(width);
    for (const std::vector<std::int64_t>& part : laneColumns)
      for (std::size_t x = 0; x < width; ++x)
        perColumn[x] += part[x];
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
    x_ = MakeAxis(columns, c.wrapsColumns, static_cast<double>(c.x0) + c.sumX / static_cast<double>(c.mass),
                  perColumn);
    y_ =
        MakeAxis(rows, c.wrapsRows, static_cast<double>(c.y0) + c.sumY / static_cast<double>(c.mass), perRow);
  }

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
  // from the cluster's origin, each box a span of columns by a span of rows.
  std::int64_t Occupied(const std::vector<std::pair<std::int64_t, std::int64_t>>& columns,
                        const std::vector<std::pair<std::int64_t, std::int64_t>>& rows) const {
    // Boxes that cross the field's edge are counted piece by piece; the
    // others, nearly all, straight from the table.
    const auto onField = [](const Axis& a, const std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
      std::vector<std::array<std::int64_t, 4>> field;
      for (const auto& [low, high] : spans) {
        std::int64_t parts[2][2];
        const int n = a.Spans(a.origin + low, high - low + 1, parts);
        field.push_back({parts[0][0], parts[0][1], n == 2 ? parts[1][0] : -1, n == 2 ? parts[1][1] : -1});
      }
      return field;
    };
    const auto xs = onField(x_, columns);
    std::int64_t count = 0;
    for (const auto& y : onField(y_, rows)) {
      if (y[2] >= 0) {
        for (const auto& x : xs)
          count += Sum(x[0], x[1], y[0], y[1]) + Sum(x[0], x[1], y[2], y[3]) +
                               (x[2] >= 0 ? Sum(x[2], x[3], y[0], y[1]) + Sum(x[2], x[3], y[2], y[3]) : 0u) !=
                           0
                       ? 1
                       : 0;
        continue;
      }
      const std::uint32_t* high = &table_[static_cast<std::size_t>(y[1] * columns_)];
      const std::uint32_t* low =
          y[0] > 0 ? &table_[static_cast<std::size_t>((y[0] - 1) * columns_)] : nullptr;
      for (const auto& x : xs) {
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

private:
  static Axis MakeAxis(std::int64_t side, bool wraps, double mean, const std::vector<std::int64_t>& perLine) {
    Axis a;
    a.side = side;
    // A connected cluster that does not wrap covers one arc of the axis;
    // the empty lines round the torus are the rest.
    std::int64_t gap = 0;
    std::int64_t gapEnd = 0;
    for (std::int64_t v = 0, run = 0; v < 2 * side; ++v) {
      run = perLine[static_cast<std::size_t>(v % side)] == 0 ? run + 1 : 0;
      if (run > gap && run <= side) {
        gap = run;
        gapEnd = v;
      }
    }
    a.periodic = wraps || gap == 0;
    if (!a.periodic) {
      a.origin = (gapEnd + 1) % side;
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
    const double turn = std::atan2(sine, cosine) / (2.0 * std::numbers::pi);
    a.centre = (turn < 0.0 ? turn + 1.0 : turn) * static_cast<double>(side);
    if (a.centre >= static_cast<double>(side)) a.centre = 0.0;
    return a;
  }
  std::uint32_t Corner(std::int64_t x, std::int64_t y) const {
    return x < 0 || y < 0 ? 0u : table_[static_cast<std::size_t>(y * columns_ + x)];
  }
  std::uint32_t Sum(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
    return Corner(x1, y1) - Corner(x0 - 1, y1) - Corner(x1, y0 - 1) + Corner(x0 - 1, y0 - 1);
  }

  std::vector<std::uint32_t> table_;
  std::int64_t columns_;
  Axis x_;
  Axis y_;
};

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// A least-squares line; the standard error of its slope from the scatter
// about it, NaN with fewer than three points.
struct Line {
  double slope = kNotComputed;
  double standardError = kNotComputed;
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
  if (xs.size() < 3) return line;
  double residuals = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double e = ys[i] - meanY - line.slope * (xs[i] - meanX);
    residuals += e * e;
  }
  line.standardError = std::sqrt(residuals / (n - 2.0) / sxx);
  return line;
}

// The ladders the fits pick their points from, the same for every cluster:
// floor(first 2^(j/4)) for j = 0, 1, 2, ..., repeats dropped.
std::vector<std::int64_t> Ladder(double first, double last) {
  std::vector<std::int64_t> steps;
  for (int j = 0;; ++j) {
    const double v = std::floor(first * std::pow(2.0, 0.25 * j));
    if (v > last) return steps;
    const auto step = static_cast<std::int64_t>(v);
    if (steps.empty() || step > steps.back()) steps.push_back(step);
  }
}

// A dimension over a family of fit ranges: the middle range's slope, and
// half the spread of all the ranges that have enough points.
struct Fit {
  double slope = kNotComputed;
  double systematic = kNotComputed;
  double low = kNotComputed;
  double high = kNotComputed;
  double points = kNotComputed;
};

// points: (scale, count) on a ladder; ranges: [low, high] of scale for each
// member of the family. sign turns a falling count into a dimension.
Fit FitFamily(const std::vector<std::pair<double, double>>& points,
              const std::vector<std::pair<double, double>>& ranges, double sign) {
  Fit fit;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    std::vector<double> xs;
    std::vector<double> ys;
    double first = 0.0;
    double last = 0.0;
    for (const auto& [scale, count] : points)
      if (scale >= ranges[k].first && scale <= ranges[k].second) {
        if (xs.empty()) first = scale;
        last = scale;
        xs.push_back(std::log(scale));
        ys.push_back(std::log(count));
      }
    if (xs.size() < kFewestPoints || last < kSmallestRangeRatio * first) {
      // Without the middle range there is no figure to give an error to.
      if (k == 0) return {};
      continue;
    }
    const double slope = sign * FitLine(xs, ys).slope;
    lowest = std::min(lowest, slope);
    highest = std::max(highest, slope);
    if (k == 0) {
      fit.slope = slope;
      fit.low = first;
      fit.high = last;
      fit.points = static_cast<double>(xs.size());
    }
  }
  fit.systematic = (highest - lowest) / 2.0;
  return fit;
}

// The family: the middle range first, then each end moved to its other
// two choices with the other end at its middle one.
std::vector<std::pair<double, double>> Ranges(const std::array<double, 3>& lows,
                                              const std::array<double, 3>& highs, double highScale,
                                              bool highDivides) {
  const auto high = [&](std::size_t j) { return highDivides ? highScale / highs[j] : highScale * highs[j]; };
  return {{lows[1], high(1)}, {lows[0], high(1)}, {lows[2], high(1)}, {lows[1], high(0)}, {lows[1], high(2)}};
}

// The sandbox: M(r), the cluster's cells within the square of side 2r
// around a centre (r a half-integer, the square whole cells), averaged over
// the centres, against r.
struct SandboxFit {
  Fit fit;
  double centres = kNotComputed;
};

SandboxFit Sandbox(const Largest& cluster, double scale, int lanes) {
  const Axis& ax = cluster.X();
  const Axis& ay = cluster.Y();
  // Windows stay shorter than the field so that none meets itself.
  const std::int64_t widest = std::min(ax.side, ay.side);
  const double reach = kCentresPerRg * scale;
  const auto half = static_cast<std::int64_t>(std::floor(reach)) + 1;
  struct Candidate {
    std::int64_t x;
    std::int64_t y;
    double distance;
  };
  std::vector<Candidate> candidates;
  const auto gather = [&](std::int64_t h, double limit) {
    const auto cx = static_cast<std::int64_t>(std::floor(ax.centre));
    const auto cy = static_cast<std::int64_t>(std::floor(ay.centre));
    const std::int64_t spanX = std::min(2 * h + 2, ax.side);
    const std::int64_t spanY = std::min(2 * h + 2, ay.side);

    for (std::int64_t j = 0; j < spanY; ++j)
      for (std::int64_t i = 0; i < spanX; ++i) {
        const std::int64_t x = (((cx - h + i) % ax.side) + ax.side) % ax.side;
        const std::int64_t y = (((cy - h + j) % ay.side) + ay.side) % ay.side;
        if (!cluster.At(x, y)) continue;
        const double dx = ax.Offset(static_cast<double>(x));
        const double dy = ay.Offset(static_cast<double>(y));
        const double d = dx * dx + dy * dy;
        if (d <= limit) candidates.push_back({x, y, d});
      }
  };
  gather(half, reach * reach);
  // A hollow cluster may have no cell near its centre of mass: then the
  // cells nearest it serve.
  if (candidates.empty()) {
    gather(std::max(ax.side, ay.side), std::numeric_limits<double>::infinity());
    const double nearest =
        std::min_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
          return a.distance < b.distance;
        })->distance;
    std::erase_if(candidates, [&](const Candidate& c) { return c.distance > nearest; });
  }
  if (candidates.size() > kMostCentres) {
    // The nearest, and every cell as near as the last of them: a rule that
    // does not depend on the order the cells were found in.
    std::nth_element(candidates.begin(), candidates.begin() + kMostCentres - 1, candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    const double limit = candidates[kMostCentres - 1].distance;
    std::erase_if(candidates, [&](const Candidate& c) { return c.distance > limit; });
  }

  SandboxFit result;
  result.centres = static_cast<double>(candidates.size());
  const double widestRadius = static_cast<double>(widest) / 2.0;
  std::vector<std::int64_t> steps = Ladder(kSandboxLowest.front(), widestRadius);
  std::erase_if(steps, [&](std::int64_t step) { return static_cast<double>(step) + 0.5 > widestRadius; });
  // Each radius on one lane, its centres in their order.
  std::vector<std::pair<double, double>> points(steps.size());
  Share(steps.size(), lanes, [&](std::size_t j) {
    const std::int64_t k = steps[j];
    double sum = 0.0;
    for (const Candidate& c : candidates)
      sum += cluster.Cells(c.x - k, c.y - k, 2 * k + 1, 2 * k + 1);
    points[j] = {static_cast<double>(k) + 0.5, sum / static_cast<double>(candidates.size())};
  });
  result.fit = FitFamily(points, Ranges(kSandboxLowest, kSandboxHighestPerRg, scale, false), 1.0);
  return result;
}

// Box counting: the cluster's bounding square (its longer extent L, the
// shorter one centred in it) cut into K x K boxes of side L / K, and the same
// grid shifted by half a box along either axis or both; N(K) the fewest
// boxes holding a cell's centre over the four grids. The unshifted grid tiles
// the cluster exactly, so no box lies part empty over its edge. A centre on a
// box's edge belongs to both boxes it touches, so that a mirror image or a
// quarter turn meets the same four grids.
struct BoxFit {
  Fit fit;
  double longer = 0.0;
};

BoxFit BoxCount(const Largest& cluster, int lanes) {
  const Axis& ax = cluster.X();
  const Axis& ay = cluster.Y();
  const std::int64_t longer = std::max(ax.extent, ay.extent);
  // Positions in units of 1 / 2GK cells from the square's edge, G the
  // shifts per axis: cell v of an axis of extent e at (2v + 1 + L - e) G K,
  // the edges of box j at 2 (G j + shift) L; whole numbers, so that ties are
  // exact.
  const auto boxes = [longer](std::int64_t extent, std::int64_t k, std::int64_t shift, bool upper) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    const std::int64_t unit = kGridShifts * k;
    const std::int64_t margin = (longer - extent) * unit;
    // The first index v with (2v + 1) G K at or past p, or past p.
    const auto from = [&](std::int64_t p) {
      return upper ? FloorDivide(p - unit, 2 * unit) + 1 : -FloorDivide(unit - p, 2 * unit);
    };
    for (std::int64_t j = -1; j <= k; ++j) {
      const std::int64_t low =
          std::max<std::int64_t>(0, from(2 * (kGridShifts * j + shift) * longer - margin));
      const std::int64_t high =
          std::min(extent, from(2 * (kGridShifts * (j + 1) + shift) * longer - margin)) - 1;
      if (low <= high) spans.emplace_back(low, high);
    }
    return spans;
  };
  const std::vector<std::int64_t> sizes =
      Ladder(kBoxesAlongSide.front(), static_cast<double>(longer) / kBoxSmallest.front());
  std::vector<std::pair<double, double>> points(sizes.size());
  Share(sizes.size(), lanes, [&](std::size_t j) {
    const std::int64_t k = sizes[j];
    // Each axis' spans for every shift and tie rule, those that tie no
    // centre given once.
    const auto choices = [&](std::int64_t extent) {
      std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> all;
      for (std::int64_t shift = 0; shift < kGridShifts; ++shift)
        for (const bool upper : {false, true}) {
          auto spans = boxes(extent, k, shift, upper);
          if (std::find(all.begin(), all.end(), spans) == all.end()) all.push_back(std::move(spans));
        }
      return all;
    };
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    const auto columnChoices = choices(ax.extent);
    for (const auto& rows : choices(ay.extent))
      for (const auto& columns : columnChoices)
        fewest = std::min(fewest, cluster.Occupied(columns, rows));
    points[j] = {static_cast<double>(k), static_cast<double>(fewest)};
  });
  BoxFit result;
  result.longer = static_cast<double>(longer);
  result.fit = FitFamily(points, Ranges(kBoxesAlongSide, kBoxSmallest, result.longer, true), 1.0);
  return result;
}

Measure Computed(const char* name, double value, int decimals) { return {name, value, decimals, {}}; }

// A dimension that is there but outside what a connected set in the plane
// can have says so: outside [1, 2] at the four decimals shown, so that the
// rounding of an exact 2 raises no flag.
std::string Flag(double dimension) {
  if (dimension >= 2.00005) return kAbove;
  if (dimension < 0.99995) return kBelow;
  return {};
}

// The fit's measures under prefix: the figure carries the reason, the
// details are missing with it.
void AddFit(std::vector<Measure>& m, const std::string& prefix, const Fit& fit, int rangeDecimals,
            bool details, const char* reason) {
  const bool missing = std::isnan(fit.slope);
  m.push_back({prefix, fit.slope, 4, missing ? reason : Flag(fit.slope)});
  m.push_back({prefix + "_sys", fit.systematic, 4, {}});
  if (!details) return;
  m.push_back({prefix + (rangeDecimals == 1 ? "_rmin" : "_smin"), fit.low, rangeDecimals, {}});
  m.push_back({prefix + (rangeDecimals == 1 ? "_rmax" : "_smax"), fit.high, rangeDecimals, {}});
  m.push_back({prefix + "_points", fit.points, 0, {}});
}

// The field's own measures, or under prefix only the main ones.
std::vector<Measure> Measures(const FieldMask& field, FieldAnalysis* shapes, const std::string& prefix,
                              int threads) {
  const int lanes = LanesFor(threads, field.rows, field.cells.size());
  Labelling labels = Label(field, lanes);
  const bool details = prefix.empty();
  std::int64_t cells = 0;
  std::int64_t clusters = 0;
  // The first patch of the largest cluster, the first in row order of those
  // that tie.
  std::uint32_t largest = kEmpty;
  // The list of clusters allocated once: on a sparse field it is as large
  // as the labels.
  std::size_t firsts = 0;
  for (std::uint32_t i = 0; i < labels.up.size(); ++i)
    firsts += labels.up[i] == i ? 1 : 0;
  if (shapes) shapes->clusters.reserve(firsts);
  for (std::uint32_t i = 0; i < labels.patches.size(); ++i) {
    if (labels.up[i] != i) continue;
    const Cluster c = labels.At(i);
    ++clusters;
    cells += c.mass;
    if (largest == kEmpty || c.mass > labels.patches[largest].mass) largest = i;
    if (shapes) shapes->clusters.push_back({c.mass, c.RadiusOfGyration()});
  }
  std::vector<Measure> m;
  const std::string p = prefix;
  const double count = static_cast<double>(clusters);
  m.push_back({p + "clusters", count, 0, {}});
  m.push_back(
      {p + "largest", largest == kEmpty ? 0.0 : static_cast<double>(labels.patches[largest].mass), 0, {}});
  if (details) {
    m.push_back(largest == kEmpty ? Measure{"mean_cluster_size", kNotComputed, 2, kNoClusters}
                                  : Computed("mean_cluster_size", static_cast<double>(cells) / count, 2));
    m.push_back(Computed("wraps", largest != kEmpty && labels.At(largest).Wraps() ? 1.0 : 0.0, 0));
  }
  if (largest == kEmpty) {
    m.push_back({p + "largest_rg", kNotComputed, 2, kNoClusters});
    AddFit(m, p + "mass_dimension", {}, 1, details, kNoClusters);
    if (details) m.push_back({"mass_dimension_centres", kNotComputed, 0, {}});
    AddFit(m, p + "box_dimension", {}, 2, details, kNoClusters);
    return m;
  }
  const Cluster c = labels.At(largest);
  const double rg = c.RadiusOfGyration();
  m.push_back(c.Wraps() ? Measure{p + "largest_rg", kNotComputed, 2, kWrapsRound}
                        : Computed((p + "largest_rg").c_str(), rg, 2));
  const Largest cluster(labels, largest, field.columns, field.rows, lanes);
  labels = {};
  double scale = rg;
  if (c.wrapsColumns || c.wrapsRows)
    scale = kWrappedScalePerSide * static_cast<double>(c.wrapsColumns && c.wrapsRows
                                                           ? std::min(field.columns, field.rows)
                                                       : c.wrapsColumns ? field.columns
                                                                        : field.rows);
  const SandboxFit sandbox = Sandbox(cluster, scale, lanes);
  AddFit(m, p + "mass_dimension", sandbox.fit, 1, details, kNoRange);
  if (details) m.push_back({"mass_dimension_centres", sandbox.centres, 0, {}});
  BoxFit box = BoxCount(cluster, lanes);
  // Reported as box sides, in cells.
  if (!std::isnan(box.fit.slope)) {
    const double fewest = box.fit.low;
    box.fit.low = box.longer / box.fit.high;
    box.fit.high = box.longer / fewest;
  }
  AddFit(m, p + "box_dimension", box.fit, 2, details, kNoRange);
  return m;
}

const char* const kNullPrefixes[] = {"scatter_", "disc_"};

} // namespace

const std::vector<std::string>& MeasureNames(bool nullModel) {
  const auto names = [](bool null) {
    std::vector<std::string> all;
    for (const Measure& m : AnalyseField(FieldMask{1, 1, {0}}, {.nullModel = null}).measures)
      all.push_back(m.name);
    return all;
  };
  static const std::vector<std::string> own = names(false);
  static const std::vector<std::string> all = names(true);
  return nullModel ? all : own;
}

bool MeasureHasReason(const std::string& name) {
  if (name == EnsembleMeasureNames().front()) return true;
  for (const char* prefix : {"", "scatter_", "disc_"})
    for (const char* head : {"mean_cluster_size", "largest_rg", "mass_dimension", "box_dimension"})
      if (name == std::string(prefix) + head) return true;
  return false;
}

FieldMask ScatteredField(std::int32_t columns, std::int32_t rows, std::int64_t count, std::uint64_t seed) {
  const std::uint64_t cells = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
  count = std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(cells));
  // More than half the field: the empty cells are drawn instead, so that a
  // draw is taken at least half the time.
  const bool drawEmpty = static_cast<std::uint64_t>(count) * 2 > cells;
  const std::uint8_t drawn = drawEmpty ? 0 : 1;
  FieldMask field{columns, rows, std::vector<std::uint8_t>(cells, drawEmpty ? 1 : 0)};
  std::mt19937_64 random(seed);
  for (std::uint64_t left = drawEmpty ? cells - static_cast<std::uint64_t>(count)
                                      : static_cast<std::uint64_t>(count);
       left > 0;) {
    std::uint8_t& cell = field.cells[random() % cells];
    if (cell == drawn) continue;
    cell = drawn;
    --left;
  }
  return field;
}

FieldMask DiscField(std::int32_t columns, std::int32_t rows, std::int64_t count) {
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  const auto n =
      static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(cells)));
  FieldMask field{columns, rows, std::vector<std::uint8_t>(cells)};
  // Squared distances of cell centres from the field's centre, in quarter
  // cells squared: whole numbers, so that ties are exact and go to the
  // earlier cell in row order.
  std::vector<std::uint32_t> order(cells);
  std::iota(order.begin(), order.end(), 0u);
  const auto distance = [&](std::uint32_t i) {
    const std::int64_t dx =
        2 * static_cast<std::int64_t>(i % static_cast<std::uint32_t>(columns)) + 1 - columns;
    const std::int64_t dy = 2 * static_cast<std::int64_t>(i / static_cast<std::uint32_t>(columns)) + 1 - rows;
    return dx * dx + dy * dy;
  };
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n == 0 ? 0 : n - 1),
                   order.end(), [&](std::uint32_t a, std::uint32_t b) {
                     return std::pair(distance(a), a) < std::pair(distance(b), b);
                   });
  for (std::size_t i = 0; i < n; ++i)
    field.cells[order[i]] = 1;
  return field;
}

FieldAnalysis AnalyseField(const FieldMask& field, const AnalysisOptions& options) {
  FieldAnalysis analysis;
  analysis.measures = Measures(field, &analysis, "", options.threads);
  if (!options.nullModel) return analysis;
  std::int64_t count = 0;
  for (const ClusterShape& c : analysis.clusters)
    count += c.mass;
  // Each field its own draws, and the same ones every time it is analysed:
  // the seed is the 64-bit FNV-1a hash of the mask's bytes.
  std::uint64_t seed = 14695981039346656037ull;
  for (const std::uint8_t cell : field.cells)
    seed = (seed ^ cell) * 1099511628211ull;
  for (const char* prefix : kNullPrefixes) {
    const FieldMask null = std::string(prefix) == "disc_"
                               ? DiscField(field.columns, field.rows, count)
                               : ScatteredField(field.columns, field.rows, count, seed);
    for (Measure& m : Measures(null, nullptr, prefix, options.threads))
      analysis.measures.push_back(std::move(m));
  }
  return analysis;
}

const std::vector<std::string>& EnsembleMeasureNames() {
  static const std::vector<std::string> names{"ensemble_dimension",     "ensemble_dimension_se",
                                              "ensemble_dimension_sys", "ensemble_mass_min",
                                              "ensemble_mass_max",      "ensemble_clusters"};
  return names;
}

std::vector<Measure> EnsembleMeasures(const std::vector<ClusterShape>& clusters) {
  EnsembleFit fit;
  for (const ClusterShape& cluster : clusters)
    fit.Add(cluster);
  return fit.Measures();
}

void EnsembleFit::Sums::Add(double x, double y, std::int64_t mass) {
  if (count == 0) {
    smallestX = largestX = x;
    lightest = heaviest = mass;
  }
  ++count;
  // Co-moments by Welford's update: no second pass over the clusters.
  const double dx = x - meanX;
  const double dy = y - meanY;
  meanX += dx / static_cast<double>(count);
  meanY += dy / static_cast<double>(count);
  xx += dx * (x - meanX);
  xy += dx * (y - meanY);
  yy += dy * (y - meanY);
  smallestX = std::min(smallestX, x);
  largestX = std::max(largestX, x);
  lightest = std::min(lightest, mass);
  heaviest = std::max(heaviest, mass);
}

void EnsembleFit::Add(const ClusterShape& cluster) {
  if (!(cluster.radiusOfGyration > 0.0)) return;
  const double x = std::log(cluster.radiusOfGyration);
  const double y = std::log(static_cast<double>(cluster.mass));
  for (std::size_t i = 0; i < kEnsembleCuts.size(); ++i)
    if (cluster.mass >= kEnsembleCuts[i]) cuts_[i].Add(x, y, cluster.mass);
}

std::vector<Measure> EnsembleFit::Measures() const {
  const int decimals[] = {4, 4, 4, 0, 0, 0};
  const auto reasonOf = [](const Sums& sums) -> const char* {
    if (sums.count < 3) return kTooFew;
    if (sums.largestX - sums.smallestX < std::log(kSmallestRangeRatio)) return kNoSpread;
    return nullptr;
  };
  const auto slopeOf = [](const Sums& sums) { return sums.xy / sums.xx; };
  const Sums& all = cuts_[0];
  std::vector<Measure> measures;
  if (const char* reason = reasonOf(all)) {
    for (std::size_t i = 0; i < EnsembleMeasureNames().size(); ++i)
      measures.push_back({EnsembleMeasureNames()[i], kNotComputed, decimals[i], i == 0 ? reason : ""});
    return measures;
  }
  // Clusters of one run grew apart and of different runs independently, so
  // the scatter about the line is a fair measure of the slope's error.
  const double slope = slopeOf(all);
  const double residuals = std::max(all.yy - slope * all.xy, 0.0);
  const double standardError = std::sqrt(residuals / (static_cast<double>(all.count) - 2.0) / all.xx);
  // The light clusters are the furthest from scaling: the slope's spread as
  // the lower cut doubles is its systematic error.
  double lowest = slope;
  double highest = slope;
  for (std::size_t i = 1; i < cuts_.size(); ++i) {
    if (reasonOf(cuts_[i])) continue;
    lowest = std::min(lowest, slopeOf(cuts_[i]));
    highest = std::max(highest, slopeOf(cuts_[i]));
  }
  const double values[] = {slope,
                           standardError,
                           (highest - lowest) / 2.0,
                           static_cast<double>(all.lightest),
                           static_cast<double>(all.heaviest),
                           static_cast<double>(all.count)};
  for (std::size_t i = 0; i < EnsembleMeasureNames().size(); ++i)
    measures.push_back({EnsembleMeasureNames()[i], values[i], decimals[i], i == 0 ? Flag(slope) : ""});
  return measures;
}

const char* AnalysisHelpText() {
  return "Measures of the aggregate (docs/analysis.md gives every rule). A figure\n"
         "that cannot be made is n/a, and NAME_reason says why; a dimension outside\n"
         "[1, 2] is given, and its reason says it is not meaningful. Clusters are\n"
         "8-connected sets of aggregated cells on the torus.\n"
         "  clusters, largest      the clusters; cells of the largest\n"
         "  mean_cluster_size      aggregated cells per cluster\n"
         "  wraps                  1 when the largest cluster wraps all the way\n"
         "                         round the torus; it then has no finite radius\n"
         "  largest_rg             radius of gyration of the largest cluster, cells\n"
         "  mass_dimension         sandbox dimension of the largest cluster: slope\n"
         "                         of log M(r) on log r, M(r) its cells within the\n"
         "                         square of side 2r, averaged over centres on its\n"
         "                         cells within Rg/2 of its centre of mass\n"
         "  mass_dimension_rmin, _rmax, _points, _centres   its range and centres\n"
         "  box_dimension          slope of log N(s) on log 1/s, N(s) the fewest\n"
         "                         boxes of s x s cells holding a cell of the\n"
         "                         largest cluster over four grids\n"
         "  box_dimension_smin, _smax, _points    its box sides and sizes\n"
         "  NAME_sys               systematic error: half the spread of the figure\n"
         "                         over a family of fit ranges\n"
         "  Either fit needs 4 points over a factor of 3, else: no-scaling-range.\n"
         "With --null-model, the same for as many cells at random on the field\n"
         "(scatter_) and in one disc (disc_):\n"
         "  scatter_clusters, _largest, _largest_rg, _mass_dimension, _box_dimension\n"
         "  disc_clusters, disc_largest, ...   and each dimension's _sys\n"
         "Over all runs of one setting:\n"
         "  ensemble_dimension     slope of log mass on log radius of gyration over\n"
         "                         every cluster of 10 cells or more that does not\n"
         "                         wrap round; their radii must span a factor of 3\n"
         "  ensemble_dimension_se  its standard error, from the scatter about the\n"
         "                         line of independent clusters\n"
         "  ensemble_dimension_sys half the spread of the slopes over clusters of\n"
         "                         at least 10, 20 and 40 cells\n"
         "  ensemble_mass_min, _max, ensemble_clusters   the clusters fitted\n"
         "The statistical error of a run's figure is the spread over runs: the se\n"
         "line of a combination gives it for the mean.\n";
}
