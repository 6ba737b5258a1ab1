#pragma once

// Finite size: each dimension of the combinations that differ only in the
// side L of their field, extrapolated in 1/L to an infinite field.
#include "analysis/Measure.h"
#include "sweep/Summary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A figure at one size: y, with its standard error se, at x.
struct WeightedPoint {
  double x = 0.0;
  double y = 0.0;
  double se = 0.0;
};

// The straight line y = intercept + slope x that least squares weighted by
// 1/se² puts through the points; the standard errors are those the points'
// own errors give, and chi2 is chi² per degree of freedom (NaN for two
// points), near 1 where the line describes them within their errors.
struct LineFit {
  double intercept = 0.0;
  double interceptSe = 0.0;
  double slope = 0.0;
  double slopeSe = 0.0;
  double chi2 = 0.0;
};

// At least two points of different x, every se finite and above 0.
LineFit FitWeightedLine(const std::vector<WeightedPoint>& points);

// What an extrapolation's figures are named after: NAME_limit for the
// dimension NAME.
inline constexpr const char* kLimitSuffix = "_limit";

// A line through two points has no error of its own to show.
inline constexpr std::size_t kFewestSizes = 3;

// Why an extrapolation is missing: fewer than kFewestSizes sizes in the
// sweep; fewer of them with a mean of the dimension; fewer of them with a
// standard error of that mean above 0 (a size of one run has none).
extern const char* const kTooFewSizes;
extern const char* const kTooFewSizesMeasured;
extern const char* const kTooFewSizesWithError;

// The combinations of one group, added one at a time, each with its field's
// side: the runs' dimensions by their means and standard errors, the
// ensemble's dimensions (analysis' IsDimension) by their figure and its
// NAME_se where it has one.
class SizeExtrapolation {
public:
  void Add(std::int32_t side, const CombinationSummary& summary);

  // For each dimension, in the summaries' order: NAME_limit (the intercept,
  // the figure of an infinite field, with the reason when it is missing or
  // outside [1, 2]), NAME_limit_se, NAME_limit_slope (the change of the
  // figure per unit of 1/L), NAME_limit_chi2 and NAME_limit_n (the sizes
  // with a mean and an error, those the fit is over).
  std::vector<Measure> Measures() const;

private:
  struct Series {
    std::string name;
    std::size_t measured = 0;
    std::vector<WeightedPoint> points;
  };
  std::size_t sizes_ = 0;
  std::vector<Series> dimensions_;
};
