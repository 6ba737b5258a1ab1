#include "WorldComparison.h"

#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Everything a fast world shows, compared between one stepped on one thread
// and one stepped on several: the step's counts, every cell, every agent, the
// cells that aggregated in the step and where the random sequence stands.
void ExpectSameFastWorld(const FastWorld& want, const FastWorld& got) {
  ASSERT_EQ(want.StepCount(), got.StepCount());
  const std::int64_t step = want.StepCount();
  ASSERT_EQ(want.FreeCount(), got.FreeCount()) << "step " << step;
  ASSERT_EQ(want.AllAttached(), got.AllAttached()) << "step " << step;
  ASSERT_EQ(want.FreeAgents(), got.FreeAgents()) << "step " << step;
  ASSERT_EQ(want.AggregatedCount(), got.AggregatedCount()) << "step " << step;
  ASSERT_EQ(want.AggregatedInLastStep(), got.AggregatedInLastStep()) << "step " << step;
  for (std::int32_t r = 0; r < want.Rows(); ++r)
    for (std::int32_t c = 0; c < want.Columns(); ++c) {
      ASSERT_EQ(want.State(c, r), got.State(c, r)) << "cell " << c << "," << r << " step " << step;
      ASSERT_EQ(want.Aggregated(c, r), got.Aggregated(c, r)) << "cell " << c << "," << r << " step " << step;
    }
  const std::vector<TAgent> wantAgents = want.Agents();
  const std::vector<TAgent> gotAgents = got.Agents();
  ASSERT_EQ(wantAgents.size(), gotAgents.size());
  for (std::size_t i = 0; i < wantAgents.size(); ++i) {
    ExpectSameAgent(wantAgents[i], gotAgents[i], i);
    if (::testing::Test::HasFailure()) return;
  }
  TRandom wantRandom = want.Random();
  TRandom gotRandom = got.Random();
  ASSERT_EQ(wantRandom.Next32(), gotRandom.Next32()) << "step " << step;
}

// A population placed in chunks side by side, each from the random sequence
// moved on to its first agent: the same agents in the same places and the
// sequence at the same point as one thread leaves them, in both layouts, for
// chunks that do and do not divide the population evenly.
TEST(ThreadedSetup, PlacesEveryAgentAsOneThreadDoes) {
  for (const FastWorld::Layout layout : {FastWorld::Layout::AgentOrder, FastWorld::Layout::CellOrder})
    for (const int threads : {2, 3, 7})
      for (const std::int32_t agents : {std::int32_t{1} << 17, 150'001}) {
        SCOPED_TRACE(::testing::Message() << "threads " << threads << " agents " << agents
                                          << (layout == FastWorld::Layout::CellOrder ? " cell order" : ""));
        FastWorld single(300, 200, agents, 19, FastWorld::kRebasePeriod, layout);
        FastWorld placed(300, 200, agents, 19, FastWorld::kRebasePeriod, layout, threads);
        ASSERT_EQ(placed.Threads(), threads);
        ExpectSameFastWorld(single, placed);
        for (int step = 0; step < 3 && !HasFatalFailure(); ++step) {
          single.Step(7);
          placed.Step(7);
          ExpectSameFastWorld(single, placed);
        }
        if (HasFatalFailure()) return;
      }
}

struct Case {
  std::int32_t columns;
  std::int32_t rows;
  std::string agents;
  std::int32_t threshold;
  std::uint64_t seed;
  int threads;
  FastWorld::Layout layout;
  std::int64_t rebasePeriod = std::int64_t{1} << 24;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.columns << "x" << c.rows << " agents " << c.agents << " threshold " << c.threshold
             << " seed " << c.seed << " threads " << c.threads
             << (c.layout == FastWorld::Layout::CellOrder ? " cell order" : " agent order") << " rebase "
             << c.rebasePeriod;
}

// A world on one thread, its twin on several and the literal world, side by
// side from the same setup; the twin is compared with the first after every
// step and copied back into a literal world now and then and at the end.
void RunThreaded(const Case& c, std::int64_t maxSteps, std::int64_t fullEvery) {
  World literal;
  BuildWorld(literal, c.columns, c.rows, c.agents, c.seed);
  const std::int32_t agents = World::PopulationSize(c.agents);
  FastWorld single(c.columns, c.rows, agents, c.seed, c.rebasePeriod, c.layout);
  FastWorld threaded(c.columns, c.rows, agents, c.seed, c.rebasePeriod, c.layout);
  threaded.SetThreads(c.threads, 0);
  ASSERT_EQ(threaded.Threads(), c.threads);
  const std::string threshold = IntToStr(c.threshold);
  World copy = literal;
  while (literal.StepCount < maxSteps) {
    const std::vector<TCell> before = std::as_const(literal).Cells.RowMajor();
    literal.Step(threshold);
    single.Step(c.threshold);
    threaded.Step(c.threshold);
    ExpectSameFastWorld(single, threaded);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return;
    // The cells the literal world turned green in this step, in ascending order.
    std::vector<std::int32_t> turned;
    for (std::size_t i = 0; i < before.size(); ++i)
      if (before[i].GreenLevel == 0 && std::as_const(literal).Cells.RowMajor()[i].GreenLevel != 0)
        turned.push_back(static_cast<std::int32_t>(i));
    ASSERT_EQ(turned, threaded.AggregatedInLastStep()) << "step " << literal.StepCount;
    if (literal.StepCount % fullEvery == 0 || literal.FreeCount == 0) {
      threaded.CopyTo(copy);
      ExpectSameWorld(literal, copy);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (literal.FreeCount == 0) break;
  }
}

class ThreadedStep : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadedStep, MatchesOneThreadStepByStep) { RunThreaded(GetParam(), 400, 25); }

constexpr auto kAgentOrder = FastWorld::Layout::AgentOrder;
constexpr auto kCellOrder = FastWorld::Layout::CellOrder;

INSTANTIATE_TEST_SUITE_P(
    Fields, ThreadedStep,
    ::testing::Values(
        // More threads than agents, than rows, than cells.
        Case{1, 1, "3", 7, 1, 8, kAgentOrder}, Case{1, 1, "3", 7, 1, 8, kCellOrder},
        Case{2, 2, "20", 7, 2, 16, kAgentOrder}, Case{3, 1, "7", 3, 3, 5, kCellOrder},
        Case{40, 3, "60", 7, 4, 9, kAgentOrder}, Case{40, 3, "60", 7, 4, 9, kCellOrder},
        Case{10, 10, "0", 7, 5, 4, kAgentOrder}, Case{10, 10, "5", 7, 6, 12, kCellOrder},
        // Many cells aggregating at once, in every lane, side by side.
        Case{10, 10, "40", -5, 7, 3, kAgentOrder}, Case{10, 10, "40", 0, 8, 3, kCellOrder},
        Case{16, 16, "200", 5, 9, 4, kAgentOrder, 1}, Case{16, 16, "200", 5, 10, 4, kCellOrder, 2},
        // Fields where the lanes' shares border on each other in many places.
        Case{60, 60, "1500", 7, 11, 2, kAgentOrder}, Case{60, 60, "1500", 7, 11, 7, kCellOrder},
        Case{135, 135, "2000", 7, 12, 6, kAgentOrder}, Case{135, 135, "2000", 7, 13, 15, kCellOrder},
        // Counts carried out of their cells' low bits in several lanes at once.
        Case{4, 4, "500", 330, 14, 3, kAgentOrder}, Case{4, 4, "500", 330, 15, 5, kCellOrder},
        Case{8, 8, "1500", 300, 16, 4, kCellOrder}, Case{12, 12, "4500", 330, 17, 4, kAgentOrder}));

// The number of threads may change between steps, and a step with few free
// agents is taken on one thread; the cells a step leaves registered must
// still be cleared by the next one, whichever way it is taken.
TEST(ThreadedStepChangingThreads, MatchesOneThread) {
  for (const FastWorld::Layout layout : {kAgentOrder, kCellOrder}) {
    SCOPED_TRACE(layout == kCellOrder ? "cell order" : "agent order");
    World literal;
    BuildWorld(literal, 30, 30, "400", 21);
    FastWorld single(literal, std::int64_t{1} << 24, layout);
    FastWorld threaded(literal, std::int64_t{1} << 24, layout);
    const int threads[] = {3, 1, 8, 2, 0, 5, 16, 4};
    for (int step = 0; step < 160; ++step) {
      if (step % 20 == 0) threaded.SetThreads(threads[step / 20], step < 80 ? 0 : 150);
      single.Step(6);
      threaded.Step(6);
      ExpectSameFastWorld(single, threaded);
      if (HasFatalFailure() || HasFailure()) return;
    }
    EXPECT_EQ(threaded.Threads(), 4);
  }
}

// In cell order the agents a new cell stops are looked for only near its row
// in the list as the last sort left it; that note must follow the agents as
// the steps change between one thread and several, between sorts and on a
// fresh placement laid out by rows, and give the run of agent order.
TEST(ThreadedStepChangingThreads, CellOrderStopsAsAgentOrder) {
  for (const std::int32_t threshold : {2, 5}) {
    SCOPED_TRACE(::testing::Message() << "threshold " << threshold);
    FastWorld agentOrder(150, 120, 2500, 31, FastWorld::kRebasePeriod, kAgentOrder);
    FastWorld cellOrder(150, 120, 2500, 31, FastWorld::kRebasePeriod, kCellOrder, 3);
    const int threads[] = {3, 1, 8, 2, 5, 1, 16, 4};
    for (int step = 0; step < 400; ++step) {
      if (step % 7 == 0) cellOrder.SetThreads(threads[(step / 7) % 8], step % 3 == 0 ? 0 : 1500);
      agentOrder.Step(threshold);
      cellOrder.Step(threshold);
      ExpectSameFastWorld(agentOrder, cellOrder);
      if (HasFatalFailure() || HasFailure()) return;
    }
    EXPECT_GT(agentOrder.AggregatedCount(), 0);
  }
}

// A field of the size the threads are for, large enough to be walked in cell
// order, stepped to the end on one thread and on several.
TEST(ThreadedStepOnALargeField, WholeRunMatchesOneThread) {
  World literal;
  BuildWorld(literal, 520, 520, "40000", 77);
  FastWorld single(literal);
  FastWorld threaded(literal);
  // Shared while more than a few thousand agents are free, then on one thread.
  threaded.SetThreads(6, 4000);
  while (single.FreeCount() > 0 || single.StepCount() == 0) {
    single.Step(7);
    threaded.Step(7);
    ASSERT_EQ(single.FreeCount(), threaded.FreeCount());
    ASSERT_EQ(single.AggregatedInLastStep(), threaded.AggregatedInLastStep())
        << "step " << single.StepCount();
    if (single.StepCount() % 100 == 0) {
      ExpectSameFastWorld(single, threaded);
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
  ExpectSameFastWorld(single, threaded);
  World copy = literal;
  World copyThreaded = literal;
  single.CopyTo(copy);
  threaded.CopyTo(copyThreaded);
  ExpectSameWorld(copy, copyThreaded);
}

} // namespace
