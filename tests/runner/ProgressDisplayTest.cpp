#include "runner/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Moment {
  std::size_t done;
  std::size_t total;
  double seconds;
  double shareDone;
  const char* text;
};

class ProgressText : public ::testing::TestWithParam<Moment> {};

TEST_P(ProgressText, SaysDoneRateAndTimeLeftFromTheShareOfTheWorkDone) {
  const Moment& m = GetParam();
  EXPECT_EQ(ProgressDisplay::Text(m.done, m.total, m.seconds, m.shareDone), m.text);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProgressText,
    ::testing::Values(Moment{0, 80, 3.0, 0.0, "runs 0/80"},
                      // The long runs went first: 3 of 80 runs are half the work.
                      Moment{3, 80, 6.0, 0.5, "runs 3/80, 0.50 runs/s, about 6 s left"},
                      Moment{40, 80, 1.0, 0.5, "runs 40/80, 40.00 runs/s, about 1 s left"},
                      Moment{1, 10000, 10.0, 0.0001, "runs 1/10000, 0.10 runs/s, about 27 h 46 min left"},
                      Moment{80, 80, 20.0, 1.0, "runs 80/80, 4.00 runs/s"}));

TEST(ProgressDisplay, ALineIsCutToTheTerminalsWidthLeavingTheLastColumnFree) {
  const std::string text = "runs 3/80, 0.50 runs/s, about 6 s left";
  EXPECT_EQ(ProgressDisplay::Fitted(text, 80), text);
  EXPECT_EQ(ProgressDisplay::Fitted(text, text.size() + 1), text);
  EXPECT_EQ(ProgressDisplay::Fitted(text, text.size()), text.substr(0, text.size() - 1));
  EXPECT_EQ(ProgressDisplay::Fitted(text, 10), "runs 3/80");
  // No width known.
  EXPECT_EQ(ProgressDisplay::Fitted(text, 0), text);
}

// Ten runs, the first five expected to take three times as long as the
// others, ending one after another at the given seconds.
std::string Written(ProgressDisplay::Mode mode, const std::vector<double>& at) {
  std::FILE* file = std::tmpfile();
  const auto start = ProgressDisplay::Clock::time_point{};
  const auto time = [&](double seconds) {
    return start + std::chrono::duration_cast<ProgressDisplay::Clock::duration>(
                       std::chrono::duration<double>(seconds));
  };
  ProgressDisplay display(file, mode, {3, 3, 3, 3, 3, 1, 1, 1, 1, 1}, start);
  std::size_t index = 0;
  for (const double seconds : at) {
    display.RunEnded(index++);
    display.Update(time(seconds));
  }
  display.Finish(time(at.back() + 1));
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
  // At 6 s two long runs, 30 % of the work, are done; at 12 s four, 60 %.
  // Counting runs alone would say 24 s and 18 s. The last line comes at the
  // end, however soon after the one before.
  EXPECT_EQ(Written(ProgressDisplay::Mode::Lines, {1, 6, 7, 12}),
            "runs 2/10, 0.33 runs/s, about 14 s left\nruns 4/10, 0.33 runs/s, about 8 s left\n"
            "runs 4/10, 0.31 runs/s, about 9 s left\n");
}

TEST(ProgressDisplay, OnATerminalOneLineRedrawnAndClearedAtTheEnd) {
  const std::string text = Written(ProgressDisplay::Mode::Terminal, {0.1, 0.3, 0.4, 0.6});
  EXPECT_EQ(
      text,
      "\rruns 2/10, 6.67 runs/s, about 1 s left\033[K\rruns 4/10, 6.67 runs/s, about 0 s left\033[K\r\033[K");
}

} // namespace
