/*
 * Checks an agent on its own, without a world around it: how a heading becomes a step on each
 * axis, how evenly the random draws fall, how turning keeps heading and step in agreement, and
 * which pixels the agent paints. The random tests run from fixed seeds, so their counts stay the
 * same until the sequence of draws changes.
 */
#include "model/agenten.h"
#include "platform/Canvas.h"
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>

namespace {

struct HeadingCase {
  int heading;
  int stepX;
  int stepY;
};

class AgentHeading : public testing::TestWithParam<HeadingCase> {};

TEST_P(AgentHeading, GivesTheRoundedSineAndCosine) {
  const HeadingCase& c = GetParam();
  TAgent agent;
  agent.UpdateStepX(c.heading);
  agent.UpdateStepY(c.heading);
  EXPECT_EQ(agent.StepX, c.stepX);
  EXPECT_EQ(agent.StepY, c.stepY);
  // Heading 0 points along positive Y, so X follows the sine and Y the cosine. Heading 100 has
  // sine 0.98 and cosine -0.17, which round to 1 and 0, the same step as 90.
  const double radians = c.heading * std::numbers::pi / 180.0;
  EXPECT_EQ(agent.StepX, std::lround(std::sin(radians)));
  EXPECT_EQ(agent.StepY, std::lround(std::cos(radians)));
}

INSTANTIATE_TEST_SUITE_P(EightDirectionsAndTheirAliases, AgentHeading,
                         testing::Values(HeadingCase{0, 0, 1}, HeadingCase{45, 1, 1}, HeadingCase{90, 1, 0},
                                         HeadingCase{135, 1, -1}, HeadingCase{180, 0, -1},
                                         HeadingCase{225, -1, -1}, HeadingCase{270, -1, 0},
                                         HeadingCase{315, -1, 1}, HeadingCase{-45, -1, 1},
                                         HeadingCase{-90, -1, 0}, HeadingCase{-405, -1, 1},
                                         HeadingCase{360, 0, 1}, HeadingCase{720, 0, 1},
                                         HeadingCase{405, 1, 1}, HeadingCase{100, 1, 0}));

TEST(Agent, StartsAtZeroWithNoStep) {
  const TAgent agent;
  EXPECT_EQ(agent.Moving, 0);
  // Heading 0 maps to the step (0, 1), yet a new agent keeps (0, 0) until an update computes its
  // step.
  EXPECT_EQ(agent.StepX, 0);
  EXPECT_EQ(agent.StepY, 0);
  EXPECT_EQ(agent.Heading, 0);
}

TEST(Agent, RandomInRangeCoversTheClosedRangeEvenly) {
  TRandom random(3);
  std::map<int, int> seen;
  for (int i = 0; i < 50000; ++i)
    ++seen[TAgent::RandomInRange(random, -2, 2)];
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.begin()->first, -2);
  EXPECT_EQ(seen.rbegin()->first, 2);
  for (const auto& [value, count] : seen)
    EXPECT_NEAR(count, 10000, 500) << value;
  EXPECT_EQ(TAgent::RandomInRange(random, 4, 4), 4);
}

TEST(Agent, ChangeHeadingTurnsByAtMostTwoEighthsAndStepsFollow) {
  TRandom random(11);
  TAgent agent;
  agent.SetHeading(0);
  std::array<int, 5> turns{};
  for (int i = 0; i < 5000; ++i) {
    const int before = agent.Heading;
    agent.ChangeHeading(random, 2);
    ASSERT_GE(agent.Heading, 0);
    ASSERT_LT(agent.Heading, 360);
    ASSERT_EQ(agent.Heading % 45, 0);
    // Wraps the difference into -180 to 179. From 315 to 45 it is -270; adding 540 gives 270, and
    // 270 - 180 is a turn of 90. The added 360 keeps the left side of % from going negative.
    const int turn = ((agent.Heading - before + 360 + 180) % 360) - 180;
    ASSERT_LE(std::abs(turn), 90);
    // Turns of -90 to 90 land on indices 0 to 4; the assertion above has to stop larger ones
    // before they index the array.
    ++turns[static_cast<std::size_t>(turn / 45 + 2)];
    TAgent expected;
    expected.UpdateStepX(agent.Heading);
    expected.UpdateStepY(agent.Heading);
    ASSERT_EQ(agent.StepX, expected.StepX);
    ASSERT_EQ(agent.StepY, expected.StepY);
  }
  for (int count : turns)
    EXPECT_NEAR(count, 1000, 150);
}

TEST(Agent, DotAtTwoTwoCoversPixelsOneAndTwo) {
  TCanvas canvas(5, 5);
  TAgent agent;
  agent.SetPositionX(2);
  agent.SetPositionY(2);
  agent.SetSize(1);
  agent.Draw(canvas);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inDot = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(canvas.Pixel(x, y), inDot ? clRed : clWhite) << x << "," << y;
    }
}

} // namespace
