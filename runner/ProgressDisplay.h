#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

// How far a sweep is, on standard error: on a terminal one line redrawn in
// place; elsewhere, when asked for, a plain line every few seconds, which a
// log file or a cluster job's output can keep.
class ProgressDisplay {
public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Off, Terminal, Lines };

  static Mode ModeFor(bool toTerminal, bool asked) {
    return toTerminal ? Mode::Terminal : asked ? Mode::Lines : Mode::Off;
  }

  ProgressDisplay(std::FILE* out, Mode mode, std::size_t total, Clock::time_point start);

  // Shows the count when it is time to: a terminal at most four times a
  // second, lines every five seconds.
  void Update(std::size_t done, Clock::time_point now);
  // Takes the terminal's line away before other output goes there.
  void Clear();

  // "runs 3/80, 0.50 runs/s, about 2 min 34 s left"; no rate or estimate
  // before the first run is done.
  static std::string Text(std::size_t done, std::size_t total, double seconds);

private:
  std::FILE* out_;
  Mode mode_;
  std::size_t total_;
  Clock::time_point start_;
  Clock::time_point shown_;
  bool onScreen_ = false;
};
