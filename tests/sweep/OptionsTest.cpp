/*
 * Checks how ParseOptions turns a list of arguments into an Options, and how it refuses a list it
 * cannot use. Accepted lists are compared with the expected values; refused ones have to throw,
 * EConvertError for text that is no integer and UsageError for the other faults tried. Tables of
 * cases feed parameterised tests that run one row at a time, so a new case is usually a new row.
 * Tests that need an experiment file write it to a scratch directory first and pass its path as an
 * argument. The help text is checked too, for what it has to mention and for its width.
 */
#include "sweep/Options.h"

#include "analysis/HelpText.h"
#include "model/World.h"
#include "platform/IntegerText.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Keeps only the numbers, so the text each population was typed as goes unchecked here; tests that
// care about the text compare whole PopulationItems instead.
std::vector<std::int32_t> Counts(const Options& options) {
  std::vector<std::int32_t> counts;
  for (const PopulationItem& item : options.agents)
    counts.push_back(item.count);
  return counts;
}

// Reads the columns alone. Rows and canvas are compared only in tests that list whole FieldSizes.
std::vector<std::int32_t> Sides(const Options& options) {
  std::vector<std::int32_t> sides;
  for (const FieldSize& field : options.fields)
    sides.push_back(field.columns);
  return sides;
}

// The expected field ties cells to canvas by canvas = 3 * cells - 1: 3 * 135 - 1 = 404. A changed
// default also breaks the rows of SweepExpands, which repeat 2000, 7 and 135 for the options they
// leave out.
TEST(Options, WithoutArgumentsRunTheWindowsDefaultWorldOnce) {
  const Options options = ParseOptions({});
  EXPECT_EQ(options.agents, (std::vector<PopulationItem>{{"2000", 2000}}));
  EXPECT_EQ(options.thresholds, std::vector<std::int32_t>{7});
  EXPECT_EQ(options.fields, (std::vector<FieldSize>{FieldSize{135, 135, 404, 404, "--panel 404"}}));
  EXPECT_EQ(options.runs, 1);
  EXPECT_EQ(options.maxSteps, 1'000'000);
  EXPECT_EQ(options.every, 1);
  EXPECT_FALSE(options.seed);
  EXPECT_EQ(options.tableFormat, TableFormat::Csv);
}

// One argument list with all three lists it should expand to. A row fills in the default for each
// option it doesn't give, so an option that disturbs another's values fails as well.
struct Sweep {
  std::vector<std::string> arguments;
  std::vector<std::int32_t> agents;
  std::vector<std::int32_t> thresholds;
  std::vector<std::int32_t> sides;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Sweep& c) { return out << Joined(c.arguments); }

class SweepExpands : public ::testing::TestWithParam<Sweep> {};

// Vector equality covers length and order as well as values, so a sorted result would fail for a
// falling range such as 11:3:-4.
TEST_P(SweepExpands, IntoTheValuesInTheOrderGiven) {
  const Options options = ParseOptions(GetParam().arguments);
  EXPECT_EQ(Counts(options), GetParam().agents);
  EXPECT_EQ(options.thresholds, GetParam().thresholds);
  EXPECT_EQ(Sides(options), GetParam().sides);
}

// A range FROM:TO:STEP starts at FROM and includes TO only if a step lands on it: 1:10:4 gives 1,
// 5, 9, since 13 would pass 10, while 3:11:2 ends on 11 itself. The step's sign gives the
// direction, and with equal bounds either sign yields the one value. Ranges and single values mix
// in a list, so 4000:1000:-1000,500 makes five populations. Panels are turned into cells, 200 into
// 67 and 404 into 135.
INSTANTIATE_TEST_SUITE_P(
    Lists, SweepExpands,
    ::testing::Values(Sweep{{"--threshold", "3,5,9"}, {2000}, {3, 5, 9}, {135}},
                      // No agent for a count below zero, as the world places them.
                      Sweep{{"--agents", "-5,10"}, {0, 10}, {7}, {135}},
                      Sweep{{"--threshold", "3:11:2"}, {2000}, {3, 5, 7, 9, 11}, {135}},
                      Sweep{{"--threshold", "11:3:-4"}, {2000}, {11, 7, 3}, {135}},
                      // The last value is the last step short of TO.
                      Sweep{{"--threshold", "1:10:4"}, {2000}, {1, 5, 9}, {135}},
                      Sweep{{"--threshold", "5:5:1"}, {2000}, {5}, {135}},
                      Sweep{{"--threshold", "5:5:-3"}, {2000}, {5}, {135}},
                      Sweep{{"--threshold", "-2:2:2"}, {2000}, {-2, 0, 2}, {135}},
                      // Bounds and steps are read as the window reads its fields.
                      Sweep{{"--threshold", "$3:0xB:x4"}, {2000}, {3, 7, 11}, {135}},
                      Sweep{{"--threshold", " +7, 8"}, {2000}, {7, 8}, {135}},
                      Sweep{{"--agents", "4000:1000:-1000,500"}, {4000, 3000, 2000, 1000, 500}, {7}, {135}},
                      Sweep{{"--agents", "$1F,0x10"}, {31, 16}, {7}, {135}},
                      Sweep{{"--cells", "40:100:30,135"}, {2000}, {7}, {40, 70, 100, 135}},
                      Sweep{{"--cells", "100:40:-30"}, {2000}, {7}, {100, 70, 40}},
                      Sweep{{"--panel", "200,404"}, {2000}, {7}, {67, 135}},
                      Sweep{{"--agents=10,20", "--threshold=3", "--cells=10"}, {10, 20}, {3}, {10}}));

// $7D0 is hexadecimal for 2000, and the item keeps both the typed text and the number. Values that
// come out of a range were never typed one by one, so their text is the plain decimal: 3:5:2 gives
// "3" and "5".
TEST(Options, APopulationTypedAsAValueReachesTheWorldAsTyped) {
  const Options options = ParseOptions({"--agents", "$7D0,3:5:2"});
  EXPECT_EQ(options.agents, (std::vector<PopulationItem>{{"$7D0", 2000}, {"3", 3}, {"5", 5}}));
}

// With --cells the canvas follows from the cells, 3 * 66 - 1 = 197. With --panel the canvas is the
// size given and the cells follow from it, 200 to 67. The last member holds the option as given,
// which tells the two ways apart even where the sizes agree.
TEST(Options, FieldsKeepTheirCanvasAndHowTheyWereGiven) {
  EXPECT_EQ(ParseOptions({"--cells", "66"}).fields,
            (std::vector<FieldSize>{FieldSize{66, 66, 197, 197, "--cells 66"}}));
  EXPECT_EQ(ParseOptions({"--panel", "200"}).fields,
            (std::vector<FieldSize>{FieldSize{67, 67, 200, 200, "--panel 200"}}));
}

// Arguments that fail while a number is read. The message is compared as a whole, unlike the
// fragment in BadUsage, so any change to its wording or quoting shows up here.
struct BadItem {
  std::vector<std::string> arguments;
  // The whole message, as the window's error box would show it without its
  // full stop.
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const BadItem& c) { return out << Joined(c.arguments); }

class RefusesConversion : public ::testing::TestWithParam<BadItem> {};

// Reaching ADD_FAILURE means that nothing was thrown. An exception of another type isn't caught
// here and fails the test through GoogleTest, so the type is checked along with the text.
TEST_P(RefusesConversion, WithTheWindowsMessageNamingOptionAndItem) {
  try {
    ParseOptions(GetParam().arguments);
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), GetParam().message);
  }
}

// The message quotes just the faulty part, not the whole argument: 'abc' out of 3,abc,5 and '1z'
// out of 3:1z:1. 2147483648 is 2^31, one more than a signed 32-bit integer holds. A blank after
// the digits is refused, though one before them is accepted in the table above, and a prefix such
// as 0x needs at least one digit after it.
INSTANTIATE_TEST_SUITE_P(
    Items, RefusesConversion,
    ::testing::Values(BadItem{{"--threshold", "abc"}, "--threshold: 'abc' ist kein gültiger Integerwert"},
                      BadItem{{"--threshold", "3,abc,5"}, "--threshold: 'abc' ist kein gültiger Integerwert"},
                      BadItem{{"--threshold", "3:1z:1"}, "--threshold: '1z' ist kein gültiger Integerwert"},
                      BadItem{{"--threshold", "2147483648"},
                              "--threshold: '2147483648' ist kein gültiger Integerwert"},
                      BadItem{{"--agents", ""}, "--agents: '' ist kein gültiger Integerwert"},
                      BadItem{{"--agents", "12 "}, "--agents: '12 ' ist kein gültiger Integerwert"},
                      BadItem{{"--agents", "5,0x"}, "--agents: '0x' ist kein gültiger Integerwert"}));

// Every 32-bit population is one the fast step holds; beyond them the text
// is no integer, wherever it was given.
TEST(Options, PopulationsGoToTheTopOf32BitsNamingWhereOneBeyondWasGiven) {
  const ScratchDirectory directory("large");
  EXPECT_EQ(ParseOptions({"--agents", "2147483647"}).agents[0].count, Options::MaxAgents);
  // 134217728 + 2013265919 = 2147483647, so the second value lands exactly on the top. One more
  // step would no longer fit in 32 bits, so the expansion has to end here without wrapping round.
  EXPECT_EQ(ParseOptions({"--agents", "134217728:2147483647:2013265919"}).agents[1].count, Options::MaxAgents);
  const std::string file = directory.Put("large.toml", "runs = 2\nagents = '2147483648'\n");
  // The same number arrives as a single value, as the upper bound of a range and from a file. On
  // the command line the origin is the option; in a file it is path, line and key, with no dashes
  // before the key. The range would reach its bound in one step, 1000 + 2147482648 = 2147483648.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--agents", "2147483648"}, "--agents"},
      {{"--agents", "1000:2147483648:2147482648"}, "--agents"},
      {{"--experiment", file}, file + ":2: agents"}};
  for (const auto& [arguments, origin] : cases) {
    try {
      ParseOptions(arguments);
      ADD_FAILURE() << Joined(arguments) << " accepted";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), origin + ": '2147483648' ist kein gültiger Integerwert");
    }
  }
}

// Arguments that are refused for a reason other than unreadable integer text. Only a fragment of
// the message is given, so the rest of the wording may change freely.
struct BadUsage {
  std::vector<std::string> arguments;
  std::string fragment;
};

std::ostream& operator<<(std::ostream& out, const BadUsage& c) { return out << Joined(c.arguments); }

class RefusesUsage : public ::testing::TestWithParam<BadUsage> {};

// The full message is printed when the fragment isn't in it, which shows at once whether another
// check refused the arguments first.
TEST_P(RefusesUsage, WithAMessageThatSaysWhy) {
  try {
    ParseOptions(GetParam().arguments);
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().fragment), std::string::npos) << error.what();
  }
}

// Duplicates are found by value, not by text: $10 and 16 are the same population, and -5 and 0
// both place no agents. In 1,000,000 the item 000 also comes twice, yet the message about
// thousands has to win. Sizes take plain digits only, so $10 is refused for --cells though
// --agents accepts it. The limit of 1000000 holds for one range and for the whole sweep, which
// multiplies its lists and runs: 1000 * 1001 = 1001000, and 100 * 100000 = 10000000.
INSTANTIATE_TEST_SUITE_P(
    Lists, RefusesUsage,
    ::testing::Values(
        BadUsage{{"--threshold", "3,,5"}, "--threshold: an empty item in '3,,5'"},
        BadUsage{{"--threshold", "3,"}, "an empty item in '3,'"},
        BadUsage{{"--threshold", "3:11:0"}, "--threshold: '3:11:0': the step must not be 0"},
        BadUsage{{"--threshold", "11:3:2"}, "'11:3:2': a step of 2 never reaches 3 from 11"},
        BadUsage{{"--threshold", "3:11:-1"}, "a step of -1 never reaches 11 from 3"},
        BadUsage{{"--threshold", "3:11"}, "--threshold: '3:11' is not a range FROM:TO:STEP"},
        BadUsage{{"--threshold", "3:11:2:1"}, "'3:11:2:1' is not a range FROM:TO:STEP"},
        BadUsage{{"--threshold", "3::1"}, "'3::1' is not a range FROM:TO:STEP"},
        BadUsage{{"--threshold", "3,5,3"}, "--threshold: the value 3 comes twice in '3,5,3'"},
        // A comma that a reader takes for a thousands separator.
        BadUsage{{"--agents", "2,000"},
                 "--agents: '000' after a comma in '2,000' looks like a group of "
                 "thousands"},
        BadUsage{{"--agents", "1,000,000"}, "'000' after a comma in '1,000,000'"},
        BadUsage{{"--cells", "40,060"}, "--cells: '060' after a comma"},
        BadUsage{{"--agents", "$10,16"}, "the value 16 comes twice"},
        // The world places no agent for a count below zero.
        BadUsage{{"--agents", "-5,0,-1"}, "--agents: '0' places 0 agents, as '-5' does: the same combination twice"},
        BadUsage{{"--threshold", "-2147483648:2147483647:1"}, "has more than 1000000 values"},
        BadUsage{{"--cells", "0"}, "--cells: '0' is not a whole number from 1 to 16384"},
        BadUsage{{"--cells", "16300:16400:50"},
                 "--cells: '16300:16400:50' includes 16400, not a whole number from 1"},
        BadUsage{{"--cells", "$10"}, "--cells: '$10' is not a whole number"},
        BadUsage{{"--cells", "10:20:x"}, "--cells: 'x' is not a whole number"},
        BadUsage{{"--panel", "1"}, "--panel: '1' is not a whole number from 2 to 49153"},
        BadUsage{{"--panel", "404", "--cells", "135"}, "--panel and --cells cannot be combined"},
        BadUsage{{"--agents", "1:1000:1", "--threshold", "1:1001:1"},
                 "the sweep has 1001000 runs; at most 1000000"},
        BadUsage{{"--threshold", "1:100:1", "--runs", "100000"}, "the sweep has 10000000 runs"}));

// A second table for the same test; its prefix has to differ from that of the first. Where one
// option depends on another, a row supplies whatever would otherwise be refused: --resume with
// --overwrite also gets --table and --seed, and --every 0 gets --csv, so that only the intended
// fault is left. The seed 18446744073709551615 is 2^64 - 1, which leaves no room for the seed of a
// second run.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusesUsage,
    ::testing::Values(
        BadUsage{{"--frobnicate"}, "unknown option '--frobnicate'"},
        BadUsage{{"table.csv"}, "unexpected argument 'table.csv'"},
        BadUsage{{"--table"}, "--table needs a value"},
        // A value forgotten: the next option is not taken for it.
        BadUsage{{"--table", "--progress"},
                 "--table needs a value, and '--progress' is an option; write --table=--progress if"},
        BadUsage{{"--csv", "--seed", "1"}, "--csv needs a value, and '--seed' is an option"},
        BadUsage{{"--agents", "--cells=10"}, "--agents needs a value, and '--cells=10' is an option"},
        BadUsage{{"--resume", "--overwrite", "--table", "t", "--seed", "1"},
                 "--resume and --overwrite cannot be combined"},
        BadUsage{{"--table", ""}, "--table needs a file name"},
        BadUsage{{"--state="}, "--state needs a file name"},
        BadUsage{{"--experiment", ""}, "--experiment needs a file name"},
        BadUsage{{"--seed", "18446744073709551615", "--runs", "2"},
                 "--seed: the seeds of 2 runs would pass 2^64 - 1"},
        BadUsage{{"--steps", "-1"}, "--steps: '-1' is not a whole number from 0 to"},
        BadUsage{{"--runs", "100001"}, "--runs: '100001' is not a whole number from 1 to 100000"},
        BadUsage{{"--jobs", "0"}, "--jobs: '0' is not a whole number from 1 to 1024"},
        BadUsage{{"--threads", "-1"}, "--threads: '-1' is not a whole number from 0 to 1024"},
        BadUsage{{"--every", "0", "--csv", "s.csv"}, "--every: '0' is not a whole number from 1"},
        BadUsage{{"--every", "10"}, "--every needs --csv"},
        BadUsage{{"--table-format", "xml", "--table", "t"}, "--table-format: 'xml' is neither csv nor jsonl"},
        BadUsage{{"--table-format", "jsonl"}, "--table-format needs --table"},
        BadUsage{{"--resume"}, "--resume needs --table"},
        BadUsage{{"--resume", "--table", "t.csv"}, "--resume needs --seed"},
        BadUsage{{"--resume=yes"}, "--resume takes no value"},
        BadUsage{{"--analyse", "f.pbm", "--cells", "10"}, "--analyse cannot be combined with --cells"},
        BadUsage{{"--png", "f.png", "--analyse", "f.pbm"}, "--analyse cannot be combined with --png"},
        BadUsage{{"--analyse", "f.pbm", "--progress"}, "--analyse cannot be combined with --progress"},
        BadUsage{{"--experiment", "/nonexistent-dir/sweep.toml"},
                 "--experiment: cannot read '/nonexistent-dir/sweep.toml': No such file or directory"}));

// The options have to be valid together: --resume needs --table and --seed, --table-format needs
// --table, and --every needs --csv. The values for steps, runs, every and the table format differ
// from the defaults, so an ignored option can't pass unnoticed.
TEST(Options, TakesEveryOptionOfARunnerSweep) {
  const Options options = ParseOptions({"--seed",
                                        "42",
                                        "--steps",
                                        "500",
                                        "--runs",
                                        "16",
                                        "--jobs",
                                        "3",
                                        "--threads",
                                        "2",
                                        "--csv",
                                        "s.csv",
                                        "--every",
                                        "10",
                                        "--png",
                                        "f.png",
                                        "--state",
                                        "end.pbm",
                                        "--table",
                                        "t.jsonl",
                                        "--table-format",
                                        "jsonl",
                                        "--resume",
                                        "--progress",
                                        "--write-experiment",
                                        "sweep.toml",
                                        "--summary",
                                        "sum.csv",
                                        "--exclude-capped",
                                        "--plan"});
  EXPECT_EQ(options.seed, 42u);
  EXPECT_EQ(options.maxSteps, 500);
  EXPECT_EQ(options.runs, 16);
  EXPECT_EQ(options.jobs, 3);
  EXPECT_EQ(options.threads, 2);
  EXPECT_EQ(options.csvPath, "s.csv");
  EXPECT_EQ(options.every, 10);
  EXPECT_EQ(options.pngPath, "f.png");
  EXPECT_EQ(options.statePath, "end.pbm");
  EXPECT_EQ(options.tablePath, "t.jsonl");
  EXPECT_EQ(options.tableFormat, TableFormat::JsonLines);
  EXPECT_TRUE(options.resume);
  EXPECT_TRUE(options.progress);
  EXPECT_EQ(options.writeExperimentPath, "sweep.toml");
  EXPECT_EQ(options.summaryPath, "sum.csv");
  EXPECT_TRUE(options.excludeCapped);
  EXPECT_TRUE(options.planOnly);
  // --overwrite can't join the list above because it excludes --resume, so it is parsed by itself.
  EXPECT_FALSE(options.overwrite);
  EXPECT_TRUE(ParseOptions({"--overwrite"}).overwrite);
}

// The equals sign leaves no doubt about where the value begins. Given as two arguments, the same
// pair is refused, since --progress would be taken for a forgotten value.
TEST(Options, AValueAfterAnEqualsSignMayStartWithDashes) {
  EXPECT_EQ(ParseOptions({"--table=--progress"}).tablePath, "--progress");
}

TEST(Options, AnalyseStandsAlone) {
  const Options options = ParseOptions({"--analyse", "field.pbm"});
  EXPECT_EQ(options.analysePath, "field.pbm");
}

// 'abc' alone would throw. The bad value stands before --help in one case and after --version in
// the other, so parsing must not give up at the first fault before it has seen these two.
TEST(Options, HelpAndVersionWinOverAnythingElse) {
  EXPECT_TRUE(ParseOptions({"--threshold", "abc", "--help"}).help);
  EXPECT_TRUE(ParseOptions({"--version", "--threshold", "abc"}).version);
}

// Each name is searched for with two blanks before it and one after. The one after matters where a
// name begins another: without it --table would be found in --table-format.
TEST(Options, TheHelpDescribesEveryOptionAndTheMeasures) {
  const std::string help = UsageText();
  for (const char* option : {"--agents",
                             "--threshold",
                             "--panel",
                             "--cells",
                             "--steps",
                             "--seed",
                             "--runs",
                             "--jobs",
                             "--threads",
                             "--table",
                             "--table-format",
                             "--resume",
                             "--csv",
                             "--every",
                             "--png",
                             "--state",
                             "--progress",
                             "--summary",
                             "--exclude-capped",
                             "--overwrite",
                             "--plan",
                             "--experiment",
                             "--write-experiment",
                             "--analyse",
                             "--version",
                             "--help"})
    EXPECT_NE(help.find(std::string("  ") + option + " "), std::string::npos) << option;
  EXPECT_NE(help.find(AnalysisHelpText()), std::string::npos);
  EXPECT_NE(help.find("common random numbers"), std::string::npos);
  EXPECT_NE(help.find("cgroup's CPU quota"), std::string::npos);
  for (const char* status : {"0 on success", "1 when an output", "2 on bad", "130 or 143"})
    EXPECT_NE(help.find(status), std::string::npos) << status;
  // Measures each line without its newline, 79 bytes at most. The loop ends at the last newline,
  // so text after that would go unmeasured.
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
}

// The overriding options stand on both sides of --experiment, so their position must not matter.
// --panel also has to displace the file's cells: given together on the command line the two would
// be refused. Agents and seed aren't overridden and keep the file's values.
TEST(Options, TheCommandLineOverridesTheExperimentFile) {
  const ScratchDirectory directory("experiment");
  const std::string file = directory.Put(
      "override.toml", "agents = \"100,200\"\nthreshold = \"3:5:1\"\ncells = 40\nseed = 9\nruns = 2\n");
  const Options fromFile = ParseOptions({"--experiment", file});
  EXPECT_EQ(Counts(fromFile), (std::vector<std::int32_t>{100, 200}));
  EXPECT_EQ(fromFile.thresholds, (std::vector<std::int32_t>{3, 4, 5}));
  EXPECT_EQ(Sides(fromFile), std::vector<std::int32_t>{40});
  EXPECT_EQ(fromFile.seed, 9u);
  EXPECT_EQ(fromFile.runs, 2);

  // A field on the command line replaces the file's, cells or panel.
  const Options overridden = ParseOptions({"--threshold", "7", "--experiment", file, "--panel", "200"});
  EXPECT_EQ(Counts(overridden), (std::vector<std::int32_t>{100, 200}));
  EXPECT_EQ(overridden.thresholds, std::vector<std::int32_t>{7});
  EXPECT_EQ(overridden.fields, (std::vector<FieldSize>{FieldSize{67, 67, 200, 200, "--panel 200"}}));
  EXPECT_EQ(overridden.seed, 9u);
}

TEST(Options, AFaultInTheExperimentFileNamesTheFileAndLine) {
  const ScratchDirectory directory("experiment");
  const std::string file = directory.Put("faulty.toml", "# a sweep\nagents = \"100\"\nthreshold = \"3,x\"\n");
  try {
    ParseOptions({"--experiment", file});
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), file + ":3: threshold: 'x' ist kein gültiger Integerwert");
  }
  const std::string cells = directory.Put("cells.toml", "cells = 0\n");
  try {
    ParseOptions({"--experiment", cells});
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), cells + ":1: cells: '0' is not a whole number from 1 to 16384");
  }
}

} // namespace
