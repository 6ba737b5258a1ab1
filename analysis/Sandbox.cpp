#include "analysis/Sandbox.h"

#include "analysis/Lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace analysis {
namespace {

// The rules of the fit, as docs/analysis.md writes them down.
// Sandbox centres: the cluster's cells within this many radii of gyration of
// its centre of mass, at most about kMostCentres of the nearest. Windows round
// cells further out reach past the cluster's rim, where the count flattens.
constexpr double kCentresPerRg = 0.5;
// Thousands of centres already average M(r) well; more only cost time.
constexpr std::size_t kMostCentres = 4096;
// The family of fit ranges: each end at one of three choices, the middle
// ones giving the figure; the spread over the family its systematic error.
// Below 2.5 cells the lattice shapes the count. Up to 0.4 radii of gyration
// the window round a centre 0.5 out stays inside a filled disc (0.5 + 0.4
// sqrt 2 = 1.07 of the 1.41 radii of gyration of its rim).
constexpr std::array<double, 3> kSandboxLowest = {1.5, 2.5, 3.5};
constexpr std::array<double, 3> kSandboxHighestPerRg = {0.3, 0.4, 0.5};

struct Centre {
  std::int64_t x;
  std::int64_t y;
  double distance;
};

bool Nearer(const Centre& a, const Centre& b) { return a.distance < b.distance; }

// The cluster's cells within h cells of its centre of mass along either
// axis and within limit of it (squared).
void Gather(const Largest& cluster, std::int64_t h, double limit, std::vector<Centre>& centres) {
  const Axis& ax = cluster.X();
  const Axis& ay = cluster.Y();
  // Along an axis without a centre every line is as near as another.
  const auto from = [h](const Axis& a) {
    return a.centred ? static_cast<std::int64_t>(std::floor(a.centre)) - h : 0;
  };
  const auto span = [h](const Axis& a) { return a.centred ? std::min(2 * h + 2, a.side) : a.side; };
  const std::int64_t x0 = from(ax);
  const std::int64_t y0 = from(ay);
  const std::int64_t spanX = span(ax);
  const std::int64_t spanY = span(ay);
  for (std::int64_t j = 0; j < spanY; ++j)
    for (std::int64_t i = 0; i < spanX; ++i) {
      const std::int64_t x = (((x0 + i) % ax.side) + ax.side) % ax.side;
      const std::int64_t y = (((y0 + j) % ay.side) + ay.side) % ay.side;
      if (!cluster.At(x, y)) continue;
      const double dx = ax.Offset(static_cast<double>(x));
      const double dy = ay.Offset(static_cast<double>(y));
      const double d = dx * dx + dy * dy;
      if (d <= limit) centres.push_back({x, y, d});
    }
}

std::vector<Centre> Centres(const Largest& cluster, double scale) {
  const double reach = kCentresPerRg * scale;
  const auto half = static_cast<std::int64_t>(std::floor(reach)) + 1;
  std::vector<Centre> centres;
  Gather(cluster, half, reach * reach, centres);
  // A hollow cluster may have no cell near its centre of mass: then the
  // cells nearest it serve.
  if (centres.empty()) {
    cluster.ForEachCell([&](std::int64_t x, std::int64_t y) {
      const double dx = cluster.X().Offset(static_cast<double>(x));
      const double dy = cluster.Y().Offset(static_cast<double>(y));
      centres.push_back({x, y, dx * dx + dy * dy});
    });
    const double nearest = std::min_element(centres.begin(), centres.end(), Nearer)->distance;
    std::erase_if(centres, [&](const Centre& c) { return c.distance > nearest; });
  }
  if (centres.size() > kMostCentres) {
    // The nearest, and every cell as near as the last of them: a rule that
    // does not depend on the order the cells were found in.
    std::nth_element(centres.begin(), centres.begin() + kMostCentres - 1, centres.end(), Nearer);
    const double limit = centres[kMostCentres - 1].distance;
    std::erase_if(centres, [&](const Centre& c) { return c.distance > limit; });
  }
  return centres;
}

// The windows' half sides less a half: none reaches half the shorter side,
// so that no window meets itself round the torus, and none is counted
// beyond the widest fit range.
std::vector<std::int64_t> Steps(const Largest& cluster, double scale) {
  const double widestRadius = static_cast<double>(std::min(cluster.X().side, cluster.Y().side)) / 2.0;
  const double widestFitted = kSandboxHighestPerRg.back() * scale;
  std::vector<std::int64_t> steps = Ladder(kSandboxLowest.front(), widestRadius);
  std::erase_if(steps, [&](std::int64_t step) {
    const double radius = static_cast<double>(step) + 0.5;
    return radius > widestRadius || radius > widestFitted;
  });
  return steps;
}

// Per radius, count(centre, window) summed over the centres in their order,
// each radius on one lane, divided by the centres; fitted as the sandbox is.
template <typename Count>
Fit WindowFit(const Largest& cluster, double scale, int lanes, std::size_t centres, const Count& count) {
  const std::vector<std::int64_t> steps = Steps(cluster, scale);
  std::vector<std::pair<double, double>> points(steps.size());
  Share(steps.size(), lanes, [&](std::size_t j) {
    const std::int64_t k = steps[j];
    points[j] = {static_cast<double>(k) + 0.5, count(k) / static_cast<double>(centres)};
  });
  return FitFamily(points, Ranges(kSandboxLowest, kSandboxHighestPerRg, scale, false), 1.0);
}

} // namespace

SandboxFit Sandbox(const Largest& cluster, double scale, int lanes) {
  const std::vector<Centre> centres = Centres(cluster, scale);
  SandboxFit result;
  result.centres = static_cast<double>(centres.size());
  result.fit = WindowFit(cluster, scale, lanes, centres.size(), [&](std::int64_t k) {
    double sum = 0.0;
    for (const Centre& c : centres)
      sum += cluster.Cells(c.x - k, c.y - k, 2 * k + 1, 2 * k + 1);
    return sum;
  });
  return result;
}

Fit Correlation(const Largest& cluster, double scale, int lanes) {
  // Every cell a centre: C(r), the other cells within the window of every
  // cell, per cell. The counts are whole numbers, summed exactly.
  const auto cells = static_cast<std::uint64_t>(cluster.Mass());
  return WindowFit(cluster, scale, lanes, cells,
                   [&](std::int64_t k) { return static_cast<double>(cluster.WindowsRoundCells(k) - cells); });
}

} // namespace analysis
