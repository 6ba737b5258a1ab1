/*
 * Checks how command-line options become an experiment plan and what follows from it: the
 * numbering and seeds of the runs, the order they start in, the estimate of their work, the
 * provenance text and the names of the files written. Most tests pass argument lists through
 * ParseOptions and MakePlan with a fixed seed, then ask the plan about single runs by index. The
 * estimates are tested on combinations built by hand. The tests of clashing outputs need real
 * files and links, which their fixture creates in a temporary directory before each test and
 * removes afterwards.
 */
#include "sweep/Plan.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Going through the option parser keeps the tests on the path that real arguments take. The fixed
// seed makes the expected seeds computable: replicate 0 has 100, replicate 1 has 101.
ExperimentPlan Plan(const std::vector<std::string>& arguments, std::uint64_t seed = 100) {
  return MakePlan(ParseOptions(arguments), seed);
}

// The nested loops spell out the expected numbering, with i as the run's index. For i = 13 the
// replicate is 13 / 8 = 1 and the combination 13 % 8 = 5, which is 200 agents, threshold 3 and 30
// cells, with seed 101 and run number 14.
TEST(Plan, IsTheFullFactorialWithAgentsSlowestReplicateAfterReplicate) {
  const ExperimentPlan plan =
      Plan({"--agents", "300,200", "--threshold", "3:5:2", "--cells", "40,30", "--runs", "2", "--steps",
            "900", "--every", "5", "--csv", "s.csv", "--threads", "3"});
  // Two values for each of three options give 8 combinations, and two replicates of those give 16
  // runs. The loops below index the plan up to that count, so a wrong one stops the test here.
  ASSERT_EQ(plan.Combinations(), 8u);
  ASSERT_EQ(plan.Runs(), 16u);
  EXPECT_EQ(plan.replicates, 2);
  EXPECT_EQ(plan.firstSeed, 100u);
  std::size_t i = 0;
  for (std::int32_t replicate = 0; replicate < 2; ++replicate)
    for (const std::int32_t agents : {300, 200})
      for (const std::int32_t threshold : {3, 5})
        for (const std::int32_t cells : {40, 30}) {
          const RunPlan run = plan.RunAt(i);
          SCOPED_TRACE(i);
          EXPECT_EQ(run.agents, agents);
          EXPECT_EQ(run.agentsText, std::to_string(agents));
          EXPECT_EQ(run.threshold, threshold);
          EXPECT_EQ(run.columns, cells);
          EXPECT_EQ(run.rows, cells);
          // Three canvas pixels a cell, less one: 40 cells make 119.
          EXPECT_EQ(run.canvasWidth, 3 * cells - 1);
          EXPECT_EQ(run.fieldOption, "--cells " + std::to_string(cells));
          // Common random numbers: replicate i has the same seed in every
          // combination.
          EXPECT_EQ(run.seed, 100u + static_cast<std::uint64_t>(replicate));
          EXPECT_EQ(run.replicate, replicate);
          EXPECT_EQ(run.combination, static_cast<std::int32_t>(i % 8));
          EXPECT_EQ(run.run, static_cast<std::int32_t>(i + 1));
          EXPECT_EQ(run.maxSteps, 900);
          EXPECT_EQ(run.every, 5);
          EXPECT_EQ(run.threads, 3);
          // The plan can be asked about a combination by the run's index or by the combination's
          // own number; both ways have to agree with what the run itself says.
          const Combination combination = plan.CombinationAt(static_cast<std::size_t>(run.combination));
          EXPECT_EQ(plan.CombinationOf(i), static_cast<std::size_t>(run.combination));
          EXPECT_EQ(combination.index, run.combination);
          EXPECT_EQ(combination.agents.count, agents);
          EXPECT_EQ(combination.threshold, threshold);
          EXPECT_EQ(combination.field.columns, cells);
          ++i;
        }
  // More replicates keep the runs of fewer, by number.
  const ExperimentPlan more =
      Plan({"--agents", "300,200", "--threshold", "3:5:2", "--cells", "40,30", "--runs", "3", "--steps",
            "900", "--every", "5", "--csv", "s.csv", "--threads", "3"});
  // Three replicates make 24 runs. As the replicate varies slowest, the third one is appended as
  // runs 16 to 23, and the first 16 keep their index, seed and settings.
  for (std::size_t index = 0; index < plan.Runs(); ++index)
    EXPECT_EQ(plan.RunAt(index), more.RunAt(index)) << index;
}

// StartAt maps a place in the starting order to a run's index. Three populations and two
// thresholds make 6 combinations, with three replicates 18 runs.
TEST(Plan, StartsEveryRunOnceTheLongestExpectedFirst) {
  const ExperimentPlan plan =
      Plan({"--agents", "8000,500,2000", "--threshold", "3,9", "--cells", "135", "--runs", "3"});
  std::vector<std::size_t> startOrder;
  for (std::size_t k = 0; k < plan.Runs(); ++k)
    startOrder.push_back(plan.StartAt(k));
  // Sorted, the order has to read 0 to 17, which rules out both a run left out and one started
  // twice. A copy is sorted because the order itself is examined below.
  std::vector<std::size_t> sorted = startOrder;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    ASSERT_EQ(sorted[i], i);
  // The sparsest population at the higher threshold runs far longest; the
  // densest at the lower one shortest.
  const RunPlan first = plan.RunAt(startOrder.front());
  EXPECT_EQ(first.agents, 500);
  EXPECT_EQ(first.threshold, 9);
  const RunPlan last = plan.RunAt(startOrder.back());
  EXPECT_EQ(last.agents, 8000);
  EXPECT_EQ(last.threshold, 3);
  // Replicate after replicate, as the plan has them, each in the same order
  // of its combinations.
  for (std::size_t i = 0; i < startOrder.size(); ++i) {
    SCOPED_TRACE(i);
    // Place 8 belongs to replicate 8 / 6 = 1 and has to hold the same combination as place 8 % 6 =
    // 2.
    EXPECT_EQ(plan.RunAt(startOrder[i]).replicate, static_cast<std::int32_t>(i / 6));
    EXPECT_EQ(plan.RunAt(startOrder[i]).combination, plan.RunAt(startOrder[i % 6]).combination);
  }
}

// Two combinations of which the first has to get the larger estimate; the text names the pair when
// a test fails.
struct Longer {
  Combination longer;
  Combination shorter;
  const char* why;
};

std::ostream& operator<<(std::ostream& out, const Longer& c) { return out << c.why; }

// Builds a combination without the parser, as a square field with the canvas sides that belong to
// it: 135 cells give 404. The values are given by position, so they depend on the order in which
// the structs declare their members.
Combination Make(std::int32_t agents, std::int32_t threshold, std::int32_t cells) {
  return {0,
          {std::to_string(agents), agents},
          threshold,
          {cells, cells, 3 * cells - 1, 3 * cells - 1, "--cells"}};
}

class ExpectedWorkOrders : public ::testing::TestWithParam<Longer> {};

TEST_P(ExpectedWorkOrders, AsRunsOfTheModelTake) {
  // The default cap on steps, taken from an empty argument list so that it follows the options if
  // they change.
  const std::int64_t cap = ParseOptions({}).maxSteps;
  EXPECT_GT(ExpectedWork(GetParam().longer, cap), ExpectedWork(GetParam().shorter, cap));
}

// Each pair as measured with one seed, steps and agents multiplied.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ExpectedWorkOrders,
    ::testing::Values(Longer{Make(2000, 9, 135), Make(2000, 3, 135), "higher threshold"},
                      Longer{Make(2000, 7, 300), Make(2000, 7, 135), "larger field"},
                      Longer{Make(500, 7, 135), Make(2000, 7, 135), "sparser population"},
                      Longer{Make(2000, 7, 135), Make(8000, 7, 135), "sparser population, fewer agents"},
                      Longer{Make(4000, 7, 190), Make(1000, 7, 95), "same density, more agents"},
                      Longer{Make(2000, 9, 135), Make(500, 3, 200), "sparser but at a low threshold"},
                      Longer{Make(1, 7, 10), Make(0, 7, 4096), "no agents walk"}));

// Thresholds 30 and 40 are both expected to outlast 1000 steps, so both estimates stand at the cap
// and come out equal.
TEST(Plan, TheCapBoundsTheExpectedSteps) {
  // Beyond the cap, only the agents that walk make a difference.
  EXPECT_EQ(ExpectedWork(Make(100, 30, 1000), 1000), ExpectedWork(Make(100, 40, 1000), 1000));
  // Twice the agents outweigh the higher threshold, since the cap has made the expected steps the
  // same.
  EXPECT_GT(ExpectedWork(Make(200, 30, 1000), 1000), ExpectedWork(Make(100, 40, 1000), 1000));
}

// Two argument lists that have to describe one and the same experiment.
struct Spellings {
  std::vector<std::string> one;
  std::vector<std::string> other;
};

std::ostream& operator<<(std::ostream& out, const Spellings& c) {
  return out << Joined(c.one) << " / " << Joined(c.other);
}

// What decides a run's outcome; the texts it was given in do not.
auto Decisive(const RunPlan& run) {
  // The tuple holds copies, so it stays valid after the run it was made from is gone. The sampling
  // interval and the thread count are left out along with the texts.
  return std::tuple{run.agents,      run.threshold,    run.columns,  run.rows,
                    run.canvasWidth, run.canvasHeight, run.maxSteps, run.seed};
}

class SameExperiment : public ::testing::TestWithParam<Spellings> {};

TEST_P(SameExperiment, HasOneProvenanceAndTheSameRuns) {
  const ExperimentPlan one = Plan(GetParam().one);
  const ExperimentPlan other = Plan(GetParam().other);
  EXPECT_EQ(one.provenance, other.provenance);
  // The loop indexes both plans by the first one's count, so unequal counts have to stop the test.
  ASSERT_EQ(one.Runs(), other.Runs());
  for (std::size_t i = 0; i < one.Runs(); ++i)
    EXPECT_EQ(Decisive(one.RunAt(i)), Decisive(other.RunAt(i))) << i;
}

// Numbers may be written in hexadecimal with $ or 0x: $7D0 is 2000. A range stops at the last
// value within its end, so 3:12:2 gives 3, 5, 7, 9, 11, just as $3,5:9:2,0xB does. Output paths,
// jobs, threads and the progress display leave the provenance alone, and an option spelled out
// with its default value equals one left away.
INSTANTIATE_TEST_SUITE_P(
    Provenance, SameExperiment,
    ::testing::Values(Spellings{{"--agents", "$7D0"}, {"--agents", "2000"}},
                      Spellings{{"--threshold", "3:11:2"}, {"--threshold", "3,5,7,9,11"}},
                      Spellings{{"--threshold", "3:12:2"}, {"--threshold", "$3,5:9:2,0xB"}},
                      Spellings{{"--agents=500", "--runs", "2", "--cells", "40"},
                                {"--cells", "40", "--runs=2", "--agents", "500"}},
                      Spellings{{"--cells", "40", "--png", "a.png", "--jobs", "4", "--threads", "2"},
                                {"--cells", "40", "--table", "t.csv", "--progress"}},
                      Spellings{{}, {"--panel", "404", "--steps", "1000000", "--runs", "1"}}));

// The text has a fixed order whatever the order of the arguments, and it fills in defaults such as
// the threshold 7 and the seed that was handed to the plan.
TEST(Plan, ProvenanceNamesWhatDecidesTheOutcome) {
  EXPECT_EQ(Plan({"--agents", "220", "--cells", "40", "--runs", "3"}, 11).provenance,
            "--agents 220 --threshold 7 --cells 40 --seed 11 --steps 1000000 --runs 3");
  // Hexadecimal $1F comes out as 31, ranges stay ranges, and the sampling interval is named while
  // the path of its file is not.
  EXPECT_EQ(Plan({"--agents", "$1F,100:400:100", "--threshold", "9:3:-3,1", "--panel", "404", "--csv",
                  "s.csv", "--every", "10", "--steps", "50"},
                 7)
                .provenance,
            "--agents 31,100:400:100 --threshold 9:3:-3,1 --panel 404 --seed 7 --steps 50 --every 10");
}

TEST(Plan, DifferentExperimentsHaveDifferentProvenance) {
  // Swapping 3,5 to 5,3 counts as a different experiment because the order of the values decides
  // which run number each threshold gets.
  const std::vector<std::vector<std::string>> experiments{{},
                                                          {"--threshold", "3,5"},
                                                          {"--threshold", "5,3"},
                                                          {"--cells", "135"},
                                                          {"--steps", "99"},
                                                          {"--runs", "2"},
                                                          {"--agents", "1999"},
                                                          {"--csv", "s.csv", "--every", "2"}};
  std::set<std::string> seen;
  for (const auto& arguments : experiments)
    EXPECT_TRUE(seen.insert(Plan(arguments).provenance).second) << Joined(arguments);
}

// The run is an index from 0, not the number from 1 that a run carries.
struct PathCase {
  std::vector<std::string> arguments;
  std::string path;
  std::size_t run;
  std::string expected;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) {
  return out << Joined(c.arguments) << " " << c.path << " run " << c.run;
}

class PathsForRuns : public ::testing::TestWithParam<PathCase> {};

// A single run keeps the path as given. Replicates of one combination add the seed: run 2 from
// seed 42 gives field-44.png. Several combinations add their settings too: with two populations
// and two replicates, run 3 is replicate 1 of combination 1, hence a200 and s43. The addition goes
// before the extension, and neither a dot in a directory's name nor a leading dot starts one.
TEST_P(PathsForRuns, SayTheCombinationAndSeed) {
  const ExperimentPlan plan = Plan(GetParam().arguments, 42);
  EXPECT_EQ(PathForRun(GetParam().path, plan, plan.RunAt(GetParam().run)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PathsForRuns,
    ::testing::Values(PathCase{{}, "field.png", 0, "field.png"},
                      PathCase{{"--runs", "3"}, "field.png", 2, "field-44.png"},
                      PathCase{{"--runs", "3"}, "out/field", 1, "out/field-43"},
                      PathCase{{"--runs", "2"}, "out.d/field", 1, "out.d/field-43"},
                      PathCase{{"--runs", "2"}, ".hidden", 0, ".hidden-42"},
                      PathCase{{"--threshold", "7,-3"}, "field.png", 1, "field-a2000-t-3-p404-s42.png"},
                      PathCase{{"--agents", "100,200", "--cells", "40", "--runs", "2"},
                               "end.pbm",
                               3,
                               "end-a200-t7-c40-s43.pbm"}));

// The mask's extension is replaced; a name without one is extended, and the dot in out.d is not
// taken for an extension.
TEST(Plan, TheAgentsOfAStateGoBesideItsMask) {
  EXPECT_EQ(AgentsPathForState("end-42.pbm"), "end-42.agents.csv");
  EXPECT_EQ(AgentsPathForState("out.d/end"), "out.d/end.agents.csv");
}

// Files in a directory of this process's own.
class DistinctOutputs : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    directory_ = ::testing::TempDir() + "vsm_plan_" + std::to_string(getpid());
    std::filesystem::create_directories(directory_ + "/sub");
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    // The links need this file as their target.
    std::ofstream(directory_ + "/existing.csv") << "kept\n";
    std::ofstream(directory_ + "/sweep.toml") << "runs = 2\n";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string In(const std::string& name) const { return directory_ + "/" + name; }

  std::string directory_;
};

TEST_F(DistinctOutputs, RefusesTwoNamesOfOneFile) {
  // Comparing the texts of two paths cannot show that a hard link and its target are one file.
  // Without the links the cases that use them would test nothing, hence the assertions.
  ASSERT_EQ(link(In("existing.csv").c_str(), In("hard.csv").c_str()), 0);
  ASSERT_EQ(symlink(In("existing.csv").c_str(), In("soft.csv").c_str()), 0);
  // The names of single runs follow from the seed 42: two replicates write f-42.png and f-43.png,
  // and the state end-42.pbm has end-42.agents.csv beside it. Some clashes involve files that do
  // not exist yet, such as a.out, so they have to be found from the paths.
  const std::vector<std::vector<std::string>> clashes{
      {"--csv", In("a.out"), "--png", In("a.out")},
      {"--csv", In("a.out"), "--table", In("sub/../a.out")},
      {"--csv", In("a.out"), "--table", directory_ + "/./a.out"},
      {"--table", In("existing.csv"), "--csv", In("hard.csv")},
      {"--table", In("existing.csv"), "--csv", In("soft.csv")},
      // One run's picture is another's state.
      {"--runs", "2", "--png", In("f.png"), "--csv", In("f-43.png")},
      {"--runs", "2", "--png", In("f.png"), "--state", In("f.png")},
      {"--runs", "2", "--state", In("end.pbm"), "--csv", In("end-42.agents.csv")},
      {"--threshold", "3,4", "--png", In("f"), "--table", In("f-a2000-t4-p404-s42")},
      {"--experiment", In("sweep.toml"), "--table", In("sweep.toml")},
      {"--experiment", In("sweep.toml"), "--summary", In("sweep.toml")},
      {"--table", In("existing.csv"), "--summary", In("soft.csv")},
      {"--summary", In("a.out"), "--csv", In("sub/../a.out")},
      {"--runs", "2", "--state", In("end.pbm"), "--summary", In("end-43.agents.csv")}};
  for (const auto& arguments : clashes) {
    try {
      MakePlan(ParseOptions(arguments), 42);
      ADD_FAILURE() << Joined(arguments) << " accepted";
    } catch (const UsageError& error) {
      // A UsageError for some other reason must not pass for a detected clash.
      EXPECT_NE(std::string(error.what()).find("name the same file"), std::string::npos) << error.what();
    }
  }
}

// The files of every output of the table are the ones a sweep writes, and
// none of them may be another's: what the runner creates, probes and
// cleans up follows the table, whatever option is added to it.
TEST_F(DistinctOutputs, EveryOutputOfTheTableIsAFileOfTheSweep) {
  for (const OptionRow& row : OptionTable()) {
    if (!NamesOutput(row.role)) continue;
    // Each output is tried alone and with a single run, so its path reaches the file lists
    // unchanged.
    const Options options = ParseOptions({row.name, In("x.out")});
    const ExperimentPlan plan = MakePlan(options, 42);
    // Files of the whole sweep come first, then those of the run; an option's file may be in
    // either list, and the two together have to hold it once.
    std::vector<std::string> files = SweepFiles(options);
    const std::vector<std::string> ofRun = RunFiles(options, plan, plan.RunAt(0));
    files.insert(files.end(), ofRun.begin(), ofRun.end());
    std::vector<std::string> expected{In("x.out")};
    // An output with a companion file has it listed second, named without the .out extension.
    if (row.beside) expected.push_back(In("x") + row.beside);
    EXPECT_EQ(files, expected) << row.name;
  }
}

TEST_F(DistinctOutputs, AcceptsOutputsOfTheirOwn) {
  // A file that already exists is no clash by itself, and neither is the same name in another
  // directory.
  const std::vector<std::vector<std::string>> fine{
      {"--csv", In("a.csv"), "--png", In("a.png"), "--table", In("sub/a.csv"), "--state", In("a.pbm")},
      {"--runs", "3", "--png", In("f.png"), "--state", In("f.pbm"), "--csv", In("existing.csv")},
      {"--threshold", "3:9:1", "--runs", "2", "--png", In("f.png"), "--state", In("f.png.pbm")}};
  for (const auto& arguments : fine)
    EXPECT_NO_THROW(MakePlan(ParseOptions(arguments), 42)) << Joined(arguments);
}

} // namespace
