/*
 * Builds a World from a fixed seed and compares it field by field, either with what a FastWorld
 * reports or with a second World. Both world comparisons check the step, free and attached counts
 * first, then the cells, then the agents, so a message points at the earliest kind of difference.
 * A failed ASSERT leaves just the helper it stands in, so a caller that steps on in a loop has to
 * look for failures itself.
 */
#pragma once

#include "model/FastWorld.h"
#include "model/World.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// A literal world on a field of columns x rows, populated from a fixed seed.
inline void BuildWorld(World& world, std::int32_t columns, std::int32_t rows, const std::string& agents,
                       std::uint64_t seed) {
  // The seed has to be in place before CreateAgents, which places the agents from it.
  world.FixedSeed = seed;
  world.Attach(nullptr, nullptr, nullptr);
  world.CreateGrid(columns, rows);
  world.CreateCells();
  world.CreateAgents(agents);
}

inline void ExpectSameAgent(const TAgent& want, const TAgent& got, std::size_t i) {
  EXPECT_EQ(want.Moving, got.Moving) << "agent " << i;
  EXPECT_EQ(want.PositionX, got.PositionX) << "agent " << i;
  EXPECT_EQ(want.PositionY, got.PositionY) << "agent " << i;
  EXPECT_EQ(want.Size, got.Size) << "agent " << i;
  EXPECT_EQ(want.Heading, got.Heading) << "agent " << i;
  EXPECT_EQ(want.StepX, got.StepX) << "agent " << i;
  EXPECT_EQ(want.StepY, got.StepY) << "agent " << i;
}

// What the fast world shows without copying back: counts, States, the
// aggregate and the agents. Stops at the first differing cell or agent.
inline void ExpectSameVisibleState(const World& want, const FastWorld& got) {
  ASSERT_EQ(want.StepCount, got.StepCount());
  ASSERT_EQ(want.FreeCount, got.FreeCount()) << "step " << want.StepCount;
  ASSERT_EQ(want.AllAttached, got.AllAttached()) << "step " << want.StepCount;
  for (std::int32_t r = 0; r < want.GridRows; ++r) {
    for (std::int32_t c = 0; c < want.GridColumns; ++c) {
      const TCell& cell = want.Cells.At(c, r);
      ASSERT_EQ(cell.State, got.State(c, r)) << "cell " << c << "," << r << " step " << want.StepCount;
      // GreenLevel is a number and the fast world answers yes or no, so 255 and 200 would both
      // match true here.
      ASSERT_EQ(cell.GreenLevel != 0, got.Aggregated(c, r))
          << "cell " << c << "," << r << " step " << want.StepCount;
    }
  }
  const std::vector<TAgent> agents = got.Agents();
  ASSERT_EQ(want.Agents.size(), agents.size());
  for (std::size_t i = 0; i < agents.size(); ++i) {
    ExpectSameAgent(want.Agents[i], agents[i], i);
    // ExpectSameAgent uses EXPECT, which doesn't return early, so the loop asks for failures
    // itself; one recorded earlier in the same test also ends it after the first agent.
    if (::testing::Test::HasFailure()) return;
  }
}

// Everything a world holds, the random source's position included.
inline void ExpectSameWorld(const World& want, const World& got) {
  ASSERT_EQ(want.StepCount, got.StepCount);
  EXPECT_EQ(want.FreeCount, got.FreeCount);
  EXPECT_EQ(want.AllAttached, got.AllAttached);
  const auto& wantCells = want.Cells.RowMajor();
  const auto& gotCells = got.Cells.RowMajor();
  ASSERT_EQ(wantCells.size(), gotCells.size());
  for (std::size_t i = 0; i < wantCells.size(); ++i) {
    ASSERT_EQ(wantCells[i].State, gotCells[i].State) << "cell " << i;
    ASSERT_EQ(wantCells[i].GreenLevel, gotCells[i].GreenLevel) << "cell " << i;
    ASSERT_EQ(wantCells[i].NeighbourSum, gotCells[i].NeighbourSum) << "cell " << i;
    ASSERT_EQ(wantCells[i].AgentIndices, gotCells[i].AgentIndices) << "cell " << i;
  }
  ASSERT_EQ(want.Agents.size(), got.Agents.size());
  for (std::size_t i = 0; i < want.Agents.size(); ++i)
    ExpectSameAgent(want.Agents[i], got.Agents[i], i);
  // Next32 advances its source, so the draws come from copies and both worlds keep their
  // positions.
  TRandom wantRandom = want.Random;
  TRandom gotRandom = got.Random;
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(wantRandom.Next32(), gotRandom.Next32());
}
