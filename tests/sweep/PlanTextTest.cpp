#include "sweep/PlanText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

namespace {

Combination Make(std::int32_t agents, std::int32_t threshold, std::int32_t cells) {
  return {0, {std::to_string(agents), agents}, threshold, {cells, cells, 3 * cells - 1, 3 * cells - 1, "--cells"}};
}

constexpr std::int64_t kDefaultCap = 1000000;

struct Longer {
  Combination longer;
  Combination shorter;
  const char* why;
};

std::ostream& operator<<(std::ostream& out, const Longer& c) { return out << c.why; }

class ExpectedSecondsOrders : public ::testing::TestWithParam<Longer> {};

TEST_P(ExpectedSecondsOrders, AsMeasuredRunsTake) {
  EXPECT_GT(ExpectedSeconds(GetParam().longer, kDefaultCap), ExpectedSeconds(GetParam().shorter, kDefaultCap));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ExpectedSecondsOrders,
    ::testing::Values(Longer{Make(2000, 9, 135), Make(2000, 3, 135), "higher threshold"},
                      Longer{Make(2000, 11, 135), Make(2000, 10, 135), "the highest threshold measured"},
                      Longer{Make(2000, 7, 300), Make(2000, 7, 135), "larger field, beyond those measured"},
                      Longer{Make(500, 7, 135), Make(2000, 7, 135), "sparser population"},
                      Longer{Make(2000, 7, 135), Make(8000, 7, 135), "sparser population, fewer agents"},
                      Longer{Make(4000, 7, 190), Make(1000, 7, 95), "same density, more agents"},
                      Longer{Make(2000, 9, 135), Make(500, 3, 200), "sparser but at a low threshold"}));

TEST(ExpectedSeconds, TheCapBoundsTheSteps) {
  // A population that never aggregates runs to the cap, whatever the
  // threshold beyond those measured.
  EXPECT_DOUBLE_EQ(ExpectedSeconds(Make(100, 30, 135), 1000), ExpectedSeconds(Make(100, 40, 135), 1000));
  EXPECT_LT(ExpectedSeconds(Make(100, 30, 135), 1000), ExpectedSeconds(Make(100, 30, 135), 2000));
  EXPECT_LT(ExpectedSeconds(Make(200, 30, 135), 1000), ExpectedSeconds(Make(200, 30, 135), kDefaultCap));
  // Without agents the first step ends the run: only the field's setup.
  EXPECT_GT(ExpectedSeconds(Make(0, 7, 4096), kDefaultCap), ExpectedSeconds(Make(0, 7, 10), kDefaultCap));
  EXPECT_LT(ExpectedSeconds(Make(0, 7, 135), kDefaultCap), ExpectedSeconds(Make(1, 7, 135), kDefaultCap));
  EXPECT_EQ(ExpectedRunSeconds(Make(0, 7, 135), kDefaultCap).spread, 0.0);
}

TEST(ExpectedSeconds, HighThresholdsSpreadMost) {
  // At a high threshold a run waits for rare meetings: its length spreads
  // about as much as it is long, at a low one far less.
  const RunSeconds high = ExpectedRunSeconds(Make(2000, 11, 135), kDefaultCap);
  const RunSeconds low = ExpectedRunSeconds(Make(2000, 3, 135), kDefaultCap);
  EXPECT_GT(high.spread / high.mean, 2 * low.spread / low.mean);
}

TEST(PlanText, RunsThatSpreadGoOnTogetherEndLaterThanTheirMean) {
  // Four runs on four jobs end when the longest does.
  ExperimentPlan plan = MakePlan(ParseOptions({"--threshold", "11", "--runs", "4"}), 1);
  const std::string text = PlanText(plan, {0, 1, 2, 3}, 4, kDefaultCap);
  const double mean = ExpectedSeconds(plan.CombinationAt(0), kDefaultCap);
  const std::size_t about = text.find("expected: about ");
  ASSERT_NE(about, std::string::npos) << text;
  const double end = std::stod(text.substr(about + 16));
  EXPECT_GT(end, 1.3 * mean) << text;
  EXPECT_LT(end, 4.0 * mean) << text;
}

TEST(ExpectedSeconds, GivesTheCalibrationsOwnRunsTheirMeasuredSteps) {
  // At the points the bench measured, the estimate is what was measured:
  // their steps times a step's seconds, beside the field's setup.
  std::ifstream table(VSM_PLAN_CALIBRATION_CSV);
  std::string line;
  ASSERT_TRUE(std::getline(table, line)) << VSM_PLAN_CALIBRATION_CSV;
  int points = 0;
  while (std::getline(table, line)) {
    double cells = 0, agents = 0, threshold = 0, runs = 0, capped = 0, steps = 0, stepSeconds = 0, other = 0,
           stepsSd = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &cells, &agents, &threshold, &runs,
                          &capped, &steps, &stepSeconds, &other, &stepsSd),
              9)
        << line;
    const auto side = static_cast<std::int32_t>(std::lround(std::sqrt(cells)));
    const Combination c = Make(static_cast<std::int32_t>(agents), static_cast<std::int32_t>(threshold), side);
    const double stepping = ExpectedSeconds(c, kDefaultCap) - ExpectedSeconds(Make(0, 7, side), kDefaultCap);
    EXPECT_NEAR(stepping / (steps * stepSeconds), 1.0, 1e-6) << line;
    EXPECT_NEAR(ExpectedRunSeconds(c, kDefaultCap).spread, std::min(stepsSd, kDefaultCap + 1.0 - steps) * stepSeconds,
                1e-9)
        << line;
    ++points;
  }
  EXPECT_GT(points, 0);
}

} // namespace
