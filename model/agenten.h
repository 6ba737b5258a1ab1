#pragma once

#include <cstdint>

class TCanvas;
class TRandom;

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

  // A random integer of a ... b, from one real draw.
  static std::int32_t RandomInRange(TRandom& random, std::int32_t a, std::int32_t b);
  // Turns by a random multiple of 45 degrees up to n * 45 either way.
  void ChangeHeading(TRandom& random, std::int32_t n);
  void UpdateStepX(std::int32_t heading);
  void UpdateStepY(std::int32_t heading);

  void Draw(TCanvas& canvas) const;
};
