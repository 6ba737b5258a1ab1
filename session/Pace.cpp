/*
 * Converts elapsed milliseconds to due steps, carrying the remainder between calls.
 */
#include "session/Pace.h"

#include <algorithm>

namespace Pace {

int Clamped(int stepsPerSecond) { return std::clamp(stepsPerSecond, Fastest, 1000); }

} // namespace Pace

void PaceCredit::SetPace(int stepsPerSecond) {
  pace_ = Pace::Clamped(stepsPerSecond);
  credit_ = 0;
}

std::int64_t PaceCredit::StepsDue(std::uint64_t elapsedMs, std::int64_t most) {
  if (most <= 0) return 0;
  if (pace_ == Pace::Fastest) return most;
  constexpr std::uint64_t Due = 1000;
  // At pace 30, 40 ms add 1200: one step, 200 carried over.
  credit_ += std::min(elapsedMs, Due) * static_cast<std::uint64_t>(pace_);
  const auto due = std::min(static_cast<std::int64_t>(credit_ / Due), most);
  // Steps cut off by most are dropped; at most 999 stays.
  credit_ = std::min(credit_ - static_cast<std::uint64_t>(due) * Due, Due - 1);
  return due;
}
