#include "WorldComparison.h"

#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct Case {
  std::int32_t columns;
  std::int32_t rows;
  std::string agents;
  std::int32_t threshold;
  std::uint64_t seed;
  std::int64_t rebasePeriod = std::int64_t{1} << 24;
  // Literal steps before the fast world takes over.
  std::int32_t literalFirst = 0;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.columns << "x" << c.rows << " agents " << c.agents << " threshold " << c.threshold
             << " seed " << c.seed << " rebase " << c.rebasePeriod << " after " << c.literalFirst;
}

// Steps a literal world and a fast world, set up from the same seed or taken
// from the literal world's twin, side by side and compares them after every step, and in full from time to time and at the
// end; once with the free agents walked in agent order, once in cell order.
void RunSideBySide(const Case& c, std::int64_t maxSteps, std::int64_t fullEvery) {
  for (const FastWorld::Layout layout : {FastWorld::Layout::AgentOrder, FastWorld::Layout::CellOrder}) {
    SCOPED_TRACE(layout == FastWorld::Layout::AgentOrder ? "agent order" : "cell order");
    World literal;
    World twin;
    BuildWorld(literal, c.columns, c.rows, c.agents, c.seed);
    BuildWorld(twin, c.columns, c.rows, c.agents, c.seed);
    const std::string threshold = IntToStr(c.threshold);
    for (std::int32_t i = 0; i < c.literalFirst; ++i) {
      literal.Step(threshold);
      twin.Step(threshold);
    }
    // From the setup the fast world places its own population; later it
    // takes over the literal world's state.
    FastWorld fast = c.literalFirst == 0 ? FastWorld(c.columns, c.rows, World::PopulationSize(c.agents), c.seed,
                                                     c.rebasePeriod, layout)
                                         : FastWorld(twin, c.rebasePeriod, layout);
    ExpectSameVisibleState(literal, fast);
    while (literal.StepCount < maxSteps) {
      literal.Step(threshold);
      fast.Step(c.threshold);
      ExpectSameVisibleState(literal, fast);
      if (::testing::Test::HasFatalFailure()) return;
      if (literal.StepCount % fullEvery == 0) {
        fast.CopyTo(twin);
        ExpectSameWorld(literal, twin);
        if (::testing::Test::HasFatalFailure()) return;
      }
      if (literal.FreeCount == 0) break;
    }
    fast.CopyTo(twin);
    ExpectSameWorld(literal, twin);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

class FastWorldMatchesWorld : public ::testing::TestWithParam<Case> {};

TEST_P(FastWorldMatchesWorld, StepByStep) { RunSideBySide(GetParam(), 600, 50); }

INSTANTIATE_TEST_SUITE_P(
    Fields, FastWorldMatchesWorld,
    ::testing::Values(
        // Tori so small that a cell is its own neighbour, or its neighbour's twice.
        Case{1, 1, "0", 7, 1}, Case{1, 1, "1", 7, 2}, Case{1, 1, "9", 7, 3}, Case{1, 1, "3", -1, 4},
        Case{2, 2, "5", 7, 5}, Case{2, 2, "20", 7, 6}, Case{2, 1, "4", 2, 7}, Case{1, 3, "4", 2, 8},
        Case{3, 1, "7", 3, 9}, Case{3, 7, "12", 4, 10}, Case{3, 40, "60", 7, 11}, Case{40, 3, "60", 7, 12},
        // No agents, a threshold no one reaches, every occupied cell aggregating at once.
        Case{10, 10, "0", 7, 13}, Case{10, 10, "40", 1000, 14}, Case{10, 10, "40", -5, 15},
        Case{10, 10, "40", 0, 16}, Case{12, 9, "$20", 7, 17}, Case{20, 20, "300", 7, 18},
        // The States of aggregated cells folded back into counts every step or two.
        Case{16, 16, "200", 5, 19, 1}, Case{16, 16, "200", 5, 20, 2}, Case{16, 16, "200", 7, 21, 7},
        // Taken over in the middle of a run, with open and aggregated cells holding counts.
        Case{20, 20, "250", 6, 22, std::int64_t{1} << 24, 40}, Case{15, 15, "150", 4, 23, 3, 25},
        // More agents in a cell than the low bits of its count hold: carries in
        // every step, in open cells and aggregated ones, cells that aggregate
        // with a carried count, and such counts taken over.
        Case{1, 1, "40", 1000, 24}, Case{4, 4, "500", 330, 25}, Case{6, 5, "900", 300, 26},
        Case{3, 3, "100", 60, 27, 1}, Case{4, 4, "500", 330, 28, std::int64_t{1} << 24, 3},
        Case{12, 12, "4500", 330, 29}, Case{12, 12, "4500", 400, 30, std::int64_t{1} << 24, 2}));

TEST(FastWorldMatchesWorldOnManyFields, RandomSizesPopulationsThresholdsAndSeeds) {
  TRandom pick(2024);
  for (int n = 0; n < 150; ++n) {
    Case c;
    c.columns = 1 + static_cast<std::int32_t>(pick.Below(14));
    c.rows = 1 + static_cast<std::int32_t>(pick.Below(14));
    c.agents = IntToStr(pick.Below(static_cast<std::uint32_t>(3 * c.columns * c.rows + 1)));
    c.threshold = static_cast<std::int32_t>(pick.Below(20)) - 3;
    c.seed = pick.Next32();
    c.rebasePeriod = pick.Below(4) == 0 ? 1 + pick.Below(5) : std::int64_t{1} << 24;
    SCOPED_TRACE(::testing::PrintToString(c));
    RunSideBySide(c, 300, 100);
    if (HasFatalFailure()) return;
  }
}

TEST(FastWorldMatchesWorldOnTheDefaultField, WholeRun) {
  RunSideBySide(Case{135, 135, "2000", 7, 99}, 5000, 250);
}

// A world near the top of the 32-bit range: aggregated cells whose States
// saturate, neighbourhood sums beyond it, and a threshold at the top.
class NearTheTop : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(NearTheTop, SaturatesAsWorldDoes) {
  for (const std::int32_t threshold : {kMax, kMax - 3, 7}) {
    SCOPED_TRACE(threshold);
    World literal;
    BuildWorld(literal, 4, 4, "12", 31);
    // Agents 0 to 5 attached to (1, 1), which passes INT32_MAX - 1 on its way to
    // the top; (2, 1) aggregated at the top and (0, 3) one below it, both empty.
    for (std::size_t i = 0; i < 6; ++i) {
      literal.Agents[i].SetPositionX(5);
      literal.Agents[i].SetPositionY(5);
      literal.Agents[i].Moving = 0;
    }
    literal.Cells.At(1, 1).GreenLevel = 255;
    literal.Cells.At(1, 1).State = kMax - 19;
    literal.Cells.At(2, 1).GreenLevel = 255;
    literal.Cells.At(2, 1).State = kMax;
    literal.Cells.At(0, 3).GreenLevel = 255;
    literal.Cells.At(0, 3).State = kMax - 1;
    World twin = literal;
    FastWorld fast(twin, GetParam(),
                   threshold == 7 ? FastWorld::Layout::CellOrder : FastWorld::Layout::AgentOrder);
    const std::string text = IntToStr(threshold);
    for (int step = 0; step < 12; ++step) {
      literal.Step(text);
      fast.Step(threshold);
      ExpectSameVisibleState(literal, fast);
      if (HasFatalFailure()) return;
    }
    fast.CopyTo(twin);
    ExpectSameWorld(literal, twin);
  }
}

INSTANTIATE_TEST_SUITE_P(RebasePeriods, NearTheTop, ::testing::Values(1, 2, 5, std::int64_t{1} << 24));

// A cell with many attached agents grows by all of them in every step: its
// State is rebased before the growth since the last rebase leaves the range
// its linear form holds, and it counts exactly up to the top and stays there.
TEST(FastWorldLongRuns, ManyAttachedAgentsCountExactlyToTheTop) {
  constexpr std::int32_t kAttached = 600'000;
  World literal;
  BuildWorld(literal, 3, 3, IntToStr(kAttached), 5);
  for (TAgent& agent : literal.Agents) {
    agent.SetPositionX(5);
    agent.SetPositionY(5);
    agent.Moving = 0;
  }
  literal.Cells.At(1, 1).GreenLevel = 255;
  literal.Cells.At(1, 1).State = 0;
  FastWorld fast(literal);
  for (std::int64_t step = 1; step <= 4000; ++step) {
    fast.Step(7);
    ASSERT_EQ(fast.State(1, 1), std::min<std::int64_t>(kMax, step * kAttached)) << "step " << step;
  }
}

// A large population on one cell that aggregates late, long after the last
// rebase: the step that attaches them all reaches far beyond what the linear
// form holds, so the field is rebased first, whatever the period asks. The
// field is driven as the step drives it (a whole world would take 2.5 * 10^9
// agent steps to get there).
TEST(FastFieldLongRuns, ALatePopulousAggregateIsRebasedFirst) {
  constexpr std::int32_t kAgents = 10'000'000;
  FastField field(1, 1, 3, 3, 0, FastWorld::kRebasePeriod);
  for (int step = 0; step < 250; ++step) {
    field.RebaseIfDue(kAgents);
    field.Advance();
  }
  field.RebaseIfDue(kAgents);
  field.TakeOpen(0, kAgents);
  field.Advance();
  EXPECT_EQ(field.Aggregate<false>(FastField::Touched{0, 0}), kAgents);
  field.NoteAttached(kAgents);
  EXPECT_EQ(field.StateAt(0), kAgents);
  field.RebaseIfDue(0);
  field.Advance();
  EXPECT_EQ(field.StateAt(0), 2 * kAgents);
}

// A world whose aggregated cells were given States below zero: a partial
// neighbourhood sum can then pass the threshold and fall back under it.
TEST(FastWorldTakingOver, NegativeStatesSumAsWorldDoes) {
  for (const FastWorld::Layout layout : {FastWorld::Layout::AgentOrder, FastWorld::Layout::CellOrder}) {
    World literal;
    BuildWorld(literal, 8, 8, "60", 41);
    // A cell between them reads the one above before the one below.
    literal.Cells.At(4, 3).GreenLevel = 255;
    literal.Cells.At(4, 3).State = 5;
    literal.Cells.At(4, 5).GreenLevel = 255;
    literal.Cells.At(4, 5).State = -400;
    for (std::size_t i = 0; i < 2; ++i) {
      literal.Agents[i].SetPositionX(14);
      literal.Agents[i].SetPositionY(14);
    }
    World twin = literal;
    FastWorld fast(twin, std::int64_t{1} << 24, layout);
    for (int step = 0; step < 150; ++step) {
      literal.Step("3");
      fast.Step(3);
      ExpectSameVisibleState(literal, fast);
      if (HasFatalFailure() || literal.FreeCount == 0) break;
    }
    if (HasFatalFailure()) return;
  }
}

TEST(FastWorldTakingOver, RefusesStatesNoStepLeaves) {
  World world;
  BuildWorld(world, 5, 5, "3", 1);
  world.Agents[0].Moving = 0;
  EXPECT_THROW(FastWorld{world}, std::invalid_argument) << "attached agent on an open cell";

  BuildWorld(world, 5, 5, "3", 1);
  world.Agents[1].Heading = 30;
  EXPECT_THROW(FastWorld{world}, std::invalid_argument) << "heading off the eight directions";

  BuildWorld(world, 5, 5, "3", 1);
  world.Agents[2].PositionX = world.MaxX + 1;
  EXPECT_THROW(FastWorld{world}, std::invalid_argument) << "agent off the field";

  World empty;
  EXPECT_THROW(FastWorld{empty}, std::invalid_argument) << "no cells";
}

struct BadSetup {
  std::int32_t columns;
  std::int32_t rows;
  std::int32_t agents;
};

class FastWorldSetup : public ::testing::TestWithParam<BadSetup> {};

TEST_P(FastWorldSetup, RefusesFieldsAndPopulationsOutOfRange) {
  const BadSetup& c = GetParam();
  EXPECT_THROW((FastWorld{c.columns, c.rows, c.agents, 1}), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Ranges, FastWorldSetup,
                         ::testing::Values(BadSetup{0, 5, 3}, BadSetup{5, 0, 3}, BadSetup{65537, 1, 0},
                                           BadSetup{1, 65537, 0}, BadSetup{FastWorld::kMostSide + 1, 1, 0},
                                           BadSetup{1, FastWorld::kMostSide + 1, 0}));

TEST(FastWorldReading, EveryCellInOnePassAsOneAtATime) {
  FastWorld fast(9, 7, 120, 3);
  for (int step = 0; step < 40; ++step)
    fast.Step(4);
  std::vector<std::int32_t> states(9 * 7);
  std::vector<std::uint8_t> aggregated(9 * 7);
  fast.ReadStates(states);
  fast.ReadAggregated(aggregated);
  for (std::int32_t r = 0; r < 7; ++r)
    for (std::int32_t c = 0; c < 9; ++c) {
      EXPECT_EQ(states[static_cast<std::size_t>(r * 9 + c)], fast.State(c, r)) << c << "," << r;
      EXPECT_EQ(aggregated[static_cast<std::size_t>(r * 9 + c)], fast.Aggregated(c, r) ? 1 : 0) << c << "," << r;
    }
  // A span of another size is refused and left as it was.
  std::vector<std::int32_t> shortStates(9 * 7 - 1, -5);
  std::vector<std::uint8_t> longMask(9 * 7 + 1, 7);
  EXPECT_THROW(fast.ReadStates(shortStates), std::invalid_argument);
  EXPECT_THROW(fast.ReadAggregated(longMask), std::invalid_argument);
  EXPECT_EQ(shortStates, std::vector<std::int32_t>(9 * 7 - 1, -5));
  EXPECT_EQ(longMask, std::vector<std::uint8_t>(9 * 7 + 1, 7));
}

// In either layout: the cell order keeps the agents taken over in their
// order until its first step sorts them.
TEST(FastWorldTakingOver, CopiesBackUnchangedBeforeItsFirstStep) {
  World world;
  BuildWorld(world, 12, 12, "60", 3);
  for (int i = 0; i < 5; ++i)
    world.Step("4");
  const auto walking = std::count_if(world.Agents.begin(), world.Agents.end(),
                                     [](const TAgent& agent) { return agent.Moving == 1; });
  ASSERT_GT(walking, 0);
  ASSERT_LT(walking, 60);
  for (const FastWorld::Layout layout : {FastWorld::Layout::AgentOrder, FastWorld::Layout::CellOrder}) {
    SCOPED_TRACE(layout == FastWorld::Layout::AgentOrder ? "agent order" : "cell order");
    World copy = world;
    FastWorld(copy, FastWorld::kRebasePeriod, layout).CopyTo(copy);
    ExpectSameWorld(world, copy);
  }
}

// Open cells handed over with States the four bits of a fast cell's count do
// not hold, or below zero: read back as they came, summed as they are by the
// first step, and cleared by it as World clears them.
TEST(FastWorldTakingOver, OpenStatesBeyondTheLowBitsReadBackAndStepAsWorldDoes) {
  const std::int32_t states[] = {16, 1000, -5, kMax, 15, -1'000'000};
  for (const FastWorld::Layout layout : {FastWorld::Layout::AgentOrder, FastWorld::Layout::CellOrder}) {
    SCOPED_TRACE(layout == FastWorld::Layout::AgentOrder ? "agent order" : "cell order");
    World literal;
    BuildWorld(literal, 9, 8, "30", 12);
    for (std::int32_t k = 0; k < 6; ++k)
      literal.Cells.At(1 + k, 1 + k % 3 * 3).State = states[k];
    World twin = literal;
    FastWorld fast(twin, FastWorld::kRebasePeriod, layout);
    for (std::int32_t k = 0; k < 6; ++k)
      EXPECT_EQ(fast.State(1 + k, 1 + k % 3 * 3), states[k]);
    for (int step = 0; step < 20 && !HasFatalFailure(); ++step) {
      literal.Step("2");
      fast.Step(2);
      ExpectSameVisibleState(literal, fast);
    }
  }
}

// The eight bytes of a free agent hold the largest index of a 32-bit
// population and the largest coordinates of the largest fresh field.
TEST(FastAgentsLayout, AFreeAgentHoldsEveryIndexAndCoordinate) {
  static_assert(sizeof(FastAgents::FreeAgent) == 8);
  const std::int32_t top = FastAgents::kCoordinatesBelow - 1;
  for (const auto& [index, x, y] : {std::tuple{FastWorld::kMostAgents - 1, top, 1}, std::tuple{0, 1, top},
                                    std::tuple{(std::int32_t{1} << 27) + 5, Rules::CellPitch * FastWorld::kMostSide,
                                                Rules::CellPitch * FastWorld::kMostSide - 2}}) {
    const FastAgents::FreeAgent agent = FastAgents::MakeFree(index, x, y);
    EXPECT_EQ(static_cast<std::int32_t>(agent.index), index);
    EXPECT_EQ(static_cast<std::int32_t>(agent.x), x);
    EXPECT_EQ(static_cast<std::int32_t>(agent.y), y);
  }
}

} // namespace
