#include "session/Pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PaceCase {
  const char* name;
  int pace;
  std::uint64_t elapsedMs;
  std::int64_t most;
  int calls;
  // Steps due over all calls.
  std::int64_t due;
};

class PaceCreditTest : public testing::TestWithParam<PaceCase> {};

TEST_P(PaceCreditTest, StepsFallDueAtThePace) {
  const PaceCase& c = GetParam();
  PaceCredit credit;
  credit.SetPace(c.pace);
  std::int64_t due = 0;
  for (int i = 0; i < c.calls; ++i)
    due += credit.StepsDue(c.elapsedMs, c.most);
  EXPECT_EQ(due, c.due);
}

INSTANTIATE_TEST_SUITE_P(Paces, PaceCreditTest,
                         testing::Values(
                             // The window's timer: one tick a millisecond, one step a tick at most.
                             PaceCase{"fastestEveryTick", Pace::Fastest, 1, 1, 1000, 1000},
                             PaceCase{"hundredAMillisecondTimer", 100, 1, 1, 1000, 100},
                             PaceCase{"thirty", 30, 1, 1, 1000, 30}, PaceCase{"ten", 10, 1, 1, 1000, 10},
                             // A late tick counts towards one step, never several.
                             PaceCase{"lateTickMakesNothingUp", 10, 5000, 1, 1, 1},
                             // The page's frames: several steps a frame where the pace asks for them.
                             PaceCase{"hundredInFrames", 100, 16, 1'000'000, 125, 200},
                             PaceCase{"fastestTakesWhatIsAsked", Pace::Fastest, 16, 250, 2, 500},
                             // A hidden page's long gap counts as one second at most.
                             PaceCase{"hiddenPageAtMostASecond", 30, 60'000, 1'000'000, 1, 30},
                             // Above a thousand steps a second the pace is a thousand.
                             PaceCase{"clampedToAThousand", 5000, 1, 1, 1000, 1000},
                             PaceCase{"nothingAskedNothingDue", 10, 1000, 0, 1, 0}),
                         [](const testing::TestParamInfo<PaceCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(PaceCreditTest, ANewPaceStartsItsPeriodAfresh) {
  PaceCredit credit;
  credit.SetPace(10);
  EXPECT_EQ(credit.StepsDue(99, 1), 0);
  credit.SetPace(10);
  EXPECT_EQ(credit.StepsDue(1, 1), 0);
  EXPECT_EQ(credit.StepsDue(98, 1), 0);
  EXPECT_EQ(credit.StepsDue(1, 1), 1);
}

} // namespace
