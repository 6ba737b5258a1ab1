#pragma once

// What every fit of the analysis says for a missing or a doubtful figure.
#include <limits>
#include <string>

namespace analysis {

inline constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();

inline constexpr const char* kNoClusters = "no-clusters";
inline constexpr const char* kNoRange = "no-scaling-range";
inline constexpr const char* kWrapsRound = "wraps-round";
inline constexpr const char* kAbove = "not-meaningful-above-2";
inline constexpr const char* kBelow = "not-meaningful-below-1";
inline constexpr const char* kTooFew = "too-few-clusters";
inline constexpr const char* kNoSpread = "no-spread-in-size";
inline constexpr const char* kSingleCut = "single-cut";
inline constexpr const char* kDust = "dust";
inline constexpr const char* kOutsideReference = "mass-outside-reference";

// A dimension that is there but outside what a connected set in the plane
// can have says so: outside [1, 2] at the four decimals shown, so that the
// rounding of an exact 2 raises no flag.
inline std::string Flag(double dimension) {
  if (dimension >= 2.00005) return kAbove;
  if (dimension < 0.99995) return kBelow;
  return {};
}

} // namespace analysis
