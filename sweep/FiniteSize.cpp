/*
 * Extrapolates each dimension to an infinite field by fitting a weighted line against 1/L, whose
 * intercept is the limit. Add is called once per field size and sorts that size's figures into one
 * series per dimension. Measures then fits each series, or gives the reason why it cannot, and may
 * be called at any time since it changes nothing.
 */
#include "sweep/FiniteSize.h"

#include "analysis/Analysis.h"
#include "analysis/Reasons.h"

#include <cmath>

const char* const kTooFewSizes = "too-few-sizes";
const char* const kTooFewSizesMeasured = "too-few-sizes-measured";
const char* const kTooFewSizesWithError = "too-few-sizes-with-se";

LineFit FitWeightedLine(const std::vector<WeightedPoint>& points) {
  // About the weighted mean of x: the plain sums of the textbook's formulas
  // cancel each other where the sizes lie close together, and sides of
  // 16000, 16001 and 16002 keep only seven digits of the intercept.
  double weights = 0.0;
  double meanX = 0.0;
  double meanY = 0.0;
  for (const WeightedPoint& p : points) {
    // An error of 0 would give an infinite weight, which is why Add keeps such points out.
    const double w = 1.0 / (p.se * p.se);
    weights += w;
    meanX += w * p.x;
    meanY += w * p.y;
  }
  meanX /= weights;
  meanY /= weights;
  double xx = 0.0;
  double xy = 0.0;
  for (const WeightedPoint& p : points) {
    const double w = 1.0 / (p.se * p.se);
    xx += w * (p.x - meanX) * (p.x - meanX);
    xy += w * (p.x - meanX) * (p.y - meanY);
  }
  LineFit fit;
  // Points (0, 1) and (1, 3) with errors of 1 have means 0.5 and 2, xx 0.5 and xy 1: slope 2,
  // intercept 1, and an intercept error of 1, that of the point at x = 0.
  fit.slope = xy / xx;
  fit.intercept = meanY - fit.slope * meanX;
  fit.slopeSe = std::sqrt(1.0 / xx);
  fit.interceptSe = std::sqrt(1.0 / weights + meanX * meanX / xx);
  double chi2 = 0.0;
  for (const WeightedPoint& p : points) {
    const double residual = (p.y - fit.intercept - fit.slope * p.x) / p.se;
    chi2 += residual * residual;
  }
  // The line uses up two degrees of freedom, so two points leave none to divide by.
  fit.chi2 = points.size() > 2 ? chi2 / static_cast<double>(points.size() - 2) : analysis::kNotComputed;
  return fit;
}

void SizeExtrapolation::Add(std::int32_t side, const CombinationSummary& summary) {
  // Each dimension with its figure and error: (name, value, se).
  struct Figure {
    const std::string& name;
    double value;
    double se;
  };
  std::vector<Figure> figures;
  for (const FigureStatistics& s : summary.figures)
    if (IsDimension(s.name)) figures.push_back({s.name, s.mean, s.se});
  for (const Measure& m : summary.ensemble) {
    if (!IsDimension(m.name)) continue;
    double se = analysis::kNotComputed;
    // Without a matching NAME_se the error stays NaN: the size counts as measured but gives the
    // fit no point.
    for (const Measure& error : summary.ensemble)
      if (error.name == m.name + "_se") se = error.value;
    figures.push_back({m.name, m.value, se});
  }
  // Every combination's summary names the same figures in the same order.
  if (dimensions_.empty())
    for (const Figure& f : figures)
      dimensions_.push_back({f.name, 0, {}});
  // Counted even when its figures are missing, so that the reasons can tell too few sizes from too
  // few values.
  ++sizes_;
  const double x = 1.0 / static_cast<double>(side);
  for (std::size_t i = 0; i < figures.size() && i < dimensions_.size(); ++i) {
    const Figure& f = figures[i];
    if (std::isnan(f.value)) continue;
    ++dimensions_[i].measured;
    if (std::isfinite(f.se) && f.se > 0.0) dimensions_[i].points.push_back({x, f.value, f.se});
  }
}

std::vector<Measure> SizeExtrapolation::Measures() const {
  std::vector<Measure> measures;
  for (const Series& s : dimensions_) {
    // From the widest count to the narrowest, so the first shortage is named: 4 sizes, 3 with a
    // mean and 2 with an error give too-few-sizes-with-se.
    const char* reason = sizes_ < kFewestSizes            ? kTooFewSizes
                         : s.measured < kFewestSizes      ? kTooFewSizesMeasured
                         : s.points.size() < kFewestSizes ? kTooFewSizesWithError
                                                          : nullptr;
    const double missing = analysis::kNotComputed;
    const LineFit fit =
        reason ? LineFit{missing, missing, missing, missing, missing} : FitWeightedLine(s.points);
    const std::string name = s.name + kLimitSuffix;
    measures.push_back({name, fit.intercept, 4, reason ? reason : analysis::Flag(fit.intercept)});
    measures.push_back({name + "_se", fit.interceptSe, 4, {}});
    measures.push_back({name + "_slope", fit.slope, 2, {}});
    measures.push_back({name + "_chi2", fit.chi2, 2, {}});
    // Given even when the fit is missing, to show how many points there were.
    measures.push_back({name + "_n", static_cast<double>(s.points.size()), 0, {}});
  }
  return measures;
}
