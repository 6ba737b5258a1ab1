// What a sweep reports beside its runs, run as a user would run it: the
// summary file, the means with and without capped runs, the plan of a dry
// run, the progress lines, and the figures of a resumed sweep.
#include "RunnerProcess.h"
#include "sweep/FiniteSize.h"
#include "sweep/Revision.h"
#include "sweep/Summary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace {

// Two combinations of three replicates: at threshold 0 every run ends in
// its first steps; at threshold 9 five agents on 12 x 12 cells never
// aggregate, and the cap of 500 steps stops every run.
const std::vector<std::string> kMixed = {"--cells", "12", "--agents", "5", "--threshold", "0,9",
                                         "--seed",  "3",  "--runs",   "3", "--steps",     "500"};

// Gives the first line with that start, or an empty string. Fields then yields an empty map, so a
// missing line shows up as failed comparisons in the tests.
std::string LineStarting(const std::string& text, const std::string& start) {
  for (const std::string& line : LinesOf(text))
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

TEST(SweepReport, TheSummaryFileHoldsOneRowPerCombinationWithTheMeanLinesFigures) {
  const ScratchDirectory directory("summarycsv");
  const ProcessResult result = RunRunner(directory, With(kMixed, {"--summary", "sum.csv"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> rows = Rows(directory.Read("sum.csv"));
  // The header and one row for each of the two thresholds; Rows has dropped the provenance, which
  // is a comment line.
  ASSERT_EQ(rows.size(), 3u) << directory.Read("sum.csv");
  EXPECT_EQ(directory.Read("sum.csv").rfind("# vicsek-szalay-run ", 0), 0u);
  const std::vector<std::string> header = CsvCells(rows[0]);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string> row = CsvCells(rows[r]);
    ASSERT_EQ(row.size(), header.size()) << rows[r];
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < header.size(); ++i)
      values[header[i]] = row[i];
    // The label takes its threshold from the row itself, so each row is compared with the mean
    // line of its own combination, whatever the order of the rows.
    const std::string label = "agents=5 threshold=" + values["threshold"] + " grid=12x12";
    auto mean = Fields(LineStarting(result.out, "mean " + label));
    auto se = Fields(LineStarting(result.out, "se " + label));
    EXPECT_EQ(values["runs"], "3");
    EXPECT_EQ(values["capped"], values["threshold"] == "9" ? "3" : "0");
    for (const char* figure : {"steps", "aggregated", "clusters", "largest"}) {
      // The printed figures are rounded, so they are compared as numbers with a tolerance. stod
      // throws on an empty string, which also fails the test when a column or a field is absent.
      EXPECT_NEAR(std::stod(values[std::string(figure) + "_mean"]), std::stod(mean[figure]), 0.01) << figure;
      EXPECT_NEAR(std::stod(values[std::string(figure) + "_se"]), std::stod(se[figure]), 0.01) << figure;
      EXPECT_EQ(values[std::string(figure) + "_n"], "3") << figure;
    }
    EXPECT_EQ(values.count("steps_per_s_mean"), 0u) << "files hold no times";
    EXPECT_EQ(values.count("clusters_in_all"), 1u);
  }
}

TEST(SweepReport, AJsonlNameGivesOneObjectPerCombinationWithNullForMissingValues) {
  const ScratchDirectory directory("summaryjsonl");
  const ProcessResult result = RunRunner(directory, With(kMixed, {"--summary", "sum.jsonl"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = LinesOf(directory.Read("sum.jsonl"));
  // One provenance object, then one object for each of the two combinations.
  ASSERT_EQ(lines.size(), 3u);
  // The provenance first, as in a JSON Lines table.
  EXPECT_EQ(nlohmann::json::parse(lines[0])["provenance"]["revision"], SourceRevision()) << lines[0];
  const auto first = nlohmann::json::parse(lines[1]);
  const auto second = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(first["threshold"], 0);
  EXPECT_EQ(second["threshold"], 9);
  EXPECT_EQ(second["capped"], 3);
  // Nothing aggregated: there is no largest cluster's radius to average.
  EXPECT_TRUE(second["largest_rg_mean"].is_null()) << lines[2];
  // The count beside the null tells that no run had a value, as opposed to a value that was lost.
  EXPECT_EQ(second["largest_rg_n"], 0);
}

// Four runs of one step on 12 x 12 cells with threshold 1: two aggregate
// a cell or two and two nothing, so that one measure has two reasons.
const std::vector<std::string> kTwoReasons = {"--cells", "12", "--agents", "5", "--threshold", "1",
                                              "--seed",  "3",  "--runs",   "4", "--steps",     "1"};

// CSV cells, a quoted one taken whole.
std::vector<std::string> QuotedCsvCells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (const char c : line)
    if (c == '"')
      quoted = !quoted;
    else if (c == ',' && !quoted)
      cells.emplace_back();
    else
      cells.back() += c;
  return cells;
}

// The parameter is the name of the summary file, whose ending selects the format. The test gathers
// the reasons from either format into the same two containers, so one set of checks serves both.
class SummaryReasons : public ::testing::TestWithParam<const char*> {};

TEST_P(SummaryReasons, AreTheMeanLinesForEveryMeasureThatHasOne) {
  const ScratchDirectory directory("summaryreasons");
  const std::string name = GetParam();
  const ProcessResult result = RunRunner(directory, With(kTwoReasons, {"--null-model", "--summary", name}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The reason for ensemble_dimension is looked up along with the others, so the fields of the
  // ensemble line are merged into those of the mean line.
  std::map<std::string, std::string> mean = Fields(LineStarting(result.out, "mean "));
  for (const auto& [key, value] : Fields(LineStarting(result.out, "ensemble ")))
    mean[key] = value;
  // Makes sure that the case has a measure with two reasons at all; without it the comma between
  // them would go untested.
  ASSERT_EQ(mean["mass_dimension_reason"], "no-clusters:2,no-scaling-range:2") << result.out;
  // Every reason column, or null/empty, keyed by the measure it follows.
  std::map<std::string, std::string> reasons;
  // Holds the columns that are present but have no reason, which keeps them apart from columns
  // that are not there at all.
  std::set<std::string> missing;
  const std::string text = directory.Read(name);
  if (name.ends_with(".jsonl")) {
    // The provenance, then the one combination.
    const std::vector<std::string> lines = LinesOf(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    const nlohmann::json row = nlohmann::json::parse(lines[1]);
    for (auto field = row.begin(); field != row.end(); ++field)
      if (field.key().ends_with("_reason")) {
        // A null stands for "no reason", as an empty cell does in the CSV branch.
        if (field->is_null())
          missing.insert(field.key());
        else
          reasons[field.key()] = field->get<std::string>();
      }
  } else {
    const std::vector<std::string> rows = Rows(text);
    ASSERT_EQ(rows.size(), 2u) << text;
    const std::vector<std::string> header = CsvCells(rows[0]);
    // Only the data row needs the quote-aware split; the size check after it would catch a reason
    // list cut at its comma.
    const std::vector<std::string> row = QuotedCsvCells(rows[1]);
    ASSERT_EQ(row.size(), header.size()) << rows[1];
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i].ends_with("_reason")) {
        if (row[i].empty())
          missing.insert(header[i]);
        else
          reasons[header[i]] = row[i];
      }
  }
  // This loop goes from the measures to the file: a reason on the printed lines must be in the
  // file word for word, and a measure without one must still have its column, left empty.
  for (const std::string measure :
       {"mean_cluster_size", "largest_rg", "mass_dimension", "box_dimension", "scatter_largest_rg",
        "scatter_mass_dimension", "scatter_box_dimension", "disc_largest_rg", "disc_mass_dimension",
        "disc_box_dimension", "ensemble_dimension"}) {
    const std::string key = measure + "_reason";
    // count is used because mean[key] would insert an empty entry and make the key look present.
    if (mean.count(key))
      EXPECT_EQ(reasons[key], mean[key]) << key;
    else
      EXPECT_EQ(missing.count(key), 1u) << key << " should be there, without a reason";
  }
  // The opposite direction: a reason found only in the file meets the empty string that mean[key]
  // inserts, and so fails.
  for (const auto& [key, value] : reasons)
    EXPECT_EQ(mean[key], value) << key << " is on no mean line";
  EXPECT_EQ(reasons.count("clusters_reason") + missing.count("clusters_reason"), 0u)
      << "a count has no reason";
}

// GoogleTest allows only letters, digits and underscores in a test name, so the file names with
// their dots cannot serve and the index picks a word instead.
INSTANTIATE_TEST_SUITE_P(Formats, SummaryReasons, ::testing::Values("sum.csv", "sum.jsonl"),
                         [](const auto& format) { return std::string(format.index == 0 ? "Csv" : "JsonLines"); });

// Two populations on three sizes each, three replicates: most dimensions
// have a mean and an error at every size, the ensemble's at too few.
const std::vector<std::string> kSizes = {"--agents", "700,1000", "--cells", "110,130,150",
                                         "--runs",   "3",        "--seed",  "1"};

// The summary rows of a JSON Lines file, the provenance left out.
std::vector<nlohmann::ordered_json> JsonRows(const std::string& text) {
  std::vector<nlohmann::ordered_json> rows;
  for (const std::string& line : LinesOf(text))
    rows.push_back(nlohmann::ordered_json::parse(line));
  rows.erase(rows.begin());
  return rows;
}

double Number(const nlohmann::ordered_json& value) {
  return value.is_null() ? std::nan("") : value.get<double>();
}

TEST(SweepReport, ASweepOverCellsExtrapolatesEachDimensionOfAGroupInOneOverTheSide) {
  const ScratchDirectory directory("sizes");
  const ProcessResult result = RunRunner(directory, With(kSizes, {"--summary", "sum.jsonl"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = LinesOf(result.out);
  std::map<std::string, std::map<std::string, std::string>> limitLines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("limit ", 0) != 0) continue;
    // After the lines of the group's last combination.
    const std::string group = lines[i].substr(6, lines[i].find(" cells=") - 6);
    EXPECT_EQ(lines[i - 1].rfind("ensemble " + group + " grid=150x150 ", 0), 0u) << lines[i - 1];
    EXPECT_EQ(Fields(lines[i])["cells"], "110,130,150") << lines[i];
    limitLines[Fields(lines[i])["agents"]] = Fields(lines[i]);
  }
  ASSERT_EQ(limitLines.size(), 2u) << result.out;

  const std::vector<nlohmann::ordered_json> rows = JsonRows(directory.Read("sum.jsonl"));
  ASSERT_EQ(rows.size(), 6u);
  std::size_t fitted = 0;
  for (std::size_t group = 0; group < 2; ++group) {
    const std::vector<nlohmann::ordered_json> sizes(rows.begin() + 3 * group, rows.begin() + 3 * group + 3);
    const std::map<std::string, std::string>& line = limitLines[sizes[0]["agents"].dump()];
    for (const std::string dimension :
         {"mass_dimension", "box_dimension", "correlation_dimension", "ensemble_dimension"}) {
      const std::string limit = dimension + kLimitSuffix;
      const bool ensemble = dimension == "ensemble_dimension";
      // The figure and error each size's row has; a fit over those that
      // have both.
      std::vector<WeightedPoint> points;
      std::size_t measured = 0;
      for (const nlohmann::ordered_json& row : sizes) {
        const double mean = Number(row[ensemble ? dimension : dimension + "_mean"]);
        const double se = Number(row[dimension + "_se"]);
        measured += std::isfinite(mean) ? 1 : 0;
        if (std::isfinite(mean) && se > 0) points.push_back({1.0 / row["columns"].get<double>(), mean, se});
        // The group's figures on every row of it.
        for (const char* field : {"", "_se", "_slope", "_chi2", "_n", "_reason"})
          EXPECT_EQ(row[limit + field], sizes[0][limit + field]) << limit + field;
      }
      const nlohmann::ordered_json& row = sizes[0];
      EXPECT_EQ(row[limit + "_n"], points.size()) << limit;
      if (points.size() >= kFewestSizes) {
        ++fitted;
        const LineFit fit = FitWeightedLine(points);
        EXPECT_DOUBLE_EQ(Number(row[limit]), fit.intercept) << limit;
        EXPECT_DOUBLE_EQ(Number(row[limit + "_se"]), fit.interceptSe) << limit;
        EXPECT_DOUBLE_EQ(Number(row[limit + "_slope"]), fit.slope) << limit;
        EXPECT_DOUBLE_EQ(Number(row[limit + "_chi2"]), fit.chi2) << limit;
        EXPECT_TRUE(row[limit + "_reason"].is_null()) << limit;
      } else {
        EXPECT_TRUE(row[limit].is_null()) << limit;
        EXPECT_EQ(row[limit + "_reason"],
                  measured < kFewestSizes ? kTooFewSizesMeasured : kTooFewSizesWithError)
            << limit;
      }
      // The line shows the file's figures as the mean lines show theirs.
      EXPECT_EQ(line.at(limit), FixedText(Number(row[limit]), 4)) << limit;
      EXPECT_EQ(line.at(limit + "_n"), row[limit + "_n"].dump()) << limit;
      EXPECT_EQ(line.count(limit + "_reason"), row[limit + "_reason"].is_null() ? 0u : 1u) << limit;
    }
  }
  EXPECT_GE(fitted, 4u) << "too few fits to show anything";

  // The CSV file has the same columns and figures.
  ASSERT_EQ(RunRunner(directory, With(kSizes, {"--summary", "sum.csv"})).exitCode, 0);
  const std::vector<std::string> csv = Rows(directory.Read("sum.csv"));
  ASSERT_EQ(csv.size(), 7u);
  const std::vector<std::string> header = CsvCells(csv[0]);
  std::vector<std::string> keys;
  for (auto field = rows[0].begin(); field != rows[0].end(); ++field)
    keys.push_back(field.key());
  EXPECT_EQ(header, keys);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string> cells = QuotedCsvCells(csv[r + 1]);
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i].find(kLimitSuffix) == std::string::npos || header[i].ends_with("_reason")) continue;
      const double value = cells[i].empty() ? std::nan("") : std::stod(cells[i]);
      const double json = Number(rows[r][header[i]]);
      EXPECT_TRUE(value == json || (std::isnan(value) && std::isnan(json))) << header[i] << "=" << cells[i];
    }
  }
}

// Sweeps of one side, of panel sizes, or of none at all: no limit line and
// no limit columns, their outputs as they always were.
class FixedSide : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FixedSide, GivesNoExtrapolation) {
  const ScratchDirectory directory("fixedside");
  const ProcessResult result = RunRunner(
      directory, With(GetParam(), {"--runs", "2", "--seed", "1", "--steps", "200", "--summary", "sum.csv"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find("\nlimit "), std::string::npos) << result.out;
  EXPECT_EQ(directory.Read("sum.csv").find("_limit"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, FixedSide,
    ::testing::Values(std::vector<std::string>{"--cells", "30", "--agents", "200,300,400"},
                      std::vector<std::string>{"--panel", "60,90,120", "--agents", "200"},
                      std::vector<std::string>{"--agents", "500", "--threshold", "5,6,7"}));

TEST(SweepReport, MeansWithCappedRunsWarnAndExcludeCappedLeavesThemOut) {
  const ScratchDirectory directory("capped");
  const ProcessResult counted = RunRunner(directory, kMixed);
  ASSERT_EQ(counted.exitCode, 0) << counted.err;
  // The whole error output is compared, so any further message would fail the test too.
  EXPECT_EQ(counted.err, "vicsek-szalay-run: warning: 3 capped runs are counted in the means as they ended; "
                         "--exclude-capped leaves them out\n");
  // Each of the three runs stops at the cap of 500 steps, so their mean is exactly 500.
  EXPECT_EQ(Fields(LineStarting(counted.out, "mean agents=5 threshold=9"))["steps"], "500.0");

  const ProcessResult excluded =
      RunRunner(directory, With(kMixed, {"--exclude-capped", "--summary", "s.csv"}));
  ASSERT_EQ(excluded.exitCode, 0) << excluded.err;
  EXPECT_EQ(excluded.err, "");
  const std::string line = LineStarting(excluded.out, "mean agents=5 threshold=9");
  // The capped runs still show in runs and capped; counted=0 says that none entered the means,
  // which leaves steps without a value.
  EXPECT_EQ(line.rfind("mean agents=5 threshold=9 grid=12x12 runs=3 capped=3 counted=0 steps=n/a ", 0), 0u)
      << line;
  // The finished combination is as it was.
  EXPECT_EQ(WithoutRates(LineStarting(excluded.out, "mean agents=5 threshold=0")),
            WithoutRates(LineStarting(counted.out, "mean agents=5 threshold=0")));
  const std::vector<std::string> rows = Rows(directory.Read("s.csv"));
  ASSERT_EQ(rows.size(), 3u);
  // The row begins with agents, threshold, the 12 x 12 grid, three runs and three capped. With
  // nothing counted, three empty cells and a 0 follow.
  EXPECT_EQ(rows[2].rfind("5,9,12,12,3,3,,,,0,", 0), 0u) << rows[2];
}

TEST(SweepReport, APlanListsTheRunsInStartOrderWithSeedsAndTimeAndRunsNothing) {
  const ScratchDirectory directory("plan");
  const ProcessResult result =
      RunRunner(directory, With(kMixed, {"--jobs", "2", "--plan", "--table", "t.csv", "--csv", "s.csv"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = LinesOf(result.out);
  ASSERT_EQ(lines.size(), 8u) << result.out;
  EXPECT_EQ(lines[0], "plan: 6 of 6 runs (2 combinations x 3 replicates, seeds 3 to 5), 2 at once, in this "
                      "order:");
  // Runs are numbered and start replicate after replicate; in each the
  // capped combination is expected to take longest and starts first.
  const char* runs[] = {"run=2 combination=2 replicate=1 seed=3 agents=5 threshold=9 grid=12x12 expected_s=",
                        "run=1 combination=1 replicate=1 seed=3 agents=5 threshold=0 grid=12x12 expected_s=",
                        "run=4 combination=2 replicate=2 seed=4",
                        "run=3 combination=1 replicate=2 seed=4",
                        "run=6 combination=2 replicate=3 seed=5",
                        "run=5 combination=1 replicate=3 seed=5"};
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(lines[i + 1].rfind(runs[i], 0), 0u) << lines[i + 1];
  // Runs this short are said as such, not as "about under 1 ms".
  EXPECT_EQ(lines[7].rfind("expected: under 1 ms with 2 at once (under 1 ms of runs)", 0), 0u) << lines[7];
  EXPECT_TRUE(directory.Names().empty()) << ::testing::PrintToString(directory.Names());
}

TEST(SweepReport, ProgressOffATerminalEndsWithALastLine) {
  const ScratchDirectory directory("progress");
  const ProcessResult result = RunRunner(directory, With(kMixed, {"--progress", "--exclude-capped"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = LinesOf(result.err);
  ASSERT_FALSE(lines.empty());
  // The last line has to show the sweep as complete, and so without an estimate of the time left.
  EXPECT_EQ(lines.back().rfind("runs 6/6, ", 0), 0u) << result.err;
  EXPECT_EQ(lines.back().find("left"), std::string::npos) << result.err;
}

// On a terminal 30 columns wide (a pseudo-terminal that script(1) makes),
// every redraw of the progress line fits in 29: a line as wide as the
// terminal would wrap, and each redraw would leave a line behind. The time
// left is not what is cut off.
TEST(SweepReport, TheProgressBarFitsANarrowTerminal) {
  const ScratchDirectory directory("narrow");
  const std::string script = "cd '" + directory.Path() + "' && script -qec 'stty cols 30; " +
                             RUNNER_EXECUTABLE +
                             " --agents 300 --threshold 8 --runs 4 --jobs 2 --seed 1 --steps 200000 "
                             "--exclude-capped > /dev/null' /dev/null > tty.txt";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  std::string screen = directory.Read("tty.txt");
  std::size_t redraws = 0;
  std::stringstream in(screen);
  for (std::string part; std::getline(in, part, '\r');) {
    const std::size_t clear = part.find("\033[K");
    if (clear != std::string::npos) part.erase(clear);
    // Once there is a time left, it comes first: the rest is what is cut.
    if (part.rfind("runs ", 0) == 0 || part.find(" left, runs ") != std::string::npos) ++redraws;
    EXPECT_EQ(part.find(", about "), std::string::npos) << part;
    EXPECT_LE(part.size(), 29u) << part;
  }
  EXPECT_GT(redraws, 0u) << screen;
}

TEST(SweepReport, ResumedRunsHaveNoRateAndStayOutOfItsMean) {
  const ScratchDirectory directory("rates");
  const std::vector<std::string> sweep = {"--cells", "20", "--agents", "40", "--threshold", "1",
                                          "--seed",  "1",  "--runs",   "3",  "--table",     "t.csv"};
  ASSERT_EQ(RunRunner(directory, sweep).exitCode, 0);
  // The last run's row taken away: one run again, two read back.
  const std::string table = directory.Read("t.csv");
  // The search starts at size - 2 to step over the final newline and finds the one before the last
  // row. In "h\n1\n2\n", of size 6, it starts at 4, finds 3 and keeps the first 4 characters,
  // "h\n1\n".
  directory.Put("t.csv", table.substr(0, table.rfind('\n', table.size() - 2) + 1));
  const ProcessResult resumed = RunRunner(directory, With(sweep, {"--resume"}));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  const std::string mean = LineStarting(resumed.out, "mean ");
  auto fields = Fields(mean);
  EXPECT_EQ(fields["runs"], "3") << mean;
  // All three runs are in the means, but only the one done again has a rate.
  EXPECT_EQ(fields["steps_per_s_runs"], "1") << mean;
  // The mean of a single rate is that rate, so it must match the first line printed.
  EXPECT_EQ(fields["steps_per_s"], Fields(LinesOf(resumed.out)[0])["steps_per_s"]) << resumed.out;
}

TEST(SweepReport, EveryStandardErrorHasTwoSignificantDigitsHoweverManyRuns) {
  const ScratchDirectory directory("manyruns");
  // The standard error is the sd divided by sqrt(20000), about 141. An sd of 0.5 gives about
  // 0.0035, which two fixed decimals would show as 0.00.
  const ProcessResult result = RunRunner(
      directory, {"--cells", "6", "--agents", "3", "--threshold", "1", "--runs", "20000", "--seed", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto se = Fields(LineStarting(result.out, "se "));
  for (const char* figure : {"steps", "aggregated", "largest"}) {
    const std::string text = se[figure];
    ASSERT_FALSE(text.empty()) << figure;
    const double value = std::stod(text);
    EXPECT_GT(value, 0.0) << figure << "=" << text;
    // Two significant digits: the first two digits after the leading zeros.
    const std::size_t first = text.find_first_not_of("0.");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_GE(text.size() - first, 2u) << figure << "=" << text;
  }
}

} // namespace
