#include "sweep/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Moment {
  std::size_t done;
  std::size_t total;
  double seconds;
  double secondsLeft;
  const char* text;
};

class ProgressText : public ::testing::TestWithParam<Moment> {};

TEST_P(ProgressText, SaysDoneRateAndTimeLeft) {
  const Moment& m = GetParam();
  EXPECT_EQ(ProgressDisplay::Text(m.done, m.total, m.seconds, m.secondsLeft), m.text);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProgressText,
    ::testing::Values(Moment{0, 80, 3.0, -1.0, "runs 0/80"},
                      Moment{3, 80, 6.0, 154.0, "runs 3/80, 0.50 runs/s, about 2 min 34 s left"},
                      Moment{3, 80, 6.0, -1.0, "runs 3/80, 0.50 runs/s"},
                      Moment{1, 10000, 10.0, 100000.0, "runs 1/10000, 0.10 runs/s, about 27 h 46 min left"},
                      Moment{80, 80, 20.0, 0.0, "runs 80/80, 4.00 runs/s"}));

using Clock = ProgressDisplay::Clock;

Clock::time_point At(double seconds) {
  return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(ProgressDisplay, TheTimeLeftComesFromTheMeasuredRuns) {
  // Two combinations of three runs each, the first expected to take 10 s a
  // run and the second 1 s, started in plan order on two jobs.
  ProgressDisplay display(nullptr, ProgressDisplay::Mode::Off,
                          {{0, 10}, {0, 10}, {0, 10}, {1, 1}, {1, 1}, {1, 1}}, {0, 1, 2, 3, 4, 5}, 2, At(0));
  EXPECT_LT(display.SecondsLeft(At(0)), 0.0) << "nothing measured yet";
  // A long run took 4 s: its two siblings take 4 s each, the short runs 1 s
  // scaled as the measured one compared with its estimate, 0.4 s. Run 1
  // has gone on for 4 s, run 2 has just started.
  display.RunEnded(0, 4.0, At(4));
  EXPECT_NEAR(display.SecondsLeft(At(4)), (4.0 + 4.0 + 3 * 0.4) / 2, 1e-6);
  // Run 1, going on for 6 s, longer than any sibling took: as long as one
  // takes on average, 4 s, the longest left; run 2 the 2 s left of that.
  EXPECT_NEAR(display.SecondsLeft(At(6)), 4.0, 1e-6);
  // A short run measured: its siblings take what it took, 0.2 s. Run 2,
  // 4.2 s in, takes what its sibling that went on longer took beyond that,
  // 8 - 4.2 s, the longest left: no sharing out among the jobs ends the
  // sweep before it.
  display.RunEnded(1, 8.0, At(8));
  display.RunEnded(3, 0.2, At(8.2));
  EXPECT_NEAR(display.SecondsLeft(At(8.2)), 8.0 - 4.2, 1e-6);
  // A run measured elsewhere counts as done and changes no estimate; ending
  // twice counts once.
  display.RunEnded(4, 0.0, At(8.3));
  display.RunEnded(4, 9.0, At(8.3));
  EXPECT_NEAR(display.SecondsLeft(At(8.3)), 8.0 - 4.3, 1e-6);
  display.RunEnded(2, 6.0, At(10));
  // Run 5 has gone on for 1.7 s where its sibling took 0.2 s: 0.2 s more.
  EXPECT_NEAR(display.SecondsLeft(At(10)), 0.2, 1e-6);
}

TEST(ProgressDisplay, ALineIsCutToTheTerminalsWidthLeavingTheLastColumnFreeTheTimeLeftFirst) {
  const std::string text = "runs 3/80, 0.50 runs/s, about 6 s left";
  EXPECT_EQ(ProgressDisplay::Fitted(text, 80), text);
  EXPECT_EQ(ProgressDisplay::Fitted(text, text.size() + 1), text);
  EXPECT_EQ(ProgressDisplay::Fitted(text, text.size()), "6 s left, runs 3/80, 0.50 runs/s");
  EXPECT_EQ(ProgressDisplay::Fitted(text, 10), "6 s left,");
  EXPECT_EQ(ProgressDisplay::Fitted("runs 3/80, 0.50 runs/s", 10), "runs 3/80");
  // No width known.
  EXPECT_EQ(ProgressDisplay::Fitted(text, 0), text);
}

// Ten runs of one combination, each measured at a second, ending one
// after another at the given seconds on one job.
std::string Written(ProgressDisplay::Mode mode, const std::vector<double>& at) {
  std::FILE* file = std::tmpfile();
  ProgressDisplay display(file, mode, std::vector<ProgressDisplay::Run>(10, {0, 5.0}),
                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, At(0));
  std::size_t index = 0;
  for (const double seconds : at) {
    display.RunEnded(index++, 1.0, At(seconds));
    display.Update(At(seconds));
  }
  display.Finish(At(at.back() + 1));
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST(ProgressDisplay, WithoutATerminalAPlainLineEveryFewSecondsOnlyWhenAsked) {
  EXPECT_EQ(ProgressDisplay::ModeFor(false, false), ProgressDisplay::Mode::Off);
  EXPECT_EQ(ProgressDisplay::ModeFor(false, true), ProgressDisplay::Mode::Lines);
  EXPECT_EQ(ProgressDisplay::ModeFor(true, false), ProgressDisplay::Mode::Terminal);
  EXPECT_EQ(Written(ProgressDisplay::Mode::Off, {1, 6, 12}), "");
  // Eight and then six runs left of a second each; the last line comes at
  // the end, however soon after the one before.
  EXPECT_EQ(Written(ProgressDisplay::Mode::Lines, {1, 6, 7, 12}),
            "runs 2/10, 0.33 runs/s, about 8 s left\nruns 4/10, 0.33 runs/s, about 6 s left\n"
            "runs 4/10, 0.31 runs/s, about 6 s left\n");
}

TEST(ProgressDisplay, OnATerminalOneLineRedrawnAndClearedAtTheEnd) {
  const std::string text = Written(ProgressDisplay::Mode::Terminal, {0.1, 0.3, 0.4, 0.6});
  EXPECT_EQ(
      text,
      "\rruns 2/10, 6.67 runs/s, about 8 s left\033[K\rruns 4/10, 6.67 runs/s, about 6 s left\033[K\r\033[K");
}

} // namespace
