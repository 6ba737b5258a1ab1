/*
 * Pins the exact text of the figures a sweep prints and saves. One RunResult becomes a
 * SummaryLine; several go through Summarise, whose summary feeds both CombinationLines and the
 * rows of a SummaryFile. The results are filled in by hand instead of analysed, so that each mean,
 * spread and rounding can be worked out on paper. The limits in kLimits serve the printed line and
 * the file alike, which shows how the two differ in digits and in missing values.
 */
#include "sweep/Summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

// Three clusters, the two small ones of a single cell each, so the largest has aggregated - 2
// cells: 898 for 900.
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
  // The number after each value is how many decimals the summary line prints, so 1.61237 with 4
  // becomes 1.6124. The text after it is the reason a value is missing, empty when there is one.
  r.analysis.measures = {{"clusters", 3, 0, {}},
                         {"largest", static_cast<double>(aggregated - 2), 0, {}},
                         {"dimension", dimension, 4, std::isnan(dimension) ? "no-scaling-range" : ""}};
  r.analysis.clusters = {{static_cast<std::int64_t>(aggregated - 2), 10.0}, {1, 0.0}, {1, 0.0}};
  // Makes the rate 150000 steps per second whatever the number of steps, so its standard deviation
  // over several runs is 0.
  r.seconds = static_cast<double>(steps) / 150000.0;
  return r;
}

TEST(SummaryLine, NamesEveryFieldAndMeasureWithTheRateLast) {
  EXPECT_EQ(SummaryLine(Result(42, 1200, 900, 1.61237)),
            "seed=42 agents=2000 threshold=-3 grid=135x90 steps=1200 free=0 aggregated=900 status=finished "
            "clusters=3 largest=898 dimension=1.6124 steps_per_s=150000");
}

// A huge field steps a few times a second: the rate keeps three significant
// digits there, and stays a whole number where it has them.
TEST(SummaryLine, GivesTheRateThreeSignificantDigits) {
  // The pairs cover both sides of the rule: 5.5556 is rounded to 5.56, 5 and 0.37 are padded with
  // zeros to three digits, 999.6 rounds up into a whole number, and 123456 is not cut down to
  // three digits.
  const std::pair<double, std::string> rates[] = {
      {5.0 / 0.9, "5.56"}, {5.0, "5.00"}, {47.0 / 1.1, "42.7"}, {0.37, "0.370"}, {999.6, "1000"}, {123456.0, "123456"}};
  for (const auto& [rate, text] : rates) {
    RunResult r = Result(1, 1000, 10, 1.5);
    // With 1000 steps, this duration gives back the rate wanted.
    r.seconds = 1000.0 / rate;
    const std::string line = SummaryLine(r);
    // The rate is the last field, so everything after the last space is compared and extra digits
    // would fail.
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "steps_per_s=" + text) << rate;
  }
}

TEST(SummaryLine, SaysSoWhenAMeasureIsMissingOrTheRunWasCapped) {
  RunResult capped = Result(1, 10, 0, std::nan(""));
  capped.freeAgents = 7;
  capped.capped = true;
  const std::string line = SummaryLine(capped);
  // The spaces at both ends make sure that whole fields are matched.
  EXPECT_NE(line.find(" free=7 aggregated=0 status=capped "), std::string::npos) << line;
  EXPECT_NE(line.find(" dimension=n/a dimension_reason=no-scaling-range steps_per_s="), std::string::npos)
      << line;
}

TEST(CombinationLines, MeanSdAndSeOverTheRunsThatHaveEachMeasure) {
  RunResult a = Result(1, 1000, 800, 1.5);
  RunResult b = Result(2, 1200, 1000, 1.7);
  RunResult c = Result(3, 1400, 1200, std::nan(""));
  c.capped = true;
  // The capped run stays in: steps average over all three runs. Only the dimension, which it
  // lacks, is taken over the other two.
  const auto lines = CombinationLines("agents=2000 threshold=-3 grid=135x90", Summarise({&a, &b, &c}, false));
  ASSERT_EQ(lines.size(), 4u);
  const std::string head = "agents=2000 threshold=-3 grid=135x90 runs=3 capped=1";
  // Steps are (1000 + 1200 + 1400) / 3 = 1200, and the dimension is (1.5 + 1.7) / 2 = 1.6. The
  // figure after the reason counts the runs that gave it.
  EXPECT_EQ(lines[0], "mean " + head +
                          " steps=1200.0 free=0.0 aggregated=1000.0 clusters=3.00 largest=998.00 "
                          "dimension=1.6000 dimension_runs=2 dimension_reason=no-scaling-range:1 "
                          "steps_per_s=150000");
  // The spread divides by n - 1: for the steps, sqrt((200² + 0 + 200²) / 2) = 200, where dividing
  // by n would give 163.3. Each measure has its own n, so the standard errors below are 200 /
  // sqrt(3) = 115.5 for the steps but 0.1414 / sqrt(2) = 0.1000 for the dimension.
  EXPECT_EQ(lines[1], "sd " + head +
                          " steps=200.0 free=0.0 aggregated=200.0 clusters=0.00 largest=200.00 "
                          "dimension=0.1414 dimension_runs=2 steps_per_s=0");
  // The standard error of the mean: sd / sqrt(n) with n the runs counted.
  EXPECT_EQ(lines[2], "se " + head +
                          " steps=115.5 free=0.0 aggregated=115.5 clusters=0.00 largest=115.47 "
                          "dimension=0.1000 dimension_runs=2 steps_per_s=0");
  // Three runs with three clusters each give 9. Only the start of the line is compared.
  EXPECT_EQ(lines[3].rfind("ensemble " + head + " clusters_in_all=9", 0), 0u) << lines[3];
}

TEST(CombinationLines, AMeasureNoRunHasIsNotANumber) {
  RunResult a = Result(1, 10, 0, std::nan(""));
  const auto lines = CombinationLines("x=1", Summarise({&a}, false));
  // With no run to average, the mean is n/a instead of a zero that could pass for a figure.
  EXPECT_NE(lines[0].find(" dimension=n/a dimension_runs=0 "), std::string::npos) << lines[0];
  // One run has no spread.
  EXPECT_NE(lines[1].find(" steps=n/a "), std::string::npos) << lines[1];
}

// The extrapolations of a group of sizes: one fitted, one missing.
const std::vector<Measure> kLimits = {{"mass_dimension_limit", 101.0 / 55.0, 4, {}},
                                      {"mass_dimension_limit_se", 0.0738549, 4, {}},
                                      {"mass_dimension_limit_slope", -14.0 / 11.0, 2, {}},
                                      {"mass_dimension_limit_chi2", 1.0 / 11.0, 2, {}},
                                      {"mass_dimension_limit_n", 3, 0, {}},
                                      {"box_dimension_limit", std::nan(""), 4, "too-few-sizes"},
                                      {"box_dimension_limit_se", std::nan(""), 4, {}},
                                      {"box_dimension_limit_slope", std::nan(""), 2, {}},
                                      {"box_dimension_limit_chi2", std::nan(""), 2, {}},
                                      {"box_dimension_limit_n", 2, 0, {}}};

TEST(SizeLimitLine, NamesTheGroupThenEachExtrapolationWithItsReason) {
  // Each limit is rounded to its own number of decimals: 101/55 to 1.8364, -14/11 to -1.27. A
  // reason field appears only where there is a reason, so the standard error of the box dimension
  // is a bare n/a.
  EXPECT_EQ(SizeLimitLine("agents=2000 threshold=7 cells=10,20,40", kLimits),
            "limit agents=2000 threshold=7 cells=10,20,40 mass_dimension_limit=1.8364 "
            "mass_dimension_limit_se=0.0739 mass_dimension_limit_slope=-1.27 mass_dimension_limit_chi2=0.09 "
            "mass_dimension_limit_n=3 box_dimension_limit=n/a box_dimension_limit_reason=too-few-sizes "
            "box_dimension_limit_se=n/a box_dimension_limit_slope=n/a box_dimension_limit_chi2=n/a "
            "box_dimension_limit_n=2");
}

// After the ensemble's figures, each limit with a reason column whether it
// has a reason or not: every row of a sweep has the same columns.
TEST(SummaryFile, PutsTheLimitsOfTheGroupAfterTheEnsemble) {
  RunResult a = Result(1, 1000, 800, 1.5);
  const CombinationSummary summary = Summarise({&a}, false);
  SummaryFile csv(SummaryFile::Format::Csv, "");
  csv.Add(a, summary, kLimits);
  const std::string& text = csv.Text();
  const std::string header = text.substr(0, text.find('\n'));
  // Only the end of the header is compared, which leaves the columns before the limits free to
  // change.
  EXPECT_TRUE(header.ends_with(",ensemble_clusters,mass_dimension_limit,mass_dimension_limit_reason,"
                               "mass_dimension_limit_se,mass_dimension_limit_slope,mass_dimension_limit_chi2,"
                               "mass_dimension_limit_n,box_dimension_limit,box_dimension_limit_reason,"
                               "box_dimension_limit_se,box_dimension_limit_slope,box_dimension_limit_chi2,"
                               "box_dimension_limit_n"))
      << header;
  // The file keeps the digits that the printed line rounds away. The empty cell after the first
  // limit is its unused reason; further on, the missing limit is an empty cell followed by its
  // reason, then three more empty cells and the count 2.
  EXPECT_TRUE(text.ends_with(
      ",1.8363636363636364,,0.0738549,-1.2727272727272727,0.09090909090909091,3,,too-few-sizes,"
      ",,,2\n"))
      << text;
  SummaryFile json(SummaryFile::Format::JsonLines, "");
  json.Add(a, summary, kLimits);
  // In JSON an absent reason and an absent number are both null, so the keys stay the same in
  // every row.
  EXPECT_NE(json.Text().find(R"("mass_dimension_limit_reason":null,"mass_dimension_limit_se":0.0738549,)"),
            std::string::npos)
      << json.Text();
  EXPECT_NE(json.Text().find(R"("box_dimension_limit":null,"box_dimension_limit_reason":"too-few-sizes",)"),
            std::string::npos)
      << json.Text();
}

} // namespace
