// "new Setup" pressed thousands of times, with good and bad texts, in between
// steps. Run in the sanitizer build, LeakSanitizer reports any population,
// registration list or scratch buffer that a setup drops instead of releasing;
// the checks here make sure that every round really built or refused what it
// should, so the churn exercises both paths.
#include "model/World.h"
#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SetupText {
  std::string Text;
  // -1: refused as not an integer; -2: refused as too large.
  int Agents;
};

const SetupText kTexts[] = {
    {"2000", 2000},     {"", -1},         {"0", 0},           {"abc", -1},       {"-5", 0},
    {"10000001", -2},   {"  $1F4", 500},  {"2147483647", -2}, {"+", -1},         {"$FFFFFFFF", 0},
    {"2147483648", -1}, {"\xc3\xa4", -1}, {"0x", -1},         {"-$80000000", 0}, {"37", 37},
};

TEST(SetupChurn, ThousandsOfSetupsGoodAndBadReleaseEverything) {
  World world;
  world.FixedSeed = 11;
  world.CreateGeometry(404, 404);
  world.CreateCells();
  world.CreateAgents("2000");
  int refused = 0, built = 0;
  for (int round = 0; round < 2000; ++round) {
    const SetupText& setup = kTexts[round % std::size(kTexts)];
    try {
      world.NewSetup(setup.Text);
      ASSERT_GE(setup.Agents, 0) << "accepted '" << setup.Text << "'";
      ASSERT_EQ(world.Agents.size(), static_cast<std::size_t>(setup.Agents));
      ++built;
    } catch (const EConvertError&) {
      ASSERT_EQ(setup.Agents, -1) << "refused '" << setup.Text << "'";
      ASSERT_TRUE(world.Agents.empty());
      ++refused;
    } catch (const EPopulationTooLarge&) {
      ASSERT_EQ(setup.Agents, -2) << "refused as too large: '" << setup.Text << "'";
      ASSERT_TRUE(world.Agents.empty());
      ++refused;
    }
    ASSERT_EQ(world.StepCount, 0);
    // A few steps fill the cells' registration lists and grow the aggregate,
    // with a bad threshold now and then.
    for (int step = 0; step < 3; ++step) {
      const std::string threshold = (round + step) % 7 == 0 ? "sieben" : "7";
      try {
        world.Step(threshold);
      } catch (const EConvertError&) {
        ASSERT_EQ(threshold, "sieben");
      }
    }
  }
  EXPECT_GT(built, 600);
  EXPECT_GT(refused, 600);
}

} // namespace
