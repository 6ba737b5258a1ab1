/*
 * Turns counts at a ladder of scales into a dimension, by fitting lines to log count against log
 * scale. Ladder gives whole-number scales and Ranges the intervals to fit over; FitFamily fits
 * each interval and takes its figure from the first, so the order Ranges returns matters. The
 * functions share no state.
 */
#include "analysis/Fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace analysis {
namespace {

// The slope of the least-squares line through the points.
double Slope(const std::vector<double>& xs, const std::vector<double>& ys) {
  const double n = static_cast<double>(xs.size());
  const double meanX = std::accumulate(xs.begin(), xs.end(), 0.0) / n;
  const double meanY = std::accumulate(ys.begin(), ys.end(), 0.0) / n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxx += (xs[i] - meanX) * (xs[i] - meanX);
    sxy += (xs[i] - meanX) * (ys[i] - meanY);
  }
  // Not zero for FitFamily's positive scales, as its ratio test rules out a range of one repeated
  // scale.
  return sxy / sxx;
}

} // namespace

std::vector<std::int64_t> Ladder(double first, double last) {
  std::vector<std::int64_t> steps;
  for (int j = 0;; ++j) {
    const double v = std::floor(first * std::pow(2.0, 0.25 * j));
    if (v > last) return steps;
    const auto step = static_cast<std::int64_t>(v);
    // Small steps floor to repeats: from 1 to 4 the values 1, 1, 1, 1, 2, 2, 2, 3, 4, 4 leave 1,
    // 2, 3, 4.
    if (steps.empty() || step > steps.back()) steps.push_back(step);
  }
}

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
    // first and last are the scales met, not the range's ends, so points must come in ascending
    // scale.
    if (xs.size() < kFewestPoints || last < kSmallestRangeRatio * first) {
      // Without the middle range there is no figure to give an error to.
      if (k == 0) return {};
      continue;
    }
    const double slope = sign * Slope(xs, ys);
    lowest = std::min(lowest, slope);
    highest = std::max(highest, slope);
    if (k == 0) {
      fit.slope = slope;
      fit.low = first;
      fit.high = last;
      fit.points = static_cast<double>(xs.size());
    }
  }
  // Zero when only the middle range had enough points.
  fit.systematic = (highest - lowest) / 2.0;
  return fit;
}

std::vector<std::pair<double, double>> Ranges(const std::array<double, 3>& lows,
                                              const std::array<double, 3>& highs, double highScale,
                                              bool highDivides) {
  // With highScale 80 and highs 2, 4, 8, dividing gives ends 40, 20, 10.
  const auto high = [&](std::size_t j) { return highDivides ? highScale / highs[j] : highScale * highs[j]; };
  return {{lows[1], high(1)}, {lows[0], high(1)}, {lows[2], high(1)}, {lows[1], high(0)}, {lows[1], high(2)}};
}

} // namespace analysis
