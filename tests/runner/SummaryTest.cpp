/*
 * Checks the exact text of the summary lines for single runs and for the mean and deviation over
 * several, using results built from a few chosen numbers.
 */
#include "runner/Summary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

RunResult Result(std::uint64_t seed, std::int64_t steps, std::int64_t aggregated, double dimension) {
  RunResult r;
  r.seed = seed;
  r.agents = 2000;
  r.threshold = -3;
  r.columns = 135;
  r.rows = 90;
  r.steps = steps;
  r.freeAgents = 0;
  r.aggregatedCells = aggregated;
  r.clusters = {3, aggregated - 2};
  // NaN stands for a run without a dimension.
  r.box.valid = !std::isnan(dimension);
  r.box.dimension = dimension;
  r.box.standardError = 0.01234;
  r.box.smallestBox = 1;
  r.box.largestBox = 45;
  r.box.sizes = 4;
  // Gives every run with steps the same rate: 1200 steps take 0.008 s, which is 150000 steps/s.
  r.seconds = static_cast<double>(steps) / 150000.0;
  return r;
}

TEST(SummaryLine, NamesEveryFieldWithTheRateLast) {
  EXPECT_EQ(
      SummaryLine(Result(42, 1200, 900, 1.61237)),
      "seed=42 agents=2000 threshold=-3 grid=135x90 steps=1200 free=0 aggregated=900 clusters=3 largest=898 "
      "dimension=1.6124 dimension_se=0.0123 boxes=1-45/4 steps_per_s=150000");
}

TEST(SummaryLine, SaysSoWhenThereIsNoDimension) {
  const std::string line = SummaryLine(Result(1, 10, 0, std::nan("")));
  EXPECT_NE(line.find(" dimension=n/a dimension_se=n/a boxes=none steps_per_s="), std::string::npos) << line;
}

// The third run has no dimension, so that mean is (1.5 + 1.7) / 2 = 1.6 while the others divide by
// 3. Deviations divide by one less than the count: for steps, sqrt(80000 / 2) = 200.
TEST(MeanAndDeviation, OverTheRunsAndTheDimensionsThereAre) {
  const auto lines = MeanAndDeviationLines(
      {Result(1, 1000, 800, 1.5), Result(2, 1200, 1000, 1.7), Result(3, 1400, 1200, std::nan(""))});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "mean runs=3 steps=1200.0 free=0.0 aggregated=1000.0 clusters=3.00 largest=998.0 "
                      "dimension=1.6000 steps_per_s=150000");
  EXPECT_EQ(lines[1], "sd runs=3 steps=200.0 free=0.0 aggregated=200.0 clusters=0.00 largest=200.0 "
                      "dimension=0.1414 steps_per_s=0");
}

} // namespace
