#include "sweep/FiniteSize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LineCase {
  const char* name;
  std::vector<WeightedPoint> points;
  LineFit expected;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.name; }

class WeightedLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(WeightedLine, IsTheLeastSquaresLineWeightedByTheInverseVariance) {
  const LineCase& c = GetParam();
  const LineFit fit = FitWeightedLine(c.points);
  const auto same = [](double expected, double actual) {
    return std::isnan(expected) ? std::isnan(actual)
                                : std::abs(actual - expected) < 1e-12 * (1 + std::abs(expected));
  };
  EXPECT_TRUE(same(c.expected.intercept, fit.intercept)) << fit.intercept;
  EXPECT_TRUE(same(c.expected.interceptSe, fit.interceptSe)) << fit.interceptSe;
  EXPECT_TRUE(same(c.expected.slope, fit.slope)) << fit.slope;
  EXPECT_TRUE(same(c.expected.slopeSe, fit.slopeSe)) << fit.slopeSe;
  EXPECT_TRUE(same(c.expected.chi2, fit.chi2)) << fit.chi2;
}

INSTANTIATE_TEST_SUITE_P(
    ByHand, WeightedLine,
    ::testing::Values(
        // L = 10, 20, 40; means 1.7, 1.8, 1.8 with errors 0.1, 0.1, 0.05.
        // Weights 100, 100, 400: S = 600, Sx = 25, Sxx = 1.5, Sy = 1070,
        // Sxy = 44, D = S Sxx - Sx^2 = 275. Intercept (Sxx Sy - Sx Sxy) / D
        // = 505/275 = 101/55, its variance Sxx / D = 3/550; slope
        // (S Sxy - Sx Sy) / D = -14/11, its variance S / D = 24/11. The
        // residuals over their errors are -1/11, 3/11, -1/11: chi^2 = 1/11
        // on one degree of freedom. Unweighted, the intercept would be
        // 1.85: the weights count.
        LineCase{"ThreeSizes",
                 {{0.1, 1.7, 0.1}, {0.05, 1.8, 0.1}, {0.025, 1.8, 0.05}},
                 {101.0 / 55.0, std::sqrt(3.0 / 550.0), -14.0 / 11.0, std::sqrt(24.0 / 11.0), 1.0 / 11.0}},
        // On the line 2 - 3x whatever the errors: chi^2 0. Weights 4, 1, 1/4
        // at x = 1, 1/2, 1/4: S = 21/4, Sx = 73/16, Sxx = 273/64, D = 101/64,
        // so the intercept's variance is 273/101 and the slope's 336/101.
        LineCase{"OnTheLine",
                 {{1.0, -1.0, 0.5}, {0.5, 0.5, 1.0}, {0.25, 1.25, 2.0}},
                 {2.0, std::sqrt(273.0 / 101.0), -3.0, std::sqrt(336.0 / 101.0), 0.0}},
        // The largest fields, 1/L close to 0 for all.
        LineCase{"LargestFields",
                 {{1.0 / 16384, 1.7 - 0.5 / 16384, 0.01},
                  {1.0 / 8192, 1.7 - 0.5 / 8192, 0.01},
                  {1.0 / 4096, 1.7 - 0.5 / 4096, 0.01}},
                 // Equal weights: the plain least-squares errors, with
                 // Sxx about the mean 42 / (3 * 16384^2) / 0.01^2.
                 {1.7, 0.01 * std::sqrt(1.0 / 3.0 + (7.0 / 3.0) * (7.0 / 3.0) / (42.0 / 9.0)), -0.5,
                  0.01 * 16384 * std::sqrt(3.0 / 14.0), 0.0}},
        // Two sizes: a line through both, and nothing to judge it by.
        LineCase{"TwoSizes",
                 {{0.5, 1.5, 0.1}, {0.25, 1.6, 0.1}},
                 {1.7, 0.1 * std::sqrt(5.0), -0.4, 0.4 * std::sqrt(2.0), kNaN}}),
    [](const ::testing::TestParamInfo<LineCase>& test) { return std::string(test.param.name); });

// Sides close together put all of 1/L within a sliver: the intercept keeps
// its digits all the same.
TEST(WeightedLine, KeepsTheInterceptOfSizesCloseTogether) {
  std::vector<WeightedPoint> points;
  for (const double side : {16000.0, 16001.0, 16002.0})
    points.push_back({1.0 / side, 1.7 - 0.5 / side, 0.01});
  EXPECT_NEAR(FitWeightedLine(points).intercept, 1.7, 1e-11);
}

// A combination's summary as the sweep's sums give it: the runs' figures
// with means and standard errors, and the ensemble's.
struct Size {
  std::int32_t side;
  // The mass dimension's mean and standard error, its count of runs.
  double mean;
  double se;
  std::size_t runs;
};

CombinationSummary SummaryOf(const Size& size) {
  CombinationSummary s;
  s.runs = s.counted = size.runs;
  const auto figure = [&](const std::string& name, double mean, double se) {
    s.figures.push_back({name, 4, mean, se * std::sqrt(static_cast<double>(size.runs)), se, size.runs, {}});
  };
  figure("steps", 1000.0, 10.0);
  figure("mass_dimension", size.mean, size.se);
  // The figures that go with a dimension, and the null model's dimension,
  // are no dimensions of the field's own.
  figure("mass_dimension_sys", 0.02, 0.001);
  figure("mass_dimension_bias", 0.05, 0.001);
  figure("scatter_mass_dimension", 1.9, 0.01);
  figure("box_dimension", 1.6, 0.01);
  s.ensemble = {{"ensemble_dimension", size.mean + 0.1, 4, {}},
                {"ensemble_dimension_se", size.se, 4, {}},
                {"ensemble_dimension_sys", 0.01, 4, {}}};
  return s;
}

std::map<std::string, Measure> Extrapolate(const std::vector<Size>& sizes) {
  SizeExtrapolation extrapolation;
  for (const Size& size : sizes)
    extrapolation.Add(size.side, SummaryOf(size));
  std::map<std::string, Measure> byName;
  for (const Measure& m : extrapolation.Measures())
    byName[m.name] = m;
  return byName;
}

TEST(SizeExtrapolation, FitsEachDimensionOfTheFieldAndTheEnsembleAgainstOneOverTheSide) {
  const auto limits = Extrapolate({{10, 1.7, 0.1, 4}, {20, 1.8, 0.1, 4}, {40, 1.8, 0.05, 4}});
  std::vector<std::string> names;
  for (const auto& [name, m] : limits)
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "box_dimension_limit", "box_dimension_limit_chi2", "box_dimension_limit_n",
                "box_dimension_limit_se", "box_dimension_limit_slope", "ensemble_dimension_limit",
                "ensemble_dimension_limit_chi2", "ensemble_dimension_limit_n", "ensemble_dimension_limit_se",
                "ensemble_dimension_limit_slope", "mass_dimension_limit", "mass_dimension_limit_chi2",
                "mass_dimension_limit_n", "mass_dimension_limit_se", "mass_dimension_limit_slope"}));
  // The case worked by hand above, from the means and their errors.
  EXPECT_NEAR(limits.at("mass_dimension_limit").value, 101.0 / 55.0, 1e-12);
  EXPECT_EQ(limits.at("mass_dimension_limit").reason, "");
  EXPECT_NEAR(limits.at("mass_dimension_limit_se").value, std::sqrt(3.0 / 550.0), 1e-12);
  EXPECT_NEAR(limits.at("mass_dimension_limit_slope").value, -14.0 / 11.0, 1e-12);
  EXPECT_NEAR(limits.at("mass_dimension_limit_chi2").value, 1.0 / 11.0, 1e-12);
  EXPECT_EQ(limits.at("mass_dimension_limit_n").value, 3.0);
  // The ensemble's figure with its own standard error: 0.1 above.
  EXPECT_NEAR(limits.at("ensemble_dimension_limit").value, 101.0 / 55.0 + 0.1, 1e-12);
  EXPECT_NEAR(limits.at("ensemble_dimension_limit_se").value, std::sqrt(3.0 / 550.0), 1e-12);
  // The same at every size: no change with the size.
  EXPECT_NEAR(limits.at("box_dimension_limit").value, 1.6, 1e-12);
  EXPECT_NEAR(limits.at("box_dimension_limit_slope").value, 0.0, 1e-9);
}

struct ReasonCase {
  const char* name;
  std::vector<Size> sizes;
  // The mass dimension's limit and reason, and the sizes the fit is over.
  double limit;
  const char* reason;
  double fitted;
};

std::ostream& operator<<(std::ostream& out, const ReasonCase& c) { return out << c.name; }

class ExtrapolationReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ExtrapolationReasons, SayWhyALimitIsMissingOrDoubtful) {
  const ReasonCase& c = GetParam();
  const auto limits = Extrapolate(c.sizes);
  const Measure& limit = limits.at("mass_dimension_limit");
  if (std::isnan(c.limit)) {
    EXPECT_TRUE(std::isnan(limit.value)) << limit.value;
    // Every figure of a missing fit is missing with it, but the count.
    for (const char* detail : {"_se", "_slope", "_chi2"})
      EXPECT_TRUE(std::isnan(limits.at(std::string("mass_dimension_limit") + detail).value)) << detail;
  } else {
    EXPECT_NEAR(limit.value, c.limit, 1e-12);
  }
  EXPECT_EQ(limit.reason, c.reason);
  EXPECT_EQ(limits.at("mass_dimension_limit_n").value, c.fitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtrapolationReasons,
    ::testing::Values(ReasonCase{"TwoSizes", {{10, 1.7, 0.1, 4}, {20, 1.8, 0.1, 4}}, kNaN, kTooFewSizes, 2},
                      // Small fields whose clusters are too small for a fit.
                      ReasonCase{"MissingAtASize",
                                 {{10, kNaN, kNaN, 0}, {20, 1.8, 0.1, 4}, {40, 1.8, 0.05, 4}},
                                 kNaN,
                                 kTooFewSizesMeasured,
                                 2},
                      // One run at a size, or runs that all agree, give the mean no
                      // error to weigh it by.
                      ReasonCase{"OneRunAtASize",
                                 {{10, 1.7, kNaN, 1}, {20, 1.8, 0.1, 4}, {40, 1.8, 0.05, 4}},
                                 kNaN,
                                 kTooFewSizesWithError,
                                 2},
                      ReasonCase{"NoSpreadAtASize",
                                 {{10, 1.7, 0.0, 4}, {20, 1.8, 0.1, 4}, {40, 1.8, 0.05, 4}},
                                 kNaN,
                                 kTooFewSizesWithError,
                                 2},
                      // Over the sizes that have it, when three do.
                      ReasonCase{
                          "FittedOverTheSizesThatHaveIt",
                          {{5, kNaN, kNaN, 0}, {10, 1.7, 0.1, 4}, {20, 1.8, 0.1, 4}, {40, 1.8, 0.05, 4}},
                          101.0 / 55.0,
                          "",
                          3},
                      // Given, and flagged as a figure outside what a set in the plane
                      // can have.
                      ReasonCase{"AboveTwo",
                                 {{10, 1.85, 0.1, 4}, {20, 1.95, 0.1, 4}, {40, 2.0, 0.1, 4}},
                                 2.05,
                                 "not-meaningful-above-2",
                                 3}),
    [](const ::testing::TestParamInfo<ReasonCase>& test) { return std::string(test.param.name); });

} // namespace
