#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

  // One run of the plan as the estimate sees it.
  struct Run {
    // Its combination, and its expected seconds from the calibrated run
    // lengths; 0 for a run that will not be made.
    std::int32_t combination = 0;
    double expected = 0.0;
  };

  // runs by plan index; order: the plan indices in the order they start,
  // jobs at once, each when one ends.
  ProgressDisplay(std::FILE* out, Mode mode, std::vector<Run> runs, std::vector<std::size_t> order, int jobs,
                  Clock::time_point start);

  // The run at this plan index ended now after seconds of its own (0 when
  // not known, as for a run on another MPI rank); the next in order starts.
  void RunEnded(std::size_t index, double seconds, Clock::time_point now);
  // Shows the count when it is time to: a terminal at most four times a
  // second, lines every five seconds.
  void Update(Clock::time_point now);
  // Takes the terminal's line away before other output goes there.
  void Clear();
  // The end of the sweep: a last line, or the terminal's line taken away.
  void Finish(Clock::time_point now);

  // The seconds the runs not ended yet will take with the jobs: a run of a
  // combination some of whose runs ended takes as long as they took on
  // average; any other its expected seconds, scaled by how the measured
  // runs compared with theirs. A run going on takes what the ended runs of
  // its combination that went on longer took beyond that, on average; one
  // that outlasted them all as long as a run of it takes on average (run
  // lengths of one combination spread widely, like a waiting time's, and
  // the short ones end first). Negative before any measured run.
  double SecondsLeft(Clock::time_point now) const;

  // "runs 3/80, 0.50 runs/s, about 2 min 34 s left"; no rate before the
  // first run is done, no time left while it is negative.
  static std::string Text(std::size_t done, std::size_t total, double seconds, double secondsLeft);
  // The text cut to fit in a terminal of this many columns; one that does
  // not fit puts the time left first ("2 min 34 s left, runs 3/80, ..."),
  // so that a narrow terminal cuts off the rest.
  static std::string Fitted(const std::string& text, std::size_t columns);

private:
  void Show(Clock::time_point now);

  std::FILE* out_;
  Mode mode_;
  std::vector<Run> runs_;
  std::vector<std::size_t> order_;
  // The next run in order to start, and when each started.
  std::size_t nextToStart_ = 0;
  std::vector<Clock::time_point> started_;
  std::vector<bool> ended_;
  int jobs_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  // Per combination: the measured seconds of its ended runs, and their sum.
  std::vector<std::vector<double>> measured_;
  std::vector<double> measuredSum_;
  double measuredSeconds_ = 0.0;
  double measuredExpected_ = 0.0;
  Clock::time_point start_;
  Clock::time_point shown_;
  bool onScreen_ = false;
};
