/*
 * Compares two ways to the same picture: a world that paints into its canvas as it steps, and a
 * fast world that steps without a canvas and is painted once at the end. Both are set up with the
 * same seed, panel and population, so their pixels must agree. The last test covers a fast world
 * taken over too late to be painted this way.
 */
#include "model/FieldPaint.h"
#include "model/FastWorld.h"
#include "model/World.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct PaintCase {
  std::int32_t panel;
  std::string agents;
  std::int32_t threshold;
  // Stop after this many steps, or at the step without free agents if sooner.
  std::int64_t steps;
  std::uint64_t seed;
};

std::ostream& operator<<(std::ostream& out, const PaintCase& c) {
  return out << "panel " << c.panel << " agents " << c.agents << " threshold " << c.threshold << " steps "
             << c.steps << " seed " << c.seed;
}

class PaintedFieldMatchesTheCanvas : public ::testing::TestWithParam<PaintCase> {};

TEST_P(PaintedFieldMatchesTheCanvas, AfterTheLastStep) {
  const PaintCase& c = GetParam();
  // The window's world, painting every step into the panel's canvas.
  TCanvas windowCanvas(c.panel, c.panel);
  World painted;
  painted.FixedSeed = c.seed;
  // Attached before the setup so that the canvas also receives what the setup paints; the case
  // with 0 steps compares just that picture.
  painted.Attach(&windowCanvas, nullptr, nullptr);
  painted.CreateGeometry(c.panel, c.panel);
  painted.CreateCells();
  painted.CreateAgents(c.agents);

  World headless;
  headless.FixedSeed = c.seed;
  headless.CreateGeometry(c.panel, c.panel);
  headless.CreateCells();
  headless.CreateAgents(c.agents);
  // Odd seeds walk the free agents in cell order, as on a large field.
  FastWorld fast(headless, std::int64_t{1} << 24,
                 c.seed % 2 ? FastWorld::Layout::CellOrder : FastWorld::Layout::AgentOrder);

  // World reads its threshold from text in each step, while the fast world takes the number
  // itself.
  const std::string threshold = IntToStr(c.threshold);
  // A limit of 0 skips the loop. With no agents at all the run still takes one step, because
  // FreeCount is tested after stepping.
  while (painted.StepCount < c.steps) {
    painted.Step(threshold);
    fast.Step(c.threshold);
    if (painted.FreeCount == 0) break;
  }
  ASSERT_EQ(painted.StepCount, fast.StepCount());

  TCanvas canvas(c.panel, c.panel);
  PaintAfterLastStep(fast, canvas);
  for (int y = 0; y < c.panel; ++y)
    for (int x = 0; x < c.panel; ++x)
      ASSERT_EQ(windowCanvas.Pixel(x, y), canvas.Pixel(x, y)) << "pixel " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Panels, PaintedFieldMatchesTheCanvas,
    ::testing::Values(PaintCase{404, "2000", 7, 1'000'000, 1}, PaintCase{404, "2000", 7, 300, 2},
                      PaintCase{404, "2000", 7, 0, 3}, PaintCase{404, "2000", 7, 1, 4},
                      // Panels one pixel short of, exactly at and one past three pixels per cell.
                      PaintCase{59, "150", 5, 1'000'000, 5}, PaintCase{60, "150", 5, 1'000'000, 6},
                      PaintCase{61, "150", 5, 1'000'000, 7}, PaintCase{2, "3", 7, 5, 8},
                      PaintCase{8, "12", 2, 40, 9}, PaintCase{30, "0", 7, 10, 10},
                      PaintCase{30, "120", -1, 10, 11}));

TEST(PaintAfterLastStep, RefusesAWorldWhoseLastStepItDidNotSee) {
  World world;
  world.CreateGrid(4, 4);
  world.CreateCells();
  world.CreateAgents("3");
  world.Step("7");
  // Taken over after step 1, the fast world has not seen what that step changed. One taken over at
  // step 0 can be painted.
  const FastWorld fast(world);
  TCanvas canvas(11, 11);
  EXPECT_THROW(PaintAfterLastStep(fast, canvas), std::logic_error);
}

} // namespace
