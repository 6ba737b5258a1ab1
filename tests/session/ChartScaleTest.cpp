/*
 * Checks how a chart axis turns two bounds into a shown range, a tick interval and tick labels.
 * Table rows feed one parameterized test, which takes the interval from the shown range's width
 * but gets its labels from the raw bounds. A separate test covers the end values when the bounds
 * come reversed.
 */
#include "session/ChartScale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AxisCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  double low;
  double high;
  double interval;
  std::vector<std::string> labels;
};

class TicksTest : public testing::TestWithParam<AxisCase> {};

TEST_P(TicksTest, LabelsEveryRoundSixthOfTheRange) {
  const AxisCase& c = GetParam();
  const ChartScale::Range shown = ChartScale::Shown(c.low, c.high);
  // The width comes from the shown range because equal bounds have none: 0 and 0 show as 0 to 1, a
  // sixth is about 0.167, and 0.2 is expected.
  EXPECT_DOUBLE_EQ(ChartScale::TickInterval(shown.High - shown.Low), c.interval);
  std::vector<std::string> labels;
  for (const ChartScale::Tick& tick : ChartScale::Ticks(c.low, c.high))
    labels.push_back(tick.Label);
  // Compares count, order and exact text, so "0" would not pass for "0.0".
  EXPECT_EQ(labels, c.labels);
}

// The y axis spans 0 to the population + 50; the x axis 0 to 1000.
INSTANTIATE_TEST_SUITE_P(
    Populations, TicksTest,
    testing::Values(AxisCase{"agents500", 0, 550, 100, {"0", "100", "200", "300", "400", "500"}},
                    AxisCase{"agents1000", 0, 1050, 200, {"0", "200", "400", "600", "800", "1000"}},
                    AxisCase{"agents5000", 0, 5050, 1000, {"0", "1000", "2000", "3000", "4000", "5000"}},
                    AxisCase{"agents10million",
                             0,
                             10'000'050,
                             2'000'000,
                             {"0", "2000000", "4000000", "6000000", "8000000", "10000000"}},
                    AxisCase{"agents0", 0, 50, 10, {"0", "10", "20", "30", "40", "50"}},
                    // An upper bound on the lower one: one unit up from it, in tenths.
                    AxisCase{"agentsMinus50", 0, 0, 0.2, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
                    // An upper bound below the lower one: the two in ascending order.
                    AxisCase{"agentsMinus100", 0, -50, 10, {"-50", "-40", "-30", "-20", "-10", "0"}},
                    AxisCase{"steps", 0, 1000, 200, {"0", "200", "400", "600", "800", "1000"}}),
    [](const testing::TestParamInfo<AxisCase>& row) { return std::string(row.param.name); });

TEST(TicksTest, TicksStartAtTheShownLowEnd) {
  const std::vector<ChartScale::Tick> ticks = ChartScale::Ticks(1000, 0);
  // Stops here on an empty list, since front() and back() would be undefined.
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front().Value, 0);
  EXPECT_EQ(ticks.back().Value, 1000);
}

} // namespace
