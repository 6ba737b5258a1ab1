#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// How far a sweep is, on standard error: on a terminal one line redrawn in
// place, cut to the terminal's width so that it never wraps; elsewhere,
// when asked for, a plain line every few seconds and a last one at the end,
// which a log file or a cluster job's output can keep.
class ProgressDisplay {
public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Off, Terminal, Lines };

  static Mode ModeFor(bool toTerminal, bool asked) {
    return toTerminal ? Mode::Terminal : asked ? Mode::Lines : Mode::Off;
  }

  // expected: the expected seconds of each run, by plan index, 0 for the
  // runs that will not be made; the count of the others is the total.
  ProgressDisplay(std::FILE* out, Mode mode, std::vector<double> expected, Clock::time_point start);

  // The run at this plan index ended.
  void RunEnded(std::size_t index);
  // Shows the count when it is time to: a terminal at most four times a
  // second, lines every five seconds.
  void Update(Clock::time_point now);
  // Takes the terminal's line away before other output goes there.
  void Clear();
  // The end of the sweep: a last line, or the terminal's line taken away.
  void Finish(Clock::time_point now);

  // "runs 3/80, 0.50 runs/s, about 2 min 34 s left"; no rate or estimate
  // before the first run is done. The time left is the time so far scaled
  // by the share of the expected work still to do: the longest runs start
  // first, so the first runs to end say little about the pace of the rest.
  static std::string Text(std::size_t done, std::size_t total, double seconds, double shareDone);
  // The text cut to fit in a terminal of this many columns.
  static std::string Fitted(const std::string& text, std::size_t columns);

private:
  void Show(Clock::time_point now);

  std::FILE* out_;
  Mode mode_;
  std::vector<double> expected_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  double expectedTotal_ = 0.0;
  double expectedDone_ = 0.0;
  Clock::time_point start_;
  Clock::time_point shown_;
  bool onScreen_ = false;
};
