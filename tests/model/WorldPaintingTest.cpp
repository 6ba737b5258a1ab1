// The window's world repaints only the squares that changed since it last
// painted the field; the painter of the runner paints every cell and every
// agent in the order the step paints them. Whole runs of the window's world
// and of a fast world set up from the same seed must agree after every step
// on every cell, every agent and every pixel.
#include "model/FastWorld.h"
#include "model/FieldPaint.h"
#include "model/World.h"
#include "platform/Canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct RunCase {
  std::int32_t columns;
  std::int32_t rows;
  std::int32_t agents;
  std::int32_t threshold;
  std::uint64_t seed;
  int maxSteps;
};

std::ostream& operator<<(std::ostream& out, const RunCase& c) {
  return out << c.columns << "x" << c.rows << " agents " << c.agents << " threshold " << c.threshold
             << " seed " << c.seed;
}

class WorldPainting : public testing::TestWithParam<RunCase> {};

TEST_P(WorldPainting, ShowsEveryCellPaintedInOrderAfterEveryStep) {
  const RunCase& c = GetParam();
  // The panel of the window is one pixel short of the last cell; the wider
  // image shows the clipping at the far edges as well as the painting.
  for (const int margin : {-1, 2}) {
    const int width = 3 * c.columns + margin;
    const int height = 3 * c.rows + margin;
    TCanvas canvas(width, height);
    World world;
    world.FixedSeed = c.seed;
    world.Attach(&canvas, nullptr, nullptr);
    world.CreateGrid(c.columns, c.rows);
    world.CreateCells();
    world.CreateAgents(std::to_string(c.agents));
    FastWorld fast(c.columns, c.rows, c.agents, c.seed);
    const std::string threshold = std::to_string(c.threshold);
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::int32_t> states(world.Cells.RowMajor().size());
    std::vector<std::uint8_t> aggregated(states.size());
    bool first = true;
    do {
      if (!first) {
        world.Step(threshold);
        fast.Step(c.threshold);
      }
      first = false;
      const int step = static_cast<int>(world.StepCount);
      ASSERT_EQ(world.FreeCount, fast.FreeCount()) << step;
      ASSERT_EQ(world.AllAttached, fast.AllAttached()) << step;
      const std::vector<TAgent> agents = fast.Agents();
      for (std::size_t i = 0; i < world.Agents.size(); ++i) {
        ASSERT_EQ(world.Agents[i].PositionX, agents[i].PositionX) << "step " << step << " agent " << i;
        ASSERT_EQ(world.Agents[i].PositionY, agents[i].PositionY) << "step " << step << " agent " << i;
        ASSERT_EQ(world.Agents[i].Moving, agents[i].Moving) << "step " << step << " agent " << i;
      }
      fast.ReadStates(states);
      fast.ReadAggregated(aggregated);
      const std::vector<TCell>& cells = world.Cells.RowMajor();
      for (std::size_t i = 0; i < cells.size(); ++i) {
        ASSERT_EQ(cells[i].State, states[i]) << "step " << step << " cell " << i;
        ASSERT_EQ(cells[i].GreenLevel, aggregated[i] ? 255 : 0) << "step " << step << " cell " << i;
      }
      TRandom a = world.Random;
      TRandom b = fast.Random();
      ASSERT_EQ(a.Next32(), b.Next32()) << step;
      TCanvas painted(width, height);
      PaintAfterLastStep(fast, painted);
      const std::uint32_t* bits = canvas.Bits();
      const auto differs = std::mismatch(bits, bits + pixels, painted.Bits());
      ASSERT_EQ(differs.first, bits + pixels)
          << "step " << step << " pixel (" << (differs.first - bits) % width << ", "
          << (differs.first - bits) / width << ")";
    } while ((world.StepCount == 0 || !world.AllAttached) && world.StepCount < c.maxSteps);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, WorldPainting,
                         testing::Values(RunCase{135, 135, 2000, 7, 42, 2000},
                                         RunCase{60, 40, 300, 3, 9, 2000}, RunCase{97, 31, 1500, 12, 3, 400},
                                         RunCase{1, 1, 3, 7, 1, 50}, RunCase{2, 3, 4, 5, 2, 50},
                                         RunCase{50, 50, 10, 0, 4, 300}, RunCase{20, 20, 0, 7, 5, 5},
                                         RunCase{30, 30, 900, 20, 6, 300}));

// A cell changed from outside between steps is painted as it now is: the
// step repaints the squares whose colour differs from what the canvas shows
// (lime), or paints every cell when one shows a colour the step never gives.
TEST(WorldPainting, FollowsCellsChangedFromOutside) {
  for (const std::int32_t green : {255, 200}) {
    TCanvas canvas(3 * 20 - 1, 3 * 20 - 1);
    World world;
    world.FixedSeed = 8;
    world.Attach(&canvas, nullptr, nullptr);
    world.CreateGrid(20, 20);
    world.CreateCells();
    world.CreateAgents("30");
    world.Step("7");
    world.Cells.At(5, 6).GreenLevel = green;
    world.Step("7");
    for (std::int32_t r = 0; r < 20; ++r)
      for (std::int32_t c = 0; c < 20; ++c) {
        const TCell& cell = world.Cells.At(c, r);
        if (!cell.AgentIndices.empty()) continue;
        EXPECT_EQ(canvas.Pixel(3 * c + 1, 3 * r + 1), static_cast<TColor>(cell.GreenLevel & 0xFF) << 8)
            << "green " << green << " cell " << c << "," << r;
      }
  }
}

// A square repainted after its right neighbour was turned green from outside
// shows that neighbour's colour in its fourth pixel column.
TEST(WorldPainting, RepaintsASquareBesideACellTurnedGreen) {
  TCanvas canvas(62, 62);
  World world;
  world.FixedSeed = 3;
  world.Attach(&canvas, nullptr, nullptr);
  world.CreateGrid(20, 20);
  world.CreateCells();
  world.CreateAgents("1");
  TAgent& agent = world.Agents[0];
  agent.SetPositionX(3 * 5 + 2);
  agent.SetPositionY(3 * 5 + 2);
  agent.SetHeading(270);
  agent.Moving = 0;
  world.Cells.At(6, 5).GreenLevel = 255;
  world.Step("7");
  agent.Moving = 1;
  world.Step("7");
  EXPECT_EQ(canvas.Pixel(18, 16), clLime);
}

} // namespace
