#pragma once

#include "model/Rules.h"
#include "platform/Random.h"

#include <cstdint>

class TCanvas;

// One walker. Its random turns draw from the random source of the world it
// lives in, which is handed in rather than shared process-wide, so that
// independent worlds can run side by side.
class TAgent {
public:
  // 1 while free, 0 once attached; never back to 1.
  std::int32_t Moving = 0;
  std::int32_t PositionX = 0;
  std::int32_t PositionY = 0;
  std::int32_t Size = 0;
  // A multiple of 45, kept reduced to 0 ... 359 so that turning never overflows.
  std::int32_t Heading = 0;
  std::int32_t StepX = 0;
  std::int32_t StepY = 0;

  void SetPositionX(std::int32_t value) { PositionX = value; }
  void SetPositionY(std::int32_t value) { PositionY = value; }
  void SetSize(std::int32_t value) { Size = value; }
  void SetHeading(std::int32_t value) { Heading = value; }

  // A random integer of a ... b, from one draw of a real in [0, 1).
  static std::int32_t RandomInRange(TRandom& random, std::int32_t a, std::int32_t b) {
    return Rules::InRange(random.Next32(), a, b);
  }
  // Turns by a random multiple of 45 degrees up to n * 45 either way.
  // Inline, with the steps below: every free agent turns in every step.
  void ChangeHeading(TRandom& random, std::int32_t n) {
    const std::int32_t k = RandomInRange(random, -n, n);
    Heading = Rules::ReducedDegrees(Rules::ReducedDegrees(Heading) + Rules::ReducedDegrees(45 * (k % 8)));
    UpdateStepX(Heading);
    UpdateStepY(Heading);
  }
  // sin and cos of the heading, rounded; the eight headings of the walk take
  // the heading steps of the rules, the same integers as the trigonometry.
  void UpdateStepX(std::int32_t heading) {
    const std::int32_t h = Rules::ReducedDegrees(heading);
    StepX = h % 45 == 0 ? Rules::StepX[h / 45] : RoundedSine(h);
  }
  void UpdateStepY(std::int32_t heading) {
    const std::int32_t h = Rules::ReducedDegrees(heading);
    StepY = h % 45 == 0 ? Rules::StepY[h / 45] : RoundedCosine(h);
  }

  void Draw(TCanvas& canvas) const;

private:
  static std::int32_t RoundedSine(std::int32_t degrees);
  static std::int32_t RoundedCosine(std::int32_t degrees);
};
