#include "runner/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Moment {
  std::size_t done;
  std::size_t total;
  double seconds;
  const char* text;
};

class ProgressText : public ::testing::TestWithParam<Moment> {};

TEST_P(ProgressText, SaysDoneRateAndTimeLeft) {
  EXPECT_EQ(ProgressDisplay::Text(GetParam().done, GetParam().total, GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProgressText,
    ::testing::Values(Moment{0, 80, 3.0, "runs 0/80"},
                      Moment{3, 80, 6.0, "runs 3/80, 0.50 runs/s, about 2 min 34 s left"},
                      Moment{40, 80, 1.0, "runs 40/80, 40.00 runs/s, about 1 s left"},
                      Moment{1, 10000, 10.0, "runs 1/10000, 0.10 runs/s, about 27 h 46 min left"},
                      Moment{80, 80, 20.0, "runs 80/80, 4.00 runs/s"}));

std::string Written(ProgressDisplay::Mode mode, const std::vector<double>& at) {
  std::FILE* file = std::tmpfile();
  const auto start = ProgressDisplay::Clock::time_point{};
  ProgressDisplay display(file, mode, 10, start);
  std::size_t done = 0;
  for (const double seconds : at)
    display.Update(++done, start + std::chrono::duration_cast<ProgressDisplay::Clock::duration>(
                                       std::chrono::duration<double>(seconds)));
  display.Clear();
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
  EXPECT_EQ(Written(ProgressDisplay::Mode::Lines, {1, 6, 7, 12}),
            "runs 2/10, 0.33 runs/s, about 24 s left\nruns 4/10, 0.33 runs/s, about 18 s left\n");
}

TEST(ProgressDisplay, OnATerminalOneLineRedrawnAndClearedAtTheEnd) {
  const std::string text = Written(ProgressDisplay::Mode::Terminal, {0.1, 0.3, 0.4, 0.6});
  EXPECT_EQ(
      text,
      "\rruns 2/10, 6.67 runs/s, about 1 s left\033[K\rruns 4/10, 6.67 runs/s, about 1 s left\033[K\r\033[K");
}

} // namespace
