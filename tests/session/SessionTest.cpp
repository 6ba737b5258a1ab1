/*
 * Plays ticks, runs, single steps, button presses, setups and threshold edits against a session
 * and checks what they leave behind: timer flag, hold, step count, reports, seeds, label, chart
 * and tips. SessionFixture's guard collects failures as reports, so the events after a failure
 * still run. The session carries its state from one event to the next, which makes their order
 * part of each case. Where literals would not do, a second model serves as the measure: a World
 * set up by hand, or another session that takes only the window's step.
 */
#include "SessionFixture.h"

#include "model/World.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

enum class Kind { Tick, Run, StepOnce, StartStop, Setup, Edit };

// The text is the threshold for Tick, Run, StepOnce and Edit, and the number of agents for Setup.
// StartStop ignores it.
struct Event {
  Kind kind;
  std::string text;
};

struct HoldCase {
  const char* name;
  std::vector<Event> events;
  bool timerEnabled;
  // Expected from both WaitingForThreshold and Held, which have to agree in these cases.
  bool waiting;
  std::int64_t steps;
  std::size_t reports;
};

void Play(SessionFixture& face, const Event& event) {
  Session& s = face.session;
  switch (event.kind) {
  case Kind::Tick:
    face.Guarded([&] { s.Timer1Timer(event.text); });
    break;
  case Kind::Run:
    face.Guarded([&] {
      // Asks for three steps with a condition that never ends the run, so a smaller count comes
      // from the session itself: none during a hold, one in the empty world after a failed setup.
      s.Run(
          3, [] { return true; }, event.text);
    });
    break;
  case Kind::StepOnce:
    face.Guarded([&] { s.StepOnce(event.text); });
    break;
  case Kind::StartStop:
    face.Guarded([&] { s.B_stopClick(); });
    break;
  case Kind::Setup:
    face.Guarded([&] { s.B_setupClick(event.text); });
    break;
  case Kind::Edit:
    // Called without the guard, since an edit is not expected to fail: a bad text such as "1 0"
    // only keeps the hold and adds no report.
    s.ThresholdEdited(event.text);
    break;
  }
}

class HoldTest : public testing::TestWithParam<HoldCase> {};

TEST_P(HoldTest, StartStopAndTheThresholdHold) {
  const HoldCase& c = GetParam();
  // Many agents and a high threshold: nothing stops the run by itself.
  SessionFixture face("200");
  for (const Event& event : c.events)
    Play(face, event);
  EXPECT_EQ(face.session.TimerEnabled(), c.timerEnabled);
  EXPECT_EQ(face.session.WaitingForThreshold(), c.waiting);
  EXPECT_EQ(face.session.Held(), c.waiting);
  EXPECT_EQ(face.session.StepCount(), c.steps);
  EXPECT_EQ(face.reports.size(), c.reports);
  // Reports are whole sentences, so each one ends with a full stop.
  for (const std::string& report : face.reports)
    EXPECT_EQ(report.back(), '.');
}

// On a session without a hold this counts no step, adds one report and starts the hold, while the
// timer flag stays on.
const Event BadTick{Kind::Tick, "abc"};
// A press switches the timer over, and a new session has it on: one press pauses, a second one
// starts it again. During a hold the press also ends the hold.
const Event StartStop{Kind::StartStop, ""};

// In theNextPressStartsAndReadsAfresh, for example, the bad tick gives the first report, one press
// stops the timer and ends the hold, the next starts it, and the run meets "abc" anew. That makes
// two reports, a new hold and still no step.
INSTANTIATE_TEST_SUITE_P(
    Events, HoldTest,
    testing::Values(
        HoldCase{"aBadThresholdHoldsTheRunningTimer", {{Kind::Tick, "7"}, BadTick}, true, true, 1, 1},
        HoldCase{"startStopDuringTheHoldStopsAndEndsIt", {BadTick, StartStop}, false, false, 0, 1},
        // The next press starts the timer, whose first step meets the text afresh.
        HoldCase{"theNextPressStartsAndReadsAfresh",
                 {BadTick, StartStop, StartStop, {Kind::Run, "abc"}},
                 true,
                 true,
                 0,
                 2},
        HoldCase{"theNextPressWithAGoodText",
                 {BadTick, StartStop, StartStop, {Kind::Run, "100"}},
                 true,
                 false,
                 3,
                 1},
        // While it holds, no frame steps and nothing is reported again.
        HoldCase{
            "framesWaitDuringTheHold", {BadTick, {Kind::Run, "abc"}, {Kind::Run, "abc"}}, true, true, 0, 1},
        HoldCase{
            "anIntegerEndsTheHold", {BadTick, {Kind::Edit, "$10"}, {Kind::Run, "$10"}}, true, false, 3, 1},
        HoldCase{
            "anotherBadTextKeepsIt", {BadTick, {Kind::Edit, "1 0"}, {Kind::Run, "1 0"}}, true, true, 0, 1},
        HoldCase{"oneStepIsRefusedWhileRunning", {{Kind::StepOnce, "7"}}, true, false, 0, 0},
        HoldCase{"oneStepWhilePaused",
                 {StartStop, {Kind::StepOnce, "7"}, {Kind::StepOnce, "7"}},
                 false,
                 false,
                 2,
                 0},
        HoldCase{"oneStepOnABadThreshold", {StartStop, {Kind::StepOnce, "x"}}, false, true, 0, 1},
        HoldCase{"aSetupKeepsTheTimerStopped",
                 {StartStop, {Kind::Tick, "7"}, {Kind::Setup, "30"}},
                 false,
                 false,
                 0,
                 0},
        // A setup that fails lets the old population go; the empty world's
        // first step finds no agent free and stops the timer.
        HoldCase{"aFailedSetupStepsAnEmptyWorld",
                 {{Kind::Tick, "7"}, {Kind::Setup, "x"}, {Kind::Run, "7"}},
                 false,
                 false,
                 1,
                 1},
        HoldCase{"pressingTwiceKeepsTheState", {StartStop, StartStop, {Kind::Run, "7"}}, true, false, 3, 0}),
    [](const testing::TestParamInfo<HoldCase>& row) { return std::string(row.param.name); });

struct SeedCase {
  const char* name;
  // The seed of the population that FormCreate places, before any of the setups below.
  std::optional<std::uint64_t> seed;
  std::vector<std::string> setups;
  // The seed of the population after each setup.
  std::vector<std::optional<std::uint64_t>> seeds;
};

class SeedTest : public testing::TestWithParam<SeedCase> {};

TEST_P(SeedTest, EveryLaterSetupTakesTheNextSeed) {
  const SeedCase& c = GetParam();
  SessionFixture face("20", c.seed);
  // The first population uses the given seed itself; counting up starts with the first setup after
  // it.
  EXPECT_EQ(face.session.PopulationSeed(), c.seed);
  std::vector<std::optional<std::uint64_t>> seeds;
  for (const std::string& agents : c.setups) {
    // The guard keeps a failing setup from ending the loop, so its missing seed is recorded in its
    // place.
    face.Guarded([&] { face.session.B_setupClick(agents); });
    seeds.push_back(face.session.PopulationSeed());
  }
  EXPECT_EQ(seeds, c.seeds);
}

// With 42 given, "x" fails and leaves no seed, "20" takes 43, "10000001" is one above the limit
// and leaves none, and the last "20" takes 44. In the last row the seed is the largest 64-bit
// value, so the next one is 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SeedTest,
    testing::Values(SeedCase{"fromTheGivenSeed", 42, {"20", "5", "0"}, {43, 44, 45}},
                    // A failed setup places nothing and takes no seed.
                    SeedCase{"aFailedSetupTakesNone", 42, {"x", "20", "10000001", "20"}, {{}, 43, {}, 44}},
                    SeedCase{"theTopWrapsToZero", 18446744073709551615ull, {"20"}, {0}}),
    [](const testing::TestParamInfo<SeedCase>& row) { return std::string(row.param.name); });

TEST(SessionTest, APopulationIsTheOneItsSeedPlaces) {
  // The session starts with seed 7, so the setup below takes 8, the seed given to the world that
  // serves as the measure.
  SessionFixture face("50", 7);
  face.Guarded([&] { face.session.B_setupClick("50"); });
  World same;
  same.CreateGeometry(404, 404);
  // The geometry and the seed have to be in place before CreateAgents, which places the agents by
  // them.
  same.FixedSeed = 8;
  same.CreateAgents("50");
  const World& placed = face.session.Model();
  // Ends the test on a difference, because the loop indexes both lists by one size.
  ASSERT_EQ(placed.Agents.size(), same.Agents.size());
  for (std::size_t i = 0; i < same.Agents.size(); ++i) {
    // Compared without a tolerance: the same seed has to give exactly the same places and
    // headings.
    EXPECT_EQ(placed.Agents[i].PositionX, same.Agents[i].PositionX);
    EXPECT_EQ(placed.Agents[i].PositionY, same.Agents[i].PositionY);
    EXPECT_EQ(placed.Agents[i].Heading, same.Agents[i].Heading);
  }
}

TEST(SessionTest, TheStepLabelReadsLblStepsUntilTheFirstStep) {
  SessionFixture face;
  EXPECT_EQ(face.session.StepsCaption(), "lbl_Steps");
  // This step fails, so it writes no label, and it leaves the session waiting for a threshold.
  face.Steps(1, "abc");
  EXPECT_EQ(face.session.StepsCaption(), "lbl_Steps");
  // Ends the hold left by "abc"; without it the two ticks below would not step.
  face.Guarded([&] { face.session.ThresholdEdited("7"); });
  face.Steps(2);
  EXPECT_EQ(face.session.StepsCaption(), "2");
  // A setup leaves the label until the next step writes it.
  face.Guarded([&] { face.session.B_setupClick("20"); });
  EXPECT_EQ(face.session.StepsCaption(), "2");
  face.Steps(1);
  EXPECT_EQ(face.session.StepsCaption(), "1");
}

TEST(SessionTest, TheChartSpansTheStepsAndThePopulation) {
  SessionFixture face("20");
  const double* ranges = face.chart.Ranges();
  // Low and high of X, then of Y. The top of Y lies 50 above the population here: 70 for 20
  // agents, and 550 for the 500 set up below.
  EXPECT_EQ(std::vector<double>(ranges, ranges + 4), (std::vector<double>{0, 1000, 0, 70}));
  face.Steps(3);
  // One element is there before the first step and each step adds one, so three steps make four.
  EXPECT_EQ(face.chart.Elements().size(), 4u);
  face.Guarded([&] { face.session.B_setupClick("500"); });
  EXPECT_EQ(face.chart.RangeHigh(ChartOperations::Axis::Y), 550);
  // The setup takes the elements back to the single first one, while Shown still holds the last
  // drawing. The next step draws again, with 1 + 1 = 2 elements.
  EXPECT_EQ(face.chart.Elements().size(), 1u);
  // The old line stays on screen, against the new range, until the next drawing.
  EXPECT_EQ(face.chart.Shown().size(), 4u);
  face.Steps(1);
  EXPECT_EQ(face.chart.Shown().size(), 2u);
}

TEST(SessionTest, TooManyAgentsAreReportedAndThePopulationIsGone) {
  SessionFixture face;
  // One more than the largest number allowed.
  face.Guarded([&] { face.session.B_setupClick("10000001"); });
  ASSERT_EQ(face.reports.size(), 1u);
  EXPECT_EQ(face.reports[0],
            "Die Agentenzahl 10000001 ist zu groß: höchstens 10000000 Agenten sind möglich.");
  // The 20 agents from the fixture's own setup are gone as well; a refused setup does not bring
  // them back.
  EXPECT_EQ(face.session.AgentCount(), 0);
}

TEST(SessionTest, TheHistoryKeepsEveryPlottedStepForTheTips) {
  SessionFixture face("20");
  EXPECT_EQ(face.session.RunTip(), "step 0\nfree agents 20\naggregated cells 0");
  // At a threshold of 1000 the 20 agents stay free, so the tips below differ only in their step.
  face.Steps(1005, "1000");
  // The history ends at 999 entries although 1005 steps ran, the same bound that the exported
  // table shows.
  EXPECT_EQ(face.session.History().size(), 999u);
  EXPECT_EQ(face.session.StepTip(1), "step 1\nfree agents 20\naggregated cells 0");
  // Off the line: the run as it is now.
  EXPECT_EQ(face.session.StepTip(1000), "step 1005\nfree agents 20\naggregated cells 0");
  // Step 0 has no entry in the history either, so it also gives the tip of the current run.
  EXPECT_EQ(face.session.StepTip(0), face.session.RunTip());
}

// The page's fast step, handed over to the window's step and back at any
// point, runs the same run as the window's step alone.
TEST(SessionTest, TheFastStepHandsItsStateBackWhereverItStops) {
  // Both sessions get the same agents and seed, so a difference below can come only from the way
  // they step.
  SessionFixture window("2000", 11);
  SessionFixture page("2000", 11);
  window.Steps(60);
  const auto always = [] { return true; };
  // True selects the fast step. The parts add up to the window's 60 steps, with the state handed
  // over after step 20 and again after step 25.
  for (const auto& stretch : std::vector<std::pair<bool, int>>{{true, 20}, {false, 5}, {true, 35}}) {
    page.session.SetFastStep(stretch.first);
    page.Guarded([&] { page.session.Run(stretch.second, always, "7"); });
  }
  EXPECT_EQ(page.session.StepCount(), 60);
  EXPECT_EQ(page.session.StepsCaption(), window.session.StepsCaption());
  EXPECT_EQ(page.Pixels(), window.Pixels());
  // The loop reads both lists by the window's size, so a difference in length has to end the test
  // here.
  ASSERT_EQ(page.chart.Elements().size(), window.chart.Elements().size());
  for (std::size_t i = 0; i < window.chart.Elements().size(); ++i) {
    EXPECT_EQ(page.chart.Elements()[i].X, window.chart.Elements()[i].X);
    EXPECT_EQ(page.chart.Elements()[i].Y, window.chart.Elements()[i].Y);
    EXPECT_EQ(page.chart.Elements()[i].Color, window.chart.Elements()[i].Color);
  }
  EXPECT_EQ(page.session.SeriesCsv(), window.session.SeriesCsv());
  EXPECT_EQ(page.session.RunTip(), window.session.RunTip());
  // A bad threshold in the fast step fails as the window's step does.
  page.Guarded([&] { page.session.Run(5, always, "abc"); });
  EXPECT_TRUE(page.session.WaitingForThreshold());
  EXPECT_EQ(page.session.StepCount(), 60);
  EXPECT_EQ(page.reports, std::vector<std::string>{"'abc' ist kein gültiger Integerwert."});
  // Both sessions take the next seed, 12. The page does so with its fast step on and a hold open,
  // and still has to show the same new population.
  page.Guarded([&] { page.session.B_setupClick("2000"); });
  window.Guarded([&] { window.session.B_setupClick("2000"); });
  EXPECT_EQ(page.Pixels(), window.Pixels());
}

} // namespace
