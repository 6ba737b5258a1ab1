#pragma once

// The fits of a dimension: lines on logarithmic axes over a family of
// ranges, the points taken from ladders of scales.
#include "analysis/Reasons.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace analysis {

// Both fits need their range to span a factor of three with four points in
// it; below that a slope says more about where the ends fall than about the
// shape.
inline constexpr double kSmallestRangeRatio = 3.0;
inline constexpr std::size_t kFewestPoints = 4;

// The ladders the fits pick their points from, the same for every cluster:
// floor(first 2^(j/4)) for j = 0, 1, 2, ..., repeats dropped.
std::vector<std::int64_t> Ladder(double first, double last);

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
              const std::vector<std::pair<double, double>>& ranges, double sign);

// The family: the middle range first, then each end moved to its other
// two choices with the other end at its middle one.
std::vector<std::pair<double, double>> Ranges(const std::array<double, 3>& lows,
                                              const std::array<double, 3>& highs, double highScale,
                                              bool highDivides);

} // namespace analysis
