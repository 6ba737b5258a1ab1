#pragma once

#include "sweep/Experiment.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// How a run ended, as it travels from the thread or process that ran it to
// the one that writes the outputs.
struct RunOutcome {
  enum class Kind : std::uint8_t { Finished, Failed, Interrupted };
  Kind kind = Kind::Finished;
  // Meaningful when Finished.
  RunResult result;
  // Why it failed, when Failed.
  std::string error;
  // Outputs of a finished run that could not be written (its picture, its
  // state): the run's figures stand, the failure is reported.
  std::vector<std::string> problems;
};

// A text that cannot be an encoded outcome: cut, or not one at all.
class OutcomeDecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Lossless both ways, every double to the bit (NaN included), so that a run
// gives the same outputs wherever it ran.
std::string EncodeOutcome(const RunOutcome& outcome);
RunOutcome DecodeOutcome(std::string_view bytes);
