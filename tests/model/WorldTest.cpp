/*
 * Drives World through set-up and whole steps and checks cells, agents, canvas pixels and the
 * calls it makes on its chart and host. Fixture joins a seeded world to a canvas and two
 * recorders; a test then pins agents or edits cells, passes the threshold as text to Step and
 * reads the state and the recorded calls. The later tests run two equally seeded worlds side by
 * side: one is left to its own bookkeeping, the other has its grid touched before each step and so
 * takes the full sweeps, and both must stay equal.
 */
#include "model/World.h"
#include "chart/ChartOperations.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

class RecordingChart : public ChartOperations {
public:
  std::vector<std::string> calls;
  void Reset() override { calls.push_back("reset"); }
  void SetDataColor(TColor color) override { calls.push_back("colour " + std::to_string(color)); }
  void AddLineTo(double x, double y) override {
    calls.push_back("line " + std::to_string(static_cast<long long>(x)) + " " +
                    std::to_string(static_cast<long long>(y)));
  }
  void Show() override { calls.push_back("show"); }
  void SetRangeLow(Axis axis, double value) override {
    calls.push_back(Name(axis) + " low " + Number(value));
  }
  void SetRangeHigh(Axis axis, double value) override {
    calls.push_back(Name(axis) + " high " + Number(value));
  }

private:
  static std::string Name(Axis axis) { return axis == Axis::X ? "x" : "y"; }
  // The cast drops the fraction and gives "550" where std::to_string of the double would give
  // "550.000000".
  static std::string Number(double value) { return std::to_string(static_cast<long long>(value)); }
};

class RecordingHost : public StepHost {
public:
  int disabled = 0;
  std::vector<std::string> captions;
  void DisableTimer() override { ++disabled; }
  void SetStepsCaption(const std::string& caption) override { captions.push_back(caption); }
};

// A world with its outside recorded; agents are placed from a fixed seed.
struct Fixture {
  // The image covers every cell centre: 10 columns give 32 pixels and the last centre is at 3 * 9
  // + 2 = 29. The world is handed the addresses of the fixture's own members, so a Fixture has to
  // stay where it was built.
  explicit Fixture(std::int32_t columns, std::int32_t rows, const std::string& agents, bool painted = false)
      : canvas(3 * columns + 2, 3 * rows + 2) {
    world.FixedSeed = 5;
    // Without painted the world gets no canvas and runs unpainted, but chart and host are recorded
    // either way.
    world.Attach(painted ? &canvas : nullptr, &chart, &host);
    world.CreateGrid(columns, rows);
    world.CreateCells();
    world.CreateAgents(agents);
    // Whatever set-up sent to the chart is dropped, so a test's list begins with its own calls.
    chart.calls.clear();
  }

  // Moves agent i onto the centre of cell (c, r) and pins it there.
  void Pin(std::size_t i, std::int32_t c, std::int32_t r) {
    TAgent& agent = world.Agents[i];
    // Centres lie three pixels apart starting at 2, so cell 5 has its centre at 3 * 5 + 2 = 17.
    agent.SetPositionX(3 * c + 2);
    agent.SetPositionY(3 * r + 2);
    agent.Moving = 0;
  }
  void PinAll(std::int32_t c, std::int32_t r) {
    for (std::size_t i = 0; i < world.Agents.size(); ++i)
      Pin(i, c, r);
  }

  World world;
  TCanvas canvas;
  RecordingChart chart;
  RecordingHost host;
};

TEST(WorldGeometry, FollowsThePanelSize) {
  // The pairs follow the pixel size divided by three and rounded to the nearest whole number: 400
  // gives 133.3 and so 133, 401 gives 133.7 and so 134.
  for (const auto& [pixels, cells] : {std::pair{404, 135}, {400, 133}, {401, 134}, {3, 1}, {4, 1}, {5, 2}})
    EXPECT_EQ(World::GridSizeForPixels(pixels), cells) << pixels;

  World world;
  world.CreateGeometry(404, 404);
  world.CreateCells();
  EXPECT_EQ(world.GridColumns, 135);
  EXPECT_EQ(world.GridRows, 135);
  EXPECT_EQ(world.MaxX, 405);
  EXPECT_EQ(world.MaxY, 405);
  EXPECT_EQ(world.Cells[0][0].PositionX, 2);
  EXPECT_EQ(world.Cells[134][134].PositionX, 404);
  EXPECT_EQ(world.Cells[3][7].PositionX, 11) << "the first index is the column";
  EXPECT_EQ(world.Cells[3][7].PositionY, 23);
  EXPECT_EQ(world.Cells[3][7].Size, 2);
  world.CreateCells();
  EXPECT_EQ(world.Cells.RowMajor().size(), 135u * 135u) << "building the cells again replaces them";
  // One pixel rounds to zero columns, which is refused with an exception instead of giving an
  // empty field.
  EXPECT_THROW(world.CreateGeometry(1, 404), std::invalid_argument) << "a field needs at least one column";
}

TEST(WorldSetup, PlacesEveryAgentOnACellCentreReadyToWalk) {
  Fixture f(135, 135, "2000", true);
  ASSERT_EQ(f.world.Agents.size(), 2000u);
  for (const TAgent& agent : f.world.Agents) {
    EXPECT_EQ(agent.PositionX % 3, 2);
    EXPECT_EQ(agent.PositionY % 3, 2);
    EXPECT_GE(agent.PositionX, 2);
    EXPECT_LE(agent.PositionX, 404);
    EXPECT_LE(agent.PositionY, 404);
    EXPECT_EQ(agent.Heading % 45, 0);
    EXPECT_LT(agent.Heading, 360);
    EXPECT_EQ(agent.Moving, 1);
    EXPECT_EQ(agent.Size, 1);
    // The steps are still zero because ChangeHeading sets them, and no agent has turned before the
    // first step.
    EXPECT_EQ(agent.StepX, 0);
    EXPECT_EQ(agent.StepY, 0);
    EXPECT_EQ(f.canvas.Pixel(agent.PositionX, agent.PositionY), clRed);
  }
  EXPECT_EQ(f.canvas.Pixel(403, 403), clBlack) << "every pixel is covered by a cell";
}

TEST(WorldSetup, TheSameSeedPlacesAndWalksTheSame) {
  Fixture a(20, 20, "100"), b(20, 20, "100");
  for (int step = 0; step < 50; ++step) {
    a.world.Step("7");
    b.world.Step("7");
  }
  for (std::size_t i = 0; i < a.world.Agents.size(); ++i) {
    EXPECT_EQ(a.world.Agents[i].PositionX, b.world.Agents[i].PositionX);
    EXPECT_EQ(a.world.Agents[i].Moving, b.world.Agents[i].Moving);
  }
}

TEST(WorldSetup, ZeroOrNegativeCountsGiveAnEmptyPopulation) {
  for (const char* text : {"0", "-5", "-2147483648"}) {
    Fixture f(10, 10, "3");
    f.world.NewSetup(text);
    EXPECT_TRUE(f.world.Agents.empty()) << text;
    // The top of the axis follows the number in the text and not the empty population: "-5" gives
    // 45.
    const double expected = static_cast<double>(StrToInt(text)) + 50.0;
    EXPECT_EQ(f.chart.calls.front(), "y high " + std::to_string(static_cast<long long>(expected))) << text;
  }
}

TEST(WorldSetup, NewSetupRebuildsFieldPopulationAndChart) {
  Fixture f(135, 135, "2000", true);
  for (int step = 0; step < 30; ++step)
    f.world.Step("7");
  f.chart.calls.clear();

  f.world.NewSetup("500");

  EXPECT_EQ(f.world.StepCount, 0);
  EXPECT_EQ(f.world.Agents.size(), 500u);
  for (const TCell& cell : f.world.Cells.RowMajor()) {
    ASSERT_EQ(cell.GreenLevel, 0);
    ASSERT_EQ(cell.State, 0);
  }
  // The axis is set first, to 500 + 50 = 550, and then the old line is cleared.
  EXPECT_EQ(f.chart.calls, (std::vector<std::string>{"y high 550", "reset"}));
  int red = 0;
  for (int y = 0; y < 404; ++y)
    for (int x = 0; x < 404; ++x) {
      const TColor pixel = f.canvas.Pixel(x, y);
      // Lime would be a leftover from the 30 steps before, so only bare cells and agents may show.
      ASSERT_TRUE(pixel == clBlack || pixel == clRed) << x << "," << y;
      red += pixel == clRed;
    }
  EXPECT_GT(red, 0);
}

// NewSetup lets the agents go and zeroes the step count before it reads the text, and touches
// cells and chart only afterwards. A failed conversion therefore leaves an empty world on the old
// field.
TEST(WorldSetup, NewSetupWithBadTextReleasesThePopulationAndKeepsTheRest) {
  Fixture f(10, 10, "4");
  f.PinAll(5, 5);
  // Four agents in one cell make a sum of 4, above the threshold of 2, so the cell turns green and
  // can later show that it was not reset.
  f.world.Step("2");
  ASSERT_EQ(f.world.Cells[5][5].GreenLevel, 255);
  f.chart.calls.clear();

  try {
    f.world.NewSetup("20 00");
    FAIL() << "the text was accepted";
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "'20 00' ist kein gültiger Integerwert");
  }
  EXPECT_TRUE(f.world.Agents.empty());
  EXPECT_EQ(f.world.StepCount, 0);
  EXPECT_EQ(f.world.Cells[5][5].GreenLevel, 255) << "the cells are not reset";
  EXPECT_TRUE(f.chart.calls.empty()) << "neither the axis nor the line is touched";

  f.world.Step("7");
  // The first stop came from the step before NewSetup, where all four agents were pinned and none
  // was free.
  EXPECT_EQ(f.host.disabled, 2) << "the empty world stops the timer at its next step";
}

TEST(WorldSetup, RefusesPopulationsAboveTheCapBeforeAllocating) {
  Fixture f(10, 10, "4");
  f.world.Step("7");
  f.chart.calls.clear();
  EXPECT_THROW(f.world.NewSetup("10000001"), EPopulationTooLarge);
  // A capacity of zero shows two things: the old agents' storage was given back, not just cleared,
  // and none was reserved for the refused number.
  EXPECT_EQ(f.world.Agents.capacity(), 0u);
  EXPECT_TRUE(f.chart.calls.empty());
  try {
    // The dollar sign marks hexadecimal text, so this reads as 2147483647.
    World::PopulationSize("$7FFFFFFF");
    FAIL();
  } catch (const EPopulationTooLarge& error) {
    EXPECT_STREQ(error.what(),
                 "Die Agentenzahl 2147483647 ist zu groß: höchstens 10000000 Agenten sind möglich");
  }
  // The cap itself is still allowed; 10000001 above is the first number refused.
  EXPECT_EQ(World::PopulationSize("10000000"), 10000000);
}

// One move along one axis: an agent at pixel start with a step of 1 or -1 goes three pixels that
// way and must stand at pixel end, in the column or row given by cell. On a field of 135 cells the
// positions run from 0 to 405. From 404 the move reaches 407 and wraps to 1; from 2 it reaches -1
// and wraps to 403.
struct WrapCase {
  const char* name;
  std::int32_t start;
  std::int32_t step;
  std::int32_t end;
  std::int32_t cell;
};

class WorldWrap : public testing::TestWithParam<WrapCase> {};

// The turn is random, so the test looks for a seed whose first turn gives the
// wanted step and then checks the move against it, on both axes.
TEST_P(WorldWrap, WrapsAtTheFieldEdgesIntoTheRightCell) {
  const WrapCase& c = GetParam();
  for (const bool horizontal : {true, false}) {
    Fixture f(135, 135, "1");
    TAgent& agent = f.world.Agents[0];
    bool found = false;
    for (std::uint64_t seed = 0; seed < 1000 && !found; ++seed) {
      f.world.Random.Seed(seed);
      // The trial turn uses copies of the random source and of the agent. When the wanted step is
      // found, the world's own source still stands at the start of that seed, so the Step below
      // draws the same turn.
      TRandom probe = f.world.Random;
      TAgent turned = agent;
      turned.ChangeHeading(probe, 2);
      found = (horizontal ? turned.StepX : turned.StepY) == c.step;
    }
    ASSERT_TRUE(found);
    if (horizontal)
      agent.SetPositionX(c.start);
    else
      agent.SetPositionY(c.start);
    const std::int32_t other = horizontal ? agent.PositionY : agent.PositionX;
    f.world.Step("7");
    const std::int32_t otherAfter = horizontal ? agent.PositionY : agent.PositionX;
    const std::int32_t otherStep = horizontal ? agent.StepY : agent.StepX;
    EXPECT_EQ(horizontal ? agent.PositionX : agent.PositionY, c.end) << c.name;
    // The other axis moves too, in a direction nobody chose, and is checked only when it stays
    // within 0 to 405 and doesn't wrap.
    if (other + 3 * otherStep >= 0 && other + 3 * otherStep <= 405) {
      EXPECT_EQ(otherAfter, other + 3 * otherStep);
    }
    // Integer division puts pixels 3c + 1 to 3c + 3 in cell c: 404 gives 807 / 6 = 134, and the
    // wrapped positions 1 and 403 give 0 and 134.
    const std::int32_t col = horizontal ? c.cell : (2 * agent.PositionX - 1) / 6;
    const std::int32_t row = horizontal ? (2 * agent.PositionY - 1) / 6 : c.cell;
    EXPECT_EQ(f.world.Cells[col][row].AgentIndices, std::vector<std::int32_t>{0}) << c.name;
  }
}

// The tests are numbered because googletest takes only letters, digits and underscores in these
// names, and the case names hold spaces.
INSTANTIATE_TEST_SUITE_P(Edges, WorldWrap,
                         testing::Values(WrapCase{"past the far edge", 404, 1, 1, 0},
                                         WrapCase{"past the near edge", 2, -1, 403, 134},
                                         WrapCase{"from the wrapped column", 403, 1, 1, 0},
                                         WrapCase{"onto the last centre", 401, 1, 404, 134},
                                         WrapCase{"onto the wrap target", 4, -1, 1, 0}),
                         [](const auto& test) { return std::string("case") + std::to_string(test.index); });

TEST(WorldNeighbourhood, IsATorus) {
  World world;
  world.CreateGeometry(404, 404);
  world.CreateCells();
  const std::vector<std::pair<int, int>> around = {{134, 134}, {0, 134}, {1, 134}, {134, 0}, {0, 0},
                                                   {1, 0},     {134, 1}, {0, 1},   {1, 1}};
  // The nine cells around the corner get 1 to 9, which add up to 45. The 1000s just outside the
  // square would show up at once if the sum reached too far.
  int weight = 1;
  for (const auto& [c, r] : around)
    world.Cells[c][r].State = weight++;
  world.Cells[2][0].State = 1000;
  world.Cells[0][2].State = 1000;
  world.Cells[133][133].State = 1000;
  EXPECT_EQ(world.SumNeighbourhood(0, 0), 45);
  EXPECT_EQ(world.Cells[0][0].NeighbourSum, 45);
}

// The step's aggregation sweep must give every cell the sum SumNeighbourhood
// gives it, on every shape of torus, the degenerate ones included.
TEST(WorldNeighbourhood, TheStepSumsEveryCellLikeSumNeighbourhood) {
  for (const auto& [columns, rows] :
       {std::pair{1, 1}, {1, 3}, {3, 1}, {2, 2}, {2, 5}, {3, 3}, {4, 5}, {7, 2}, {6, 4}}) {
    World stepped, literal;
    for (World* w : {&stepped, &literal}) {
      w->CreateGrid(columns, rows);
      w->CreateCells();
      w->CreateAgents("0");
    }
    // Each shape has its own seed, and both worlds get the same states, so the step's sums can be
    // held against the plain ones.
    TRandom random(static_cast<std::uint64_t>(columns * 100 + rows));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        const auto state = static_cast<std::int32_t>(random.Below(1000));
        for (World* w : {&stepped, &literal}) {
          w->Cells[c][r].GreenLevel = 255; // aggregated cells keep their State through a step
          w->Cells[c][r].State = state;
        }
      }
    stepped.Step("7");
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        std::int64_t expected = 0;
        // Adding the size before the remainder keeps the index from going negative. On narrow
        // fields the same cell is met several times and must count each time: on 1x1 the expected
        // sum is nine times the one state.
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc)
            expected += literal.Cells[(c + dc + columns) % columns][(r + dr + rows) % rows].State;
        EXPECT_EQ(literal.SumNeighbourhood(c, r), expected) << columns << "x" << rows << " " << c << "," << r;
        EXPECT_EQ(stepped.Cells[c][r].NeighbourSum, expected)
            << columns << "x" << rows << " " << c << "," << r;
      }
  }
}

TEST(WorldAggregation, NeedsASumAboveTheThresholdNotEqualToIt) {
  for (const auto& [agents, aggregates] : {std::pair{"7", false}, std::pair{"8", true}}) {
    Fixture f(10, 10, agents);
    // One agent stands in (5, 5) and the rest in (6, 5), so both cells see all of them. With 7
    // agents the sum equals the threshold and nothing happens; with 8 both cells aggregate.
    f.PinAll(6, 5);
    f.Pin(0, 5, 5);
    f.world.Step("7");
    EXPECT_EQ(f.world.Cells[5][5].NeighbourSum, StrToInt(agents));
    EXPECT_EQ(f.world.Cells[5][5].GreenLevel, aggregates ? 255 : 0) << agents;
    EXPECT_EQ(f.world.Cells[6][5].GreenLevel, aggregates ? 255 : 0) << agents;
    EXPECT_EQ(f.world.Cells[4][5].GreenLevel, 0) << "an empty cell never aggregates";
  }
}

TEST(WorldAggregation, AnEmptyCellStaysOpenHoweverLargeItsSum) {
  Fixture f(10, 10, "0");
  // Marking the cell as aggregated makes the step keep its State; an open cell would be counted
  // afresh from its agents, and the million would be gone before the sums are taken.
  f.world.Cells[4][4].GreenLevel = 255;
  f.world.Cells[4][4].State = 1000000;
  f.world.Step("7");
  EXPECT_EQ(f.world.Cells[5][5].NeighbourSum, 1000000);
  EXPECT_EQ(f.world.Cells[5][5].GreenLevel, 0);
}

TEST(WorldAggregation, AnAggregatedCellKeepsCountingItsAgents) {
  Fixture f(10, 10, "3", true);
  f.PinAll(5, 5);
  // An aggregated cell is not cleared between steps, so its three agents are added again each
  // time: 3, 6, 9.
  for (const int expected : {3, 6, 9}) {
    f.world.Step("2");
    EXPECT_EQ(f.world.Cells[5][5].State, expected);
    EXPECT_EQ(f.world.Cells[5][5].GreenLevel, 255);
    // Aggregating paints over the dots; later steps paint them again on the green.
    EXPECT_EQ(f.canvas.Pixel(17, 17), expected == 3 ? clLime : clRed);
    // This corner of the cell lies outside the agents' dots, which sit around the centre at 17, so
    // it stays green.
    EXPECT_EQ(f.canvas.Pixel(15, 15), clLime);
  }
}

// With a threshold of -1 every occupied cell aggregates at once: the agents
// it stops were still free in that step's count, and the run ends with a
// counted and plotted step whose count is 0.
TEST(WorldAggregation, StoppedAgentsCountAsFreeInTheStepThatStopsThem) {
  Fixture f(10, 10, "9");
  f.world.Step("-1");
  EXPECT_EQ(f.world.FreeCount, 9);
  for (const TAgent& agent : f.world.Agents)
    EXPECT_EQ(agent.Moving, 0);
  // The timer is stopped when the free count is 0, and this step had counted 9 before it stopped
  // the agents.
  EXPECT_EQ(f.host.disabled, 0);
  const std::vector<TAgent> attached = f.world.Agents;

  f.world.Step("-1");
  EXPECT_EQ(f.world.FreeCount, 0);
  EXPECT_EQ(f.host.disabled, 1);
  EXPECT_EQ(f.host.captions.back(), "2");
  // Each plotted step ends with "show", so its point is the call before the last.
  EXPECT_EQ(f.chart.calls[f.chart.calls.size() - 2], "line 2 0");
  for (std::size_t i = 0; i < attached.size(); ++i) {
    EXPECT_EQ(f.world.Agents[i].PositionX, attached[i].PositionX) << "attached agents never move";
    EXPECT_EQ(f.world.Agents[i].PositionY, attached[i].PositionY);
  }
}

TEST(WorldStep, AnEmptyWorldStopsTheTimerAndStillCountsAndPlots) {
  Fixture f(135, 135, "0");
  f.world.Step("7");
  EXPECT_EQ(f.host.disabled, 1);
  EXPECT_EQ(f.host.captions, std::vector<std::string>{"1"});
  EXPECT_EQ(f.chart.calls, (std::vector<std::string>{"colour 255", "line 1 0", "show"}));
}

TEST(WorldStep, PlotsStepsOneTo999AndThenOnlyCounts) {
  Fixture f(5, 5, "2");
  // Two agents give a sum of 2, which stays below 7, so the cell never aggregates and every
  // plotted count is 0.
  f.PinAll(1, 1);
  for (int step = 0; step < 1001; ++step)
    f.world.Step("7");
  std::vector<std::string> lines;
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  for (const std::string& call : f.chart.calls)
    if (call.rfind("line", 0) == 0) lines.push_back(call);
  // Steps 1000 and 1001 still change the caption and the count but add no point.
  ASSERT_EQ(lines.size(), 999u);
  EXPECT_EQ(lines.back(), "line 999 0");
  EXPECT_EQ(f.host.captions.back(), "1001");
  EXPECT_EQ(f.world.StepCount, 1001);
}

// The threshold text is read between registration and aggregation. The failure leaves agents moved
// and States counted, while the sums, the green levels, the step count, the caption and the chart
// stay as they were.
TEST(WorldStep, ABadThresholdStopsTheStepBeforeAggregation) {
  Fixture f(10, 10, "8");
  f.PinAll(5, 5);
  // Seven agents stay pinned and one may walk. A move of three pixels takes it out of the cell,
  // which leaves a State of 7 and a free count of 1.
  f.world.Agents[7].Moving = 1;
  const TAgent walker = f.world.Agents[7];

  EXPECT_THROW(f.world.Step("sieben"), EConvertError);

  EXPECT_EQ(f.world.FreeCount, 1);
  // Positions stay below 1000, so this number differs whenever the heading or the x position has
  // changed.
  EXPECT_NE(f.world.Agents[7].Heading * 1000 + f.world.Agents[7].PositionX,
            walker.Heading * 1000 + walker.PositionX)
      << "the move phase has taken effect";
  EXPECT_EQ(f.world.Cells[5][5].State, 7) << "registration has taken effect";
  for (const TCell& cell : f.world.Cells.RowMajor()) {
    ASSERT_EQ(cell.GreenLevel, 0);
    ASSERT_EQ(cell.NeighbourSum, 0);
  }
  EXPECT_EQ(f.world.StepCount, 0);
  EXPECT_TRUE(f.host.captions.empty());
  EXPECT_TRUE(f.chart.calls.empty());
  EXPECT_EQ(f.host.disabled, 0);

  // With nobody free the step stops the timer early on, which the failing text after it can't take
  // back.
  for (std::size_t i = 0; i < f.world.Agents.size(); ++i)
    f.world.Agents[i].Moving = 0;
  EXPECT_THROW(f.world.Step(""), EConvertError);
  EXPECT_EQ(f.host.disabled, 1) << "the timer is stopped before the threshold is read";
}

// An aggregated cell's count stops at the top of the 32-bit range instead of
// wrapping, and its neighbours still see a sum above every threshold.
TEST(WorldStep, HugeCountsSaturateAndStillAggregateTheirNeighbours) {
  Fixture f(10, 10, "3");
  f.Pin(0, 5, 5);
  f.Pin(1, 5, 5);
  f.Pin(2, 6, 5);
  TCell& grown = f.world.Cells[5][5];
  grown.GreenLevel = 255;
  // Two agents would lift the count to one above the largest 32-bit value, so it has to stop
  // there.
  grown.State = std::numeric_limits<std::int32_t>::max() - 1;
  f.world.Step("2147483647");
  EXPECT_EQ(grown.State, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(grown.NeighbourSum, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(f.world.Cells[6][5].NeighbourSum, std::numeric_limits<std::int32_t>::max());
  // The threshold is the largest value NeighbourSum can show, and a sum must be above it to
  // aggregate. The true sum, the full count plus the one agent here, is, so the comparison can't
  // rest on the capped field alone.
  EXPECT_EQ(f.world.Cells[6][5].GreenLevel, 255);
  f.world.Step("2147483647");
  EXPECT_EQ(grown.State, std::numeric_limits<std::int32_t>::max());
}

} // namespace

namespace {

// Compares cells, agents and images of two fixtures. A failed ASSERT returns from this function
// only, so a caller that should stop at the first differing step has to ask for it.
void ExpectSameWorld(const Fixture& got, const Fixture& want, int step) {
  // Both worlds are read as const, because asking a non-const world for its cells counts as
  // touching its grid and would send the tracked world into full sweeps as well.
  const World& a = got.world;
  const World& b = want.world;
  ASSERT_EQ(a.FreeCount, b.FreeCount) << step;
  for (std::size_t i = 0; i < a.Cells.RowMajor().size(); ++i) {
    const TCell& x = a.Cells.RowMajor()[i];
    const TCell& y = b.Cells.RowMajor()[i];
    ASSERT_EQ(x.State, y.State) << "step " << step << " cell " << i;
    ASSERT_EQ(x.NeighbourSum, y.NeighbourSum) << "step " << step << " cell " << i;
    ASSERT_EQ(x.GreenLevel, y.GreenLevel) << "step " << step << " cell " << i;
    ASSERT_EQ(x.AgentIndices, y.AgentIndices) << "step " << step << " cell " << i;
  }
  ASSERT_EQ(a.Agents.size(), b.Agents.size());
  for (std::size_t i = 0; i < a.Agents.size(); ++i) {
    ASSERT_EQ(a.Agents[i].PositionX, b.Agents[i].PositionX) << "step " << step << " agent " << i;
    ASSERT_EQ(a.Agents[i].PositionY, b.Agents[i].PositionY) << "step " << step << " agent " << i;
    ASSERT_EQ(a.Agents[i].Moving, b.Agents[i].Moving) << "step " << step << " agent " << i;
  }
  const std::size_t pixels = static_cast<std::size_t>(got.canvas.Width()) * got.canvas.Height();
  // Fixtures without painting pass this trivially, as neither world draws on its canvas.
  ASSERT_TRUE(std::equal(got.canvas.Bits(), got.canvas.Bits() + pixels, want.canvas.Bits())) << step;
}

// The step updates only what its own bookkeeping knows to have changed unless
// the grid was touched from outside; a world touched before every step takes
// the full sweeps. Both must agree on every field, agent and pixel.
struct TrackingCase {
  std::int32_t columns;
  std::int32_t rows;
  const char* agents;
  const char* threshold;
};

class WorldBookkeeping : public testing::TestWithParam<TrackingCase> {};

TEST_P(WorldBookkeeping, GivesTheSameRunAsFullSweeps) {
  const TrackingCase& c = GetParam();
  Fixture tracked(c.columns, c.rows, c.agents, true), swept(c.columns, c.rows, c.agents, true);
  for (int step = 0; step < 300; ++step) {
    // Setting up again halfway shows that nothing remembered from the first 150 steps leaks into
    // the new population.
    if (step == 150) {
      tracked.world.NewSetup(c.agents);
      swept.world.NewSetup(c.agents);
    }
    tracked.world.Step(c.threshold);
    // The result is not needed: the access alone marks the grid as touched, so the next step
    // sweeps everything.
    swept.world.Cells.RowMajor();
    swept.world.Step(c.threshold);
    // The wrapper ends the test at the first step that differs, before later differences bury it.
    ASSERT_NO_FATAL_FAILURE(ExpectSameWorld(tracked, swept, step));
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, WorldBookkeeping,
                         testing::Values(TrackingCase{135, 135, "2000", "7"},
                                         TrackingCase{60, 40, "300", "3"}, TrackingCase{1, 1, "3", "7"},
                                         TrackingCase{2, 3, "4", "5"}, TrackingCase{30, 30, "900", "20"},
                                         TrackingCase{50, 50, "10", "0"}));

TEST(WorldBookkeeping, AFailedThresholdLeavesTheNextStepExact) {
  Fixture tracked(40, 40, "400"), swept(40, 40, "400");
  for (int step = 0; step < 60; ++step) {
    // Steps 3, 10, 17 and so on fail after agents have moved and been registered but before the
    // sums are taken. The next good step has to make up for the changes of both.
    const char* threshold = step % 7 == 3 ? "x" : "4";
    for (Fixture* f : {&tracked, &swept}) {
      if (f == &swept) f->world.Cells.RowMajor();
      try {
        f->world.Step(threshold);
      } catch (const EConvertError&) {
      }
    }
    // Const access again, so that reading the tracked cells doesn't count as a touch.
    const World& a = tracked.world;
    const World& b = swept.world;
    for (std::size_t i = 0; i < a.Cells.RowMajor().size(); ++i) {
      ASSERT_EQ(a.Cells.RowMajor()[i].NeighbourSum, b.Cells.RowMajor()[i].NeighbourSum) << step;
      ASSERT_EQ(a.Cells.RowMajor()[i].State, b.Cells.RowMajor()[i].State) << step;
      ASSERT_EQ(a.Cells.RowMajor()[i].GreenLevel, b.Cells.RowMajor()[i].GreenLevel) << step;
    }
  }
}

// The step trusts its bookkeeping of the agents only after checking that
// nobody changed them from outside; each change here must make the next
// steps come out as from a world that is swept whole.
struct AgentChange {
  const char* name;
  // A plain function pointer, so the lambdas below can't capture and find their agent through the
  // world they are given.
  void (*apply)(World& world);
};

// Gives the index of the first agent with this Moving value, or the number of agents when there is
// none. Callers use the result as an index straight away, so the test first checks that both kinds
// exist.
std::size_t FirstAgent(const World& world, int moving) {
  for (std::size_t i = 0; i < world.Agents.size(); ++i)
    if (world.Agents[i].Moving == moving) return i;
  return world.Agents.size();
}

class WorldAgentChanges : public testing::TestWithParam<AgentChange> {};

TEST_P(WorldAgentChanges, AreNoticedByTheNextStep) {
  Fixture tracked(60, 60, "400", true), swept(60, 60, "400", true);
  for (int step = 0; step < 120; ++step) {
    // By step 40 some agents are attached and others still walk, so each change has an agent to
    // work on. Both worlds get the same change and stay comparable.
    if (step == 40) {
      ASSERT_LT(FirstAgent(tracked.world, 0), tracked.world.Agents.size()) << "no agent attached yet";
      ASSERT_LT(FirstAgent(tracked.world, 1), tracked.world.Agents.size()) << "no agent free any more";
      GetParam().apply(tracked.world);
      GetParam().apply(swept.world);
    }
    tracked.world.Step("7");
    swept.world.Cells.RowMajor();
    swept.world.Step("7");
    ExpectSameWorld(tracked, swept, step);
  }
}

// The names become part of the test names and so hold no spaces. The last change leaves every
// value as it was and only replaces the vector's contents with copies, which must do no harm
// either.
INSTANTIATE_TEST_SUITE_P(
    Changes, WorldAgentChanges,
    testing::Values(
        AgentChange{"AnAttachedAgentSetFree", [](World& w) { w.Agents[FirstAgent(w, 0)].Moving = 1; }},
        AgentChange{"AFreeAgentStoppedOnAnOpenCell", [](World& w) { w.Agents[FirstAgent(w, 1)].Moving = 0; }},
        AgentChange{"AnAttachedAgentCarriedElsewhere",
                    [](World& w) {
                      TAgent& agent = w.Agents[FirstAgent(w, 0)];
                      // Sixty pixels are 20 whole columns, so the agent lands on a centre again,
                      // and from below 60 it stays inside the 180 pixels of the field. Otherwise
                      // it goes to the first column's centre at 2.
                      agent.SetPositionX(agent.PositionX < 60 ? agent.PositionX + 60 : 2);
                    }},
        AgentChange{"AFreeAgentCarriedElsewhere",
                    [](World& w) {
                      TAgent& agent = w.Agents[FirstAgent(w, 1)];
                      agent.SetPositionY(agent.PositionY < 60 ? agent.PositionY + 60 : 2);
                    }},
        AgentChange{"AnAgentAdded",
                    [](World& w) {
                      // Position 5 is the centre of cell 1 on both axes. The free agent joins at
                      // the end, so the indices of the others don't change.
                      TAgent agent;
                      agent.SetPositionX(5);
                      agent.SetPositionY(5);
                      agent.SetSize(1);
                      agent.Moving = 1;
                      w.Agents.push_back(agent);
                    }},
        AgentChange{"AllAgentsReplacedByCopies", [](World& w) { w.Agents = std::vector(w.Agents); }}),
    [](const testing::TestParamInfo<AgentChange>& test) { return std::string(test.param.name); });

// An aggregated cell whose count reaches the top of the 32-bit range in a
// step that follows the bookkeeping grows by less than its attached agents;
// the sums around it must follow the count, not the agents.
TEST(WorldBookkeeping, ACountReachingTheTopInATrackedStepMovesTheSumsByWhatItGrew) {
  Fixture tracked(10, 10, "4", true), swept(10, 10, "4", true);
  for (Fixture* f : {&tracked, &swept}) {
    f->Pin(0, 5, 5);
    f->Pin(1, 5, 5);
    f->Pin(2, 5, 5);
    TCell& grown = f->world.Cells[5][5];
    grown.GreenLevel = 255;
    // Three attached agents take the count to four below the top, then one below, and in the third
    // step it can grow by only 1. The first step sweeps everything because the grid was just
    // touched here, so the top is reached in a step that follows the bookkeeping.
    grown.State = std::numeric_limits<std::int32_t>::max() - 7;
    // A count put far below zero beside it keeps the sums around both in
    // range, where every unit shows.
    TCell& low = f->world.Cells[6][5];
    low.GreenLevel = 255;
    low.State = std::numeric_limits<std::int32_t>::min();
  }
  for (int step = 0; step < 6; ++step) {
    tracked.world.Step("2147483647");
    swept.world.Cells.RowMajor();
    swept.world.Step("2147483647");
    ExpectSameWorld(tracked, swept, step);
  }
  // Makes sure the run did reach the top; otherwise the two worlds could agree without the capped
  // step ever happening.
  EXPECT_EQ(tracked.world.Cells[5][5].State, std::numeric_limits<std::int32_t>::max());
}

} // namespace
