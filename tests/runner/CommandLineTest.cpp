// Runs the built executable as a user would and checks what it prints,
// writes and returns.
#include "analysis/Analysis.h"
#include "model/World.h"
#include "platform/Canvas.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// The message is the whole of standard error apart from its final newline, so these cases fail if
// the runner adds usage advice or any other text.
struct BadText {
  std::vector<std::string> arguments;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of BadText. A
// failing case is then shown by its command line.
std::ostream& operator<<(std::ostream& out, const BadText& c) { return out << Joined(c.arguments); }

class RefusesBadText : public ::testing::TestWithParam<BadText> {};

TEST_P(RefusesBadText, WithTheWindowsMessage) {
  const ScratchDirectory directory("badtext");
  const ProcessResult outcome = RunRunner(directory, GetParam().arguments);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.err, GetParam().message + "\n");
  EXPECT_EQ(outcome.out, "");
}

// The cases sit at the edges of what is read: nothing after the equals sign, a trailing blank, a
// fraction, a hex prefix without digits, and 2147483648, one more than a signed 32-bit integer
// holds. 2147483647 does pass as a number: a case of RefusesBadOptions gives it to --agents and is
// refused for its memory instead.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusesBadText,
    ::testing::Values(
        BadText{{"--agents", "abc"}, "--agents: 'abc' ist kein gültiger Integerwert."},
        BadText{{"--agents="}, "--agents: '' ist kein gültiger Integerwert."},
        BadText{{"--agents", "12 "}, "--agents: '12 ' ist kein gültiger Integerwert."},
        BadText{{"--threshold", "7.5"}, "--threshold: '7.5' ist kein gültiger Integerwert."},
        BadText{{"--threshold", "2147483648"}, "--threshold: '2147483648' ist kein gültiger Integerwert."},
        BadText{{"--threshold", "0x"}, "--threshold: '0x' ist kein gültiger Integerwert."},
        BadText{{"--agents", "2147483648"}, "--agents: '2147483648' ist kein gültiger Integerwert."}));

// The fragment has to occur somewhere in standard error, so a case may quote just the telling part
// and leave out a limit or the advice that follows.
struct BadOption {
  std::vector<std::string> arguments;
  std::string fragment;
};

std::ostream& operator<<(std::ostream& out, const BadOption& c) { return out << Joined(c.arguments); }

class RefusesBadOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(RefusesBadOptions, WithUsageAdvice) {
  const ScratchDirectory directory("badoption");
  const ProcessResult outcome = RunRunner(directory, GetParam().arguments);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_NE(outcome.err.find(GetParam().fragment), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // Nothing is written, not even a file named after the next option.
  EXPECT_TRUE(directory.Names().empty()) << ::testing::PrintToString(directory.Names());
}

// The two large seeds fail for different reasons. 18446744073709551616 is 2^64 and does not fit by
// itself; 18446744073709551615 fits, but with --runs 2 the second run would need the seed after
// it. --panel 404 and --cells 135 describe the same field, as the default run shows, and are
// refused together all the same.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusesBadOptions,
    ::testing::Values(
        BadOption{{"--frobnicate"}, "unknown option '--frobnicate'"},
        BadOption{{"-x"}, "unexpected argument '-x'"},
        BadOption{{"field.png"}, "unexpected argument 'field.png'"},
        BadOption{{"--seed"}, "--seed needs a value"},
        BadOption{{"--seed", "-1"}, "--seed: '-1' is not a whole number"},
        BadOption{{"--seed", "18446744073709551616"}, "--seed: '18446744073709551616'"},
        BadOption{{"--seed", "18446744073709551615", "--runs", "2"}, "would pass 2^64 - 1"},
        BadOption{{"--cells", "0"}, "--cells: '0' is not a whole number from 1 to 16384"},
        BadOption{{"--cells", "16385"}, "from 1 to 16384"}, BadOption{{"--cells", "12abc"}, "--cells: '12abc'"},
        BadOption{{"--panel", "1"}, "--panel: '1' is not a whole number from 2 to"},
        BadOption{{"--panel", "404", "--cells", "135"}, "cannot be combined"},
        BadOption{{"--steps", "-1"}, "--steps: '-1'"}, BadOption{{"--runs", "0"}, "--runs: '0'"},
        BadOption{{"--jobs", "many"}, "--jobs: 'many'"}, BadOption{{"--csv", ""}, "--csv needs a file name"},
        BadOption{{"--csv", "/nonexistent-dir/free.csv"}, "cannot write '/nonexistent-dir/free.csv'"},
        BadOption{{"--png", "/nonexistent-dir/field.png"}, "cannot write"},
        BadOption{{"--table", "--progress"}, "--table needs a value, and '--progress' is an option"},
        BadOption{{"--csv", "--seed", "1"}, "--csv needs a value, and '--seed' is an option"},
        BadOption{{"--agents", "2,000"},
                  "--agents: '000' after a comma in '2,000' looks like a group of "
                  "thousands"},
        BadOption{{"--analyse", "."}, "vicsek-szalay-run: cannot read '.': Is a directory\n"},
        BadOption{{"--summary", "/nonexistent-dir/s.csv"}, "cannot write '/nonexistent-dir/s.csv'"},
        BadOption{{"--cells", "2000", "--memory", "64M", "--table", "t.csv", "--png", "f.png"},
                  "vicsek-szalay-run: a run of 2000x2000 cells and 2000 agents needs about 173 MiB, more than "
                  "the 64 MiB that --memory allows\n"},
        // Beyond the populations the fast step held before it kept 31 bits of
        // an agent's index, refused by the memory alone.
        BadOption{{"--agents", "134217728", "--memory", "1G"},
                  "vicsek-szalay-run: a run of 135x135 cells and 134217728 agents needs about 5.1 GiB, more than "
                  "the 1.0 GiB that --memory allows\n"},
        BadOption{{"--agents", "2147483647", "--cells", "16384", "--memory", "64G"},
                  "vicsek-szalay-run: a run of 16384x16384 cells and 2147483647 agents needs about 84.3 GiB, more "
                  "than the 64.0 GiB that --memory allows\n"},
        // Without agents the analysis, once the world is gone, holds more
        // than the step did.
        BadOption{{"--cells", "16384", "--agents", "0", "--memory", "1G"},
                  "vicsek-szalay-run: a run of 16384x16384 cells and 0 agents needs about 2.5 GiB, more than "
                  "the 1.0 GiB that --memory allows\n"},
        BadOption{{"--memory", "12X"}, "--memory: '12X' is not a size"},
        BadOption{{"--memory", "0"}, "--memory: '0' is not a size"}));

// A fault in a file is reported under the key as written there, without dashes, after the file's
// name and line. The bad value stands second in the file, hence large.toml:2.
TEST(CommandLine, AValueFaultInAnExperimentFileNamesTheFileAndLine) {
  const ScratchDirectory directory("filevalue");
  directory.Put("large.toml", "runs = 2\nagents = '2147483648'\n");
  const ProcessResult outcome = RunRunner(directory, {"--experiment", "large.toml"});
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.err, "large.toml:2: agents: '2147483648' ist kein gültiger Integerwert.\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"large.toml"});
}

// Each run's line says where its time went, and the last one sums them; the
// results and their outputs are as without it.
TEST(CommandLine, TimingsSayWhereEachRunsTimeWentAndInAll) {
  const ScratchDirectory directory("timings");
  const std::vector<std::string> arguments = {"--agents", "300", "--runs", "2", "--seed", "4", "--cells", "40"};
  std::vector<std::string> timed = arguments;
  timed.push_back("--timings");
  const ProcessResult plain = RunRunner(directory, arguments);
  const ProcessResult outcome = RunRunner(directory, timed);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // Speeds differ from one run of the program to the next, so they are taken out of both texts
  // before the rest is compared.
  EXPECT_EQ(WithoutRates(outcome.out), WithoutRates(plain.out));
  const auto lines = LinesOf(outcome.err);
  // Two runs give two lines, and the sum over them is the third.
  ASSERT_EQ(lines.size(), 3u) << outcome.err;
  // A set, because the test asks that both runs are reported and not in which order.
  std::set<std::string> runs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto fields = Fields(lines[i]);
    // Zero is accepted, so a phase too short to show in the printed digits does not fail the test.
    for (const char* name : {"setup_s", "steps_s", "analysis_s", "outputs_s"})
      EXPECT_GE(std::stod(fields[name]), 0.0) << lines[i];
    if (i < 2)
      runs.insert(fields["run"]);
    else
      EXPECT_EQ(fields["runs"], "2") << lines[i];
  }
  EXPECT_EQ(runs, (std::set<std::string>{"1", "2"}));
}

// The step count stays text because it goes onto the command line and is compared with the printed
// field as it stands.
struct CapCase {
  std::string steps;
  std::string status;
};

std::ostream& operator<<(std::ostream& out, const CapCase& c) { return out << "--steps " << c.steps; }

class TheStepCap : public ::testing::TestWithParam<CapCase> {};

// Seed 42 attaches its last agent in step 851; step 852 finds none free and
// ends the run. A cap of 851 stops it before that step.
TEST_P(TheStepCap, CapsEveryRunItStopsBeforeTheStepThatFindsNothingFree) {
  const ScratchDirectory directory("cap");
  const ProcessResult outcome =
      RunRunner(directory, {"--seed", "42", "--steps", GetParam().steps, "--table", "t.csv"});
  // A run stopped by the cap still counts as a success, so the exit status is 0 in the capped
  // cases too.
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  auto fields = Fields(outcome.out);
  EXPECT_EQ(fields["status"], GetParam().status);
  // This minimum compares strings character by character, which agrees with the numbers only while
  // both have three digits: "900" gives "852" and "850" stays. A new case of "1000" would sort
  // before "852" and be expected unchanged, so it would need a numeric comparison.
  EXPECT_EQ(fields["steps"], std::min(GetParam().steps, std::string("852")));
  const std::vector<std::string> rows = Rows(directory.Read("t.csv"));
  ASSERT_EQ(rows.size(), 2u);
  // The table holds a heading and one run. The status is searched together with the column before
  // it, 1 for capped and 0 for finished, so that both have to agree.
  EXPECT_NE(rows[1].find(GetParam().status == "capped" ? ",1,capped," : ",0,finished,"), std::string::npos)
      << rows[1];
}

// 851 and 852 are the two sides of the boundary; 850 and 900 show that the outcome holds further
// away from it.
INSTANTIATE_TEST_SUITE_P(Steps, TheStepCap,
                         ::testing::Values(CapCase{"850", "capped"}, CapCase{"851", "capped"},
                                           CapCase{"852", "finished"}, CapCase{"900", "finished"}));

TEST(CommandLine, HelpGoesToStandardOutput) {
  const ScratchDirectory directory("help");
  const ProcessResult outcome = RunRunner(directory, {"--help"});
  EXPECT_EQ(outcome.exitCode, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  // Later tests use the same idiom.
  EXPECT_EQ(outcome.out.rfind("Usage: vicsek-szalay-run", 0), 0u);
  EXPECT_EQ(outcome.err, "");
}

TEST(CommandLine, SameSeedGivesTheSameBytesAndAnotherSeedOthers) {
  const ScratchDirectory directory("seeds");
  // Runs three consecutive seeds and returns the summary without its speeds, and the bytes of the
  // series followed by the three pictures. With tag "a" and seed 11 the pictures are a-11.png,
  // a-12.png and a-13.png.
  const auto run = [&directory](const std::string& tag, const std::string& seed, const std::string& jobs) {
    const ProcessResult outcome = RunRunner(
        directory, {"--cells", "40", "--agents", "220", "--seed", seed, "--runs", "3", "--jobs", jobs,
                    "--csv", directory / (tag + ".csv"), "--png", directory / (tag + ".png")});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::string files = directory.Read(tag + ".csv");
    for (int i = 0; i < 3; ++i) {
      // With several runs each writes its own picture, named after its seed.
      const std::string png = directory.Read(tag + "-" + std::to_string(std::stoi(seed) + i) + ".png");
      // The eight bytes that open each PNG file. An empty or cut file fails here, where comparing
      // two equally broken files would not show it.
      EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
      files += png;
    }
    return std::pair{WithoutRates(outcome.out), files};
  };
  // The first two calls share a seed but use one job and three, so equal results also show that
  // the number of jobs changes neither the order nor the content of the output.
  const auto first = run("a", "11", "1");
  const auto again = run("b", "11", "3");
  const auto other = run("c", "12", "2");
  EXPECT_EQ(first.first, again.first);
  // Compared inside EXPECT_TRUE so that a failure prints this sentence and not the binary content
  // of the files.
  EXPECT_TRUE(first.second == again.second) << "CSV and PNG bytes differ for the same seed";
  EXPECT_NE(first.first, other.first);
  EXPECT_FALSE(first.second == other.second);
  // The options line spells out defaults that were not given, such as the threshold and the steps.
  // It ends after --runs without naming --jobs, as it must if files written with different job
  // counts are to be equal.
  EXPECT_NE(directory.Read("a.csv").find(
                "# options: --agents 220 --threshold 7 --cells 40 --seed 11 --steps 1000000 "
                "--runs 3\n"),
            std::string::npos);
}

// The literal world, painted as the window paints it, run to the same end.
struct LiteralRun {
  explicit LiteralRun(std::int32_t panel, const std::string& agents, const std::string& threshold,
                      std::uint64_t seed, std::int64_t maxSteps)
      : canvas(panel, panel) {
    world.FixedSeed = seed;
    world.Attach(&canvas, nullptr, nullptr);
    world.CreateGeometry(panel, panel);
    world.CreateCells();
    world.CreateAgents(agents);
    // With maxSteps 0 the loop is skipped: the world stays as created and both vectors are empty,
    // so a caller must not ask for their last element then.
    while (world.StepCount < maxSteps) {
      world.Step(threshold);
      // Both counts are stored before the check for a finished run, so the step that leaves no
      // agent free is recorded too. Index i belongs to step i + 1.
      freePerStep.push_back(world.FreeCount);
      std::int64_t aggregated = 0;
      // Counts cells, not agents: a cell adds one whatever its level, as long as that is not zero.
      for (const TCell& cell : world.Cells.RowMajor())
        aggregated += cell.GreenLevel != 0;
      aggregatedPerStep.push_back(aggregated);
      if (world.FreeCount == 0) break;
    }
  }
  World world;
  TCanvas canvas;
  std::vector<std::int32_t> freePerStep;
  std::vector<std::int64_t> aggregatedPerStep;
};

TEST(CommandLine, SummaryAndCsvTellTheLiteralRun) {
  const ScratchDirectory directory("summary");
  // A panel of 404 is the 135x135 field the runner uses when no size is given, so the command
  // below leaves the size out.
  const LiteralRun literal(404, "2000", "7", 77, 1'000'000);
  // The texts are read as the window reads them and echoed converted.
  const ProcessResult outcome = RunRunner(
      directory, {"--agents", "$7D0", "--threshold", " +7", "--seed", "77", "--csv", directory / "s.csv"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const auto lines = LinesOf(outcome.out);
  ASSERT_EQ(lines.size(), 1u);
  auto fields = Fields(lines[0]);
  EXPECT_EQ(fields["seed"], "77");
  EXPECT_EQ(fields["agents"], "2000");
  EXPECT_EQ(fields["threshold"], "7");
  EXPECT_EQ(fields["grid"], "135x135");
  EXPECT_EQ(fields["steps"], std::to_string(literal.world.StepCount));
  EXPECT_EQ(fields["free"], "0");
  EXPECT_EQ(fields["aggregated"], std::to_string(literal.aggregatedPerStep.back()));
  EXPECT_EQ(fields["status"], "finished");
  for (const std::string& name : MeasureNames())
    EXPECT_EQ(fields.count(name), 1u) << name;
  EXPECT_GT(std::stod(fields["steps_per_s"]), 0.0);

  // The columns the literal run can supply. The file has two more at the end, largest_cells and
  // largest_rg, which the loop below cuts off before the texts are compared.
  std::string expected =
      "run,combination,replicate,agents,threshold,columns,rows,seed,step,free_agents,aggregated_cells\n";
  for (std::size_t i = 0; i < literal.freePerStep.size(); ++i)
    expected += "1,1,1,2000,7,135,135,77," + std::to_string(i + 1) + "," +
                std::to_string(literal.freePerStep[i]) + "," + std::to_string(literal.aggregatedPerStep[i]) +
                "\n";
  const std::string written = directory.Read("s.csv");
  // The largest cluster's columns, after the step: at most the aggregate,
  // and at the last step the summary line's largest cluster.
  std::string csv;
  std::istringstream rows(written);
  std::string largestCells;
  for (std::string line; std::getline(rows, line);) {
    if (line.empty() || line[0] == '#') {
      csv += line + "\n";
      continue;
    }
    // The last comma stands before the radius column and the one before it ahead of the cell
    // count. A row ending in ",90,12,3.5" thus gives largestCells "12" and is kept up to ",90".
    const std::size_t rg = line.rfind(',');
    const std::size_t cells = line.rfind(',', rg - 1);
    // The heading loses its two names here and skips the rest, since its fields are not numbers
    // and std::stoll would throw on them.
    if (line.substr(cells) == ",largest_cells,largest_rg") {
      csv += line.substr(0, cells) + "\n";
      continue;
    }
    // Overwritten by each row, so after the loop it holds the value of the last step, which is
    // compared with the summary line.
    largestCells = line.substr(cells + 1, rg - cells - 1);
    const std::size_t aggregated = line.rfind(',', cells - 1);
    EXPECT_LE(std::stoll(largestCells), std::stoll(line.substr(aggregated + 1, cells - aggregated - 1))) << line;
    csv += line.substr(0, cells) + "\n";
  }
  EXPECT_EQ(largestCells, fields["largest"]);
  // This has to stop the test on failure: the next check subtracts the expected length from the
  // length of csv, which would wrap around if csv were the shorter one.
  ASSERT_NE(csv.find(expected), std::string::npos);
  // The expected rows must also be the end of the file, so no step may follow the last one.
  EXPECT_EQ(csv.substr(csv.size() - expected.size()), expected);
  EXPECT_EQ(csv.rfind("# vicsek-szalay-run ", 0), 0u);
}

TEST(CommandLine, RunsWithSeveralSeedsEndWithMeanAndDeviation) {
  const ScratchDirectory directory("several");
  const ProcessResult outcome =
      RunRunner(directory, {"--cells", "30", "--agents", "100", "--seed", "5", "--runs", "4"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const auto lines = LinesOf(outcome.out);
  // Four runs, then one line each for mean, sd, se and ensemble.
  ASSERT_EQ(lines.size(), 8u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Fields(lines[static_cast<std::size_t>(i)])["seed"], std::to_string(5 + i));
  const std::string combination = " agents=100 threshold=7 grid=30x30 runs=4 capped=0 ";
  EXPECT_EQ(lines[4].rfind("mean" + combination + "steps=", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].rfind("sd" + combination + "steps=", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6].rfind("se" + combination + "steps=", 0), 0u) << lines[6];
  EXPECT_EQ(lines[7].rfind("ensemble" + combination, 0), 0u) << lines[7];
}

TEST(CommandLine, WithoutASeedTakesOneFromTheClockAndPrintsIt) {
  const ScratchDirectory directory("clock");
  const ProcessResult outcome = RunRunner(directory, {"--cells", "10", "--agents", "5", "--steps", "3"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  auto fields = Fields(outcome.out);
  EXPECT_FALSE(fields["seed"].empty());
  EXPECT_EQ(fields["steps"], "3");
}

// Returns the pixels row by row, or an empty vector if libpng cannot read the file. The size is
// then left as the caller set it, so start width and height at 0 and check them before using the
// pixels.
std::vector<std::uint32_t> ReadPng(const std::string& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format is set after the header is read and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it: three bytes a pixel here.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return {};
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  std::vector<std::uint32_t> pixels;
  // Packs each triple as the canvas holds it, with the top byte full: the bytes 12, 34 and 56 in
  // hex become 0xFF123456.
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
    pixels.push_back(0xFF000000u | (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                     bytes[i + 2]);
  return pixels;
}

// The runner gets the field options and the literal world gets the panel, so the two must describe
// the same size. For a number of cells n the panel is 3n - 1 here: 66 cells give 197.
struct PngCase {
  std::vector<std::string> field;
  std::int32_t panel;
  std::string agents;
  std::string steps;
};

std::ostream& operator<<(std::ostream& out, const PngCase& c) {
  return out << Joined(c.field) << " panel " << c.panel << " agents " << c.agents << " steps " << c.steps;
}

class PngMatchesTheWindowsCanvas : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngMatchesTheWindowsCanvas, AfterTheLastStep) {
  const ScratchDirectory directory("png");
  const PngCase& c = GetParam();
  std::vector<std::string> arguments = c.field;
  arguments.insert(arguments.end(),
                   {"--agents", c.agents, "--seed", "3", "--steps", c.steps, "--png", directory / "f.png"});
  const ProcessResult outcome = RunRunner(directory, arguments);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // The command line names no threshold, so the 7 here has to match the runner's default. The seed
  // must be the 3 passed above.
  const LiteralRun literal(c.panel, c.agents, "7", 3, std::stoll(c.steps));
  int width = 0;
  int height = 0;
  const std::vector<std::uint32_t> pixels = ReadPng(directory / "f.png", width, height);
  // Both sizes must hold before going on, since the copy below reads width * height pixels from a
  // canvas that has panel * panel of them.
  ASSERT_EQ(width, c.panel);
  ASSERT_EQ(height, c.panel);
  const std::vector<std::uint32_t> want(literal.canvas.Bits(),
                                        literal.canvas.Bits() + static_cast<std::size_t>(width) * height);
  // A plain true or false keeps a failure from printing both pictures, 163216 pixels each at
  // 404x404.
  EXPECT_TRUE(pixels == want);
  const std::string file = directory.Read("f.png");
  // In a PNG text chunk the keyword follows the type directly and a zero byte parts it from the
  // text. That byte is added as a character because inside the literal it would end the string
  // early.
  EXPECT_NE(file.find(std::string("tEXtSeed") + '\0' + "3"), std::string::npos);
  EXPECT_NE(file.find(std::string("tEXtSoftware") + '\0' + "vicsek-szalay-run "), std::string::npos);
}

// The step counts cover a picture at the end of a run, one under a cap of 120, and one with 0
// steps that shows the field as it was created.
INSTANTIATE_TEST_SUITE_P(Fields, PngMatchesTheWindowsCanvas,
                         ::testing::Values(PngCase{{}, 404, "2000", "1000000"},
                                           PngCase{{}, 404, "2000", "120"},
                                           PngCase{{"--panel", "200"}, 200, "900", "1000000"},
                                           PngCase{{"--cells", "66"}, 197, "900", "1000000"},
                                           PngCase{{"--cells", "66"}, 197, "900", "0"}));

} // namespace
