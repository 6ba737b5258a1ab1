/*
 * Checks what a session exports about its run: the ordered key and text pairs from PictureTexts
 * and the table of free agents from SeriesCsv. The table-driven tests play stretches of steps
 * through SessionFixture, whose guard turns a failing threshold into a report, so the stretches
 * after it still run. The export is read once at the end and compared with the literals of the
 * case. Steps and setups build on the state the earlier ones left, so their order is part of each
 * case.
 */
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Timer steps that share one threshold text. A text that is no integer makes its steps fail
// without counting: {2, "7"}, {1, "x"}, {1, "7"} ends at step 3, not 4.
struct Stretch {
  int steps;
  std::string threshold;
};

struct ChunkCase {
  const char* name;
  std::optional<std::uint64_t> seed;
  std::vector<Stretch> run;
  // The threshold field's text when the picture is saved.
  std::string field;
  // Empty means that the Comment key must be missing, not that its text is blank.
  std::optional<std::string> comment;
  // Set where the steps took different thresholds. One --threshold option could not repeat such a
  // run, so that row expects no Comment.
  std::optional<std::string> thresholds;
  // The Threshold entry follows the field, not the run: its integer where the text reads as one
  // ("$A" gives "10"), else the text itself ("abc").
  std::string threshold;
};

class PictureTextsTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(PictureTextsTest, TheCommentRepaintsThePictureOrIsLeftOut) {
  const ChunkCase& c = GetParam();
  // The 20 agents here and the fixture's 404-pixel panel reappear in the expected texts as
  // --agents 20, --panel 404 and the 135x135 grid, so they change together.
  SessionFixture face("20", c.seed);
  for (const Stretch& stretch : c.run)
    face.Steps(stretch.steps, stretch.threshold);
  const auto texts = face.session.PictureTexts("vicsek-szalay test", c.field);
  // The vector keeps the order and any repeated key, which the map would lose; the map is there
  // for looking up the texts.
  std::vector<std::string> keys;
  std::map<std::string, std::string> byKey;
  for (const auto& [key, text] : texts) {
    keys.push_back(key);
    byKey[key] = text;
  }
  std::vector<std::string> expectedKeys{"Title", "Software"};
  // The optional keys stand between Software and Seed, so these pushes must stay in this order and
  // before the loop.
  if (c.comment) expectedKeys.push_back("Comment");
  if (c.thresholds) expectedKeys.push_back("Thresholds");
  for (const char* key : {"Seed", "Steps", "Agents", "Threshold", "Grid"})
    expectedKeys.push_back(key);
  EXPECT_EQ(keys, expectedKeys);
  // operator[] gives an empty text for a missing key, which equals value_or(""). Only the
  // comparison of the keys above tells a missing Comment from a blank one.
  EXPECT_EQ(c.comment.value_or(""), byKey["Comment"]);
  EXPECT_EQ(c.thresholds.value_or(""), byKey["Thresholds"]);
  EXPECT_EQ(byKey["Threshold"], c.threshold);
  EXPECT_EQ(byKey["Software"], "vicsek-szalay test");
  EXPECT_EQ(byKey["Grid"], "135x135");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PictureTextsTest,
    testing::Values(ChunkCase{"oneThresholdAllAlong",
                              42,
                              {{3, "7"}},
                              "7",
                              "options: --agents 20 --threshold 7 --panel 404 --seed 42 --steps 3",
                              {},
                              "7"},
                    // The field's text as its integer, in the Comment and the chunk.
                    ChunkCase{"theIntegerOfTheText",
                              42,
                              {{2, "$A"}},
                              "$A",
                              "options: --agents 20 --threshold 10 --panel 404 --seed 42 --steps 2",
                              {},
                              "10"},
                    // The runner refuses --threshold abc; before a step the field's text
                    // is all there is, so no Comment.
                    ChunkCase{"aBadTextBeforeTheFirstStep", 42, {}, "abc", {}, {}, "abc"},
                    ChunkCase{"anIntegerBeforeTheFirstStep",
                              42,
                              {},
                              "9",
                              "options: --agents 20 --threshold 9 --panel 404 --seed 42 --steps 0",
                              {},
                              "9"},
                    // The threshold every step took, whatever the field holds now.
                    ChunkCase{"theFieldChangedAfterTheRun",
                              42,
                              {{4, "7"}},
                              "abc",
                              "options: --agents 20 --threshold 7 --panel 404 --seed 42 --steps 4",
                              {},
                              "abc"},
                    // A failed step takes no threshold.
                    ChunkCase{"aFailedStepBetween",
                              42,
                              {{2, "7"}, {1, "x"}, {1, "7"}},
                              "7",
                              "options: --agents 20 --threshold 7 --panel 404 --seed 42 --steps 3",
                              {},
                              "7"},
                    ChunkCase{"theThresholdChangedDuringTheRun",
                              42,
                              {{2, "7"}, {3, "6"}, {1, "7"}},
                              "7",
                              {},
                              "7 from step 1, 6 from step 3, 7 from step 6",
                              "7"}),
    [](const testing::TestParamInfo<ChunkCase>& row) { return std::string(row.param.name); });

TEST(PictureTextsTest, AFailedSetupLeavesNoSeedAndNoComment) {
  SessionFixture face("20", 42);
  // Two good steps first, so that the "0" expected for Steps below shows a reset and not just a
  // fresh session.
  face.Steps(2);
  face.Guarded([&] { face.session.B_setupClick("many"); });
  for (const auto& [key, text] : face.session.PictureTexts("x", "7")) {
    EXPECT_NE(key, "Comment");
    if (key == "Seed" || key == "Steps" || key == "Agents") {
      // The failed setup has let the population go, so there is no seed to name and both counts
      // are zero.
      EXPECT_EQ(text, key == "Seed" ? "" : "0");
    }
  }
}

TEST(PictureTextsTest, AClockSeedIsNamedInTheComment) {
  // Without the nullopt the fixture would fall back to its default seed of 42. Here the session
  // has to find one, so the expected text is built from PopulationSeed.
  SessionFixture face("20", std::nullopt);
  face.Steps(1);
  // An assertion that ends the test, because the optional is dereferenced below.
  ASSERT_TRUE(face.session.PopulationSeed());
  const auto texts = face.session.PictureTexts("x", "7");
  // Index 2 is the place right after Title and Software.
  EXPECT_EQ(texts[2].first, "Comment");
  EXPECT_EQ(texts[2].second, "options: --agents 20 --threshold 7 --panel 404 --seed " +
                                 std::to_string(*face.session.PopulationSeed()) + " --steps 1");
}

struct CsvCase {
  const char* name;
  std::vector<Stretch> run;
  // Plays three steps and then a setup that fails, before the run itself.
  bool failedSetupFirst;
  // The beginning of the table only, so that a run of 1005 steps needs no full listing.
  std::string head;
  // Rows of data, without the heading line.
  std::size_t rows;
};

class SeriesCsvTest : public testing::TestWithParam<CsvCase> {};

TEST_P(SeriesCsvTest, OneRowPerPlottedStepFromStepOne) {
  const CsvCase& c = GetParam();
  SessionFixture face("5", 42);
  if (c.failedSetupFirst) {
    // These three steps leave rows with 5 free agents. The expected head starts with "1,0", so a
    // leftover row would show.
    face.Steps(3, "1000");
    face.Guarded([&] { face.session.B_setupClick("x"); });
  }
  for (const Stretch& stretch : c.run)
    face.Steps(stretch.steps, stretch.threshold);
  const std::string csv = face.session.SeriesCsv();
  EXPECT_EQ(csv.substr(0, c.head.size()), c.head);
  std::size_t lines = 0;
  for (const char ch : csv)
    lines += ch == '\n';
  // The heading adds one line: 999 rows make 1000 line ends. With the check below, the last row
  // has its line end too.
  EXPECT_EQ(lines, c.rows + 1);
  EXPECT_EQ(csv.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SeriesCsvTest,
    testing::Values(CsvCase{"beforeTheFirstStep", {}, false, "step,free_agents\n", 0},
                    // Five agents never aggregate at a threshold of 1000.
                    CsvCase{"threeSteps", {{3, "1000"}}, false, "step,free_agents\n1,5\n2,5\n3,5\n", 3},
                    CsvCase{"aFailedStepAddsNoRow",
                            {{1, "1000"}, {1, "x"}, {1, "1000"}},
                            false,
                            "step,free_agents\n1,5\n2,5\n",
                            2},
                    CsvCase{"plottedStepsOnly", {{1005, "1000"}}, false, "step,free_agents\n1,5\n", 999},
                    // After a failed setup the run starts at step 1 again, without the old rows.
                    CsvCase{"afterAFailedSetup", {{2, "1000"}}, true, "step,free_agents\n1,0\n2,0\n", 2}),
    [](const testing::TestParamInfo<CsvCase>& row) { return std::string(row.param.name); });

} // namespace
