#pragma once

#include <cstdint>

// The paces a face offers for watching a run: at most so many steps per
// second, or as fast as the timer allows.
namespace Pace {

inline constexpr int Fastest = 0;
// In the order the menus list them.
inline constexpr int Offered[] = {Fastest, 100, 30, 10};

// A pace within 0 (fastest) to 1000 steps per second.
int Clamped(int stepsPerSecond);

} // namespace Pace

// When a step falls due at a pace. Milliseconds count towards the pace's
// period; a step is due once they add up to it. Time the face could not use
// (a busy or late timer, a hidden page) counts towards one period at most:
// a slow pace keeps its rate but never makes up steps that fell due then.
class PaceCredit {
public:
  void SetPace(int stepsPerSecond);
  int Pace() const { return pace_; }
  // After so many milliseconds, the steps due now, at most `most`: every
  // step asked for at the fastest pace.
  std::int64_t StepsDue(std::uint64_t elapsedMs, std::int64_t most);
  // Starts counting afresh, as when the timer is armed again.
  void Restart() { credit_ = 0; }

private:
  int pace_ = Pace::Fastest;
  // Milliseconds times the pace; a step is due at each thousand.
  std::uint64_t credit_ = 0;
};
