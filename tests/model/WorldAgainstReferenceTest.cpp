// The window's step keeps its own bookkeeping so as not to sweep the field
// in every phase; the plain dense step of the benchmarks does sweep it. Whole
// runs of both from one seed must agree after every step on every cell,
// every agent, the random source and every pixel.
#include "bench/reference/DenseReference.h"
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

class WorldAgainstReference : public testing::TestWithParam<RunCase> {};

TEST_P(WorldAgainstReference, AgreesAfterEveryStep) {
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
    DenseReference reference(c.columns, c.rows, c.agents, c.seed, true, width, height);
    const std::string threshold = std::to_string(c.threshold);
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    ASSERT_TRUE(std::equal(reference.Pixels().begin(), reference.Pixels().end(), canvas.Bits()))
        << "after the setup";

    const std::vector<TCell>& cells = world.Cells.RowMajor();
    std::vector<std::vector<std::int32_t>> registered(cells.size());
    do {
      world.Step(threshold);
      reference.Step(c.threshold);
      const int step = static_cast<int>(world.StepCount);
      ASSERT_EQ(world.FreeCount, reference.FreeCount()) << step;
      ASSERT_EQ(world.AllAttached, reference.AllAttached()) << step;
      for (auto& list : registered)
        list.clear();
      for (std::size_t i = 0; i < world.Agents.size(); ++i) {
        const TAgent& agent = world.Agents[i];
        ASSERT_EQ(agent.PositionX, reference.AgentX(i)) << "step " << step << " agent " << i;
        ASSERT_EQ(agent.PositionY, reference.AgentY(i)) << "step " << step << " agent " << i;
        ASSERT_EQ(agent.Moving == 1, reference.AgentMoving(i)) << "step " << step << " agent " << i;
        registered[reference.AgentCell(i)].push_back(static_cast<std::int32_t>(i));
      }
      for (std::size_t i = 0; i < cells.size(); ++i) {
        ASSERT_EQ(cells[i].State, reference.States()[i]) << "step " << step << " cell " << i;
        ASSERT_EQ(cells[i].NeighbourSum, reference.NeighbourSums()[i]) << "step " << step << " cell " << i;
        ASSERT_EQ(cells[i].GreenLevel, reference.Aggregated(i) ? 255 : 0) << "step " << step << " cell " << i;
        ASSERT_EQ(cells[i].AgentIndices, registered[i]) << "step " << step << " cell " << i;
      }
      TRandom a = world.Random;
      TRandom b = reference.Random();
      ASSERT_EQ(a.Next32(), b.Next32()) << step;
      const std::uint32_t* bits = canvas.Bits();
      const auto differs = std::mismatch(bits, bits + pixels, reference.Pixels().begin());
      ASSERT_EQ(differs.first, bits + pixels)
          << "step " << step << " pixel (" << (differs.first - bits) % width << ", "
          << (differs.first - bits) / width << ")";
    } while (!world.AllAttached && world.StepCount < c.maxSteps);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, WorldAgainstReference,
                         testing::Values(RunCase{135, 135, 2000, 7, 42, 2000},
                                         RunCase{60, 40, 300, 3, 9, 2000}, RunCase{97, 31, 1500, 12, 3, 400},
                                         RunCase{1, 1, 3, 7, 1, 50}, RunCase{2, 3, 4, 5, 2, 50},
                                         RunCase{50, 50, 10, 0, 4, 300}, RunCase{20, 20, 0, 7, 5, 5},
                                         RunCase{30, 30, 900, 20, 6, 300}));

} // namespace
