/*
 * Checks experiment files in both directions. Options from a command line are written as TOML by
 * FormatExperiment, read back through --experiment and must give the same plan. ParseExperiment
 * turns a file's text into settings that remember their file and line, and bad files must end in a
 * UsageError that names the place. Values of the right type but out of range are refused later, by
 * ParseOptions.
 */
#include "sweep/ExperimentFile.h"

#include "sweep/Plan.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

class RoundTrip : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RoundTrip, WritingAndReadingGivesTheSamePlan) {
  const ScratchDirectory directory("round");
  const Options typed = ParseOptions(GetParam());
  const std::string text = FormatExperiment(typed.settings);
  const Options read = ParseOptions({"--experiment", directory.Put("round.toml", text)});
  // Both plans get the same second argument, so a difference between them can come only from the
  // options.
  const ExperimentPlan want = MakePlan(typed, 5);
  const ExperimentPlan got = MakePlan(read, 5);
  EXPECT_EQ(got.provenance, want.provenance) << text;
  // Ends the test on a difference, because the loop over the runs below indexes both plans up to
  // this number.
  ASSERT_EQ(got.Runs(), want.Runs()) << text;
  for (std::size_t c = 0; c < want.Combinations(); ++c)
    EXPECT_EQ(got.CombinationAt(c), want.CombinationAt(c)) << text;
  for (std::size_t i = 0; i < want.Runs(); ++i)
    EXPECT_EQ(got.RunAt(i), want.RunAt(i)) << text;
  EXPECT_EQ(read.seed, typed.seed);
  EXPECT_EQ(read.tablePath, typed.tablePath);
  EXPECT_EQ(read.tableFormat, typed.tableFormat);
  EXPECT_EQ(read.csvPath, typed.csvPath);
  EXPECT_EQ(read.pngPath, typed.pngPath);
  EXPECT_EQ(read.statePath, typed.statePath);
  EXPECT_EQ(read.summaryPath, typed.summaryPath);
  EXPECT_EQ(read.excludeCapped, typed.excludeCapped);
  // Written again, the file is the same: the texts went through unchanged.
  EXPECT_EQ(FormatExperiment(read.settings), text);
}

// The texts are chosen to be hard to carry over: "$" and "0x" prefixes, a leading blank and plus
// sign, falling ranges, a seed above TOML's signed 64-bit integers, and file names with quotes and
// a backslash.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RoundTrip,
    ::testing::Values(std::vector<std::string>{},
                      std::vector<std::string>{"--agents", "$7D0", "--threshold", " +7"},
                      std::vector<std::string>{"--agents", "4000:1000:-1000,500", "--threshold", "$3:0xB:2",
                                               "--cells", "40,60:100:20", "--seed", "18446744073709551000",
                                               "--runs", "16", "--steps", "5000"},
                      std::vector<std::string>{"--panel", "200,404", "--seed", "0"},
                      std::vector<std::string>{"--table", "runs \"2\".jsonl", "--table-format", "jsonl",
                                               "--csv", "series\\all.csv", "--every", "10", "--png", "f.png",
                                               "--state", "end.pbm"},
                      std::vector<std::string>{"--summary", "sum.jsonl", "--exclude-capped"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>>& test) {
      // The lists have no name of their own, and a test name may hold only letters, digits and
      // underscores, so the index has to do.
      return "Case" + std::to_string(test.index);
    });

TEST(ExperimentFile, KeepsTheTextsAsTyped) {
  const Options typed = ParseOptions({"--agents", "$1F,0x10:0x20:8", "--threshold", "7", "--runs", "010"});
  const std::string text = FormatExperiment(typed.settings);
  // Only 7 is written as a number. TOML allows no leading zero in an integer, so '010' has to be
  // quoted to keep its text, as does the list.
  EXPECT_EQ(text, "# vicsek-szalay-run experiment: run it with --experiment FILE\n"
                  "agents = '$1F,0x10:0x20:8'\n"
                  "threshold = 7\n"
                  "runs = '010'\n");
}

TEST(ExperimentFile, ReadsIntegersAndTextsWithWhereEachCameFrom) {
  const ExperimentSettings settings = ParseExperiment(
      "# sweep\nagents = 0x10\nthreshold = '3:5:1'\n\nseed = \"18446744073709551615\"\n", "s.toml");
  // Ends the test if a key was lost, since at() would throw below.
  ASSERT_EQ(settings.size(), 3u);
  // TOML reads 0x10 itself; a text keeps the prefix for the window's reading.
  EXPECT_EQ(settings.at("agents").text, "16");
  EXPECT_EQ(settings.at("agents").origin, "s.toml:2: agents");
  EXPECT_EQ(settings.at("threshold").text, "3:5:1");
  // Seeds beyond TOML's integers go as texts.
  EXPECT_EQ(settings.at("seed").text, "18446744073709551615");
  EXPECT_EQ(settings.at("seed").origin, "s.toml:5: seed");
}

// Joins the text the given number of times, so "a." three times is "a.a.a."; zero gives an empty
// text.
std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i)
    all += text;
  return all;
}

struct BadFile {
  std::string text;
  // A part of the expected message. For plain TOML syntax errors it is just the file and line, so
  // the wording of the rest is left open.
  std::string message;
};

// Lets GoogleTest print the file's text for a case. It has to stand in the namespace of BadFile to
// be found.
std::ostream& operator<<(std::ostream& out, const BadFile& c) { return out << c.text; }

class RefusesBadExperimentFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusesBadExperimentFiles, NamingTheFileAndLine) {
  try {
    ParseExperiment(GetParam().text, "sweep.toml");
    // Reached only if nothing was thrown. Another type of exception is not caught below and fails
    // the test as well.
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

// The line named is where the fault shows: for a key given twice it is the second one, and a
// comment or empty lines before it are counted.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusesBadExperimentFiles,
    ::testing::Values(
        BadFile{"agents = \"100\"\nthreshold = \n", "sweep.toml:2:"},
        BadFile{"agents = \"100\nthreshold = 3\n", "sweep.toml:1:"},
        BadFile{"agents = 1\nagents = 2\n", "sweep.toml:2:"},
        BadFile{"# typo\nagent = \"100\"\n", "sweep.toml:2: unknown key 'agent'"},
        BadFile{"[model]\nagents = 100\n", "sweep.toml:1: unknown key 'model'"},
        BadFile{"threshold = true\n", "sweep.toml:1: threshold must be a text or an integer, not a boolean"},
        BadFile{"threshold = 7.5\n", "threshold must be a text or an integer, not a floating-point number"},
        BadFile{"threshold = [3, 5]\n", "threshold must be a text or an integer, not an array"},
        BadFile{"\n\ntable = 3\n", "sweep.toml:3: table must be a text, not an integer"},
        BadFile{"exclude_capped = 'yes'\n", "sweep.toml:1: exclude_capped must be true or false, not a text"},
        BadFile{"runs = true\n", "runs must be a text or an integer, not a boolean"},
        BadFile{"seed = 1979-05-27\n", "seed must be a text or an integer, not a date or time"},
        // Nested deep enough to overflow the parser's stack, were it parsed.
        BadFile{"agents = 1\n" + Repeated("a.", 40000) + "a = 1\n", "sweep.toml:2: keys or values nested more than"},
        BadFile{"[" + Repeated("a.", 40000) + "a]\n", "sweep.toml:1: keys or values nested more than"},
        BadFile{"x = " + Repeated("[", 40000) + "\n", "sweep.toml:1: keys or values nested more than"},
        BadFile{"x = " + Repeated("{a=", 40000) + "\n", "sweep.toml:1: keys or values nested more than"}));

// A list of numbers, however long, and texts holding dots and brackets are
// no nesting.
TEST(ExperimentFile, LongListsAndTextsAreNoNesting) {
  std::string list = "[";
  // A hundred numbers with decimal points, which must not be taken for the dots of a nested key.
  for (int i = 0; i < 100; ++i)
    list += std::to_string(i) + ".5, ";
  list += "1.5]";
  // The file is still refused, because x is an unknown key. The second call looks at the message,
  // to be sure that nesting was not the reason.
  EXPECT_THROW(ParseExperiment("x = " + list + "\n", "sweep.toml"), UsageError) << "x is no key";
  try {
    ParseExperiment("x = " + list + "\n", "sweep.toml");
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()).find("nested"), std::string::npos) << error.what();
  }
  // Here the key is a known one, so the file has to be accepted: inside the quotes the 300
  // characters open nothing.
  const ExperimentSettings settings =
      ParseExperiment("table = '" + Repeated("[.{", 100) + "'\n", "sweep.toml");
  EXPECT_FALSE(settings.empty());
}

TEST(ExperimentFile, ValuesAreCheckedAsTypedOnesAreWithTheLineInTheMessage) {
  const ScratchDirectory directory("values");
  // -5 is a proper TOML integer, so reading the file lets it pass; the range check for typed
  // options refuses it and puts the file's line in front.
  const std::string path = directory.Put("values.toml", "agents = 100\n\nsteps = -5\n");
  try {
    ParseOptions({"--experiment", path});
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()),
              path + ":3: steps: '-5' is not a whole number from 0 to 1000000000000");
  }
}

TEST(ExperimentFile, RefusesAFileTooLargeToBeOne) {
  const ScratchDirectory directory("large");
  // 2 << 20 is 2097152 characters. They form one long comment, which is valid TOML, so only the
  // size can be the reason for refusing it.
  const std::string path = directory.Put("large.toml", std::string(2 << 20, '#'));
  try {
    ReadExperimentFile(path);
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find("is larger than"), std::string::npos) << error.what();
  }
}

} // namespace
