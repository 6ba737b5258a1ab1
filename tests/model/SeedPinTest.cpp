// A seeded run's outcome is a promise to everyone who saved a seed: the same
// seed must give the same run after any change to the code. These outcomes
// were taken from the model as it stood when they were pinned; a change in
// the order of the draws at placement, in the range of the start headings,
// in the reseeding or in the rules of the step shows here.
#include "model/FastWorld.h"
#include "model/World.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct Pin {
  std::int32_t columns;
  std::int32_t rows;
  const char* agents;
  std::int32_t threshold;
  std::uint64_t seed;
  // The step in which no agent walked any more, the aggregated cells then,
  // and the sum of all States.
  std::int64_t steps;
  std::int64_t aggregated;
  std::int64_t states;
};

std::ostream& operator<<(std::ostream& out, const Pin& pin) {
  return out << pin.columns << "x" << pin.rows << " agents " << pin.agents << " threshold " << pin.threshold
             << " seed " << pin.seed;
}

void Build(World& world, const Pin& pin) {
  world.FixedSeed = pin.seed;
  world.CreateGrid(pin.columns, pin.rows);
  world.CreateCells();
  world.CreateAgents(pin.agents);
}

void ExpectPinned(const World& world, const Pin& pin) {
  std::int64_t aggregated = 0;
  std::int64_t states = 0;
  for (const TCell& cell : world.Cells.RowMajor()) {
    aggregated += cell.GreenLevel != 0;
    states += cell.State;
  }
  EXPECT_EQ(world.StepCount, pin.steps);
  EXPECT_EQ(aggregated, pin.aggregated);
  EXPECT_EQ(states, pin.states);
}

class SeedPin : public testing::TestWithParam<Pin> {};

TEST_P(SeedPin, TheWindowsStepEndsAsPinned) {
  const Pin& pin = GetParam();
  World world;
  Build(world, pin);
  const std::string threshold = std::to_string(pin.threshold);
  // The second run comes from a new setup of the same world, which must
  // reseed rather than go on from where the first run left the source.
  for (int run = 0; run < 2; ++run) {
    if (run == 1) world.NewSetup(pin.agents);
    do
      world.Step(threshold);
    while (!world.AllAttached);
    ExpectPinned(world, pin);
  }
}

// The fast world places its population itself, with the draws of the setup.
TEST_P(SeedPin, TheFastStepEndsAsPinned) {
  const Pin& pin = GetParam();
  FastWorld fast(pin.columns, pin.rows, World::PopulationSize(pin.agents), pin.seed);
  do
    fast.Step(pin.threshold);
  while (!fast.AllAttached());
  EXPECT_EQ(fast.StepCount(), pin.steps);
  EXPECT_EQ(fast.AggregatedCount(), pin.aggregated);
  World world;
  world.CreateGrid(pin.columns, pin.rows);
  world.CreateCells();
  fast.CopyTo(world);
  ExpectPinned(world, pin);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeedPin,
                         testing::Values(Pin{135, 135, "2000", 7, 42, 852, 1975, 1331175},
                                         Pin{135, 135, "2000", 7, 1, 1135, 1979, 1791235},
                                         Pin{135, 135, "2000", 7, 2, 1078, 1977, 1634183},
                                         Pin{135, 135, "2000", 7, 3, 1138, 1985, 1784346},
                                         Pin{135, 135, "2000", 7, 7, 1115, 1977, 1723177},
                                         Pin{135, 135, "2000", 7, 1000, 1036, 1973, 1574863},
                                         Pin{135, 135, "2000", 7, 123456789, 1404, 1975, 2215106},
                                         Pin{135, 135, "2000", 7, UINT64_MAX, 1065, 1981, 1564513},
                                         Pin{60, 40, "300", 3, 9, 48, 291, 12173},
                                         Pin{200, 100, "5000", 7, 11, 160, 4697, 685816},
                                         Pin{7, 5, "40", 20, 5, 46, 31, 1191}));

} // namespace
