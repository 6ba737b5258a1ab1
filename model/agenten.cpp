#include "model/agenten.h"

#include "platform/Canvas.h"
#include "platform/Random.h"

#include <cmath>
#include <numbers>

namespace {

// sin and cos of the eight headings, rounded: the step computes these for
// every free agent, and the table gives the same integers as the trigonometry.
constexpr std::int32_t kSinRounded[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::int32_t kCosRounded[8] = {1, 1, 0, -1, -1, -1, 0, 1};

std::int32_t ReduceDegrees(std::int32_t heading) {
  const std::int32_t reduced = heading % 360;
  return reduced < 0 ? reduced + 360 : reduced;
}

double Radians(std::int32_t degrees) { return degrees * std::numbers::pi / 180.0; }

} // namespace

std::int32_t TAgent::RandomInRange(TRandom& random, std::int32_t a, std::int32_t b) {
  const double width = static_cast<double>(b) - static_cast<double>(a) + 1.0;
  return static_cast<std::int32_t>(a + static_cast<std::int64_t>(std::floor(random.Real() * width)));
}

void TAgent::ChangeHeading(TRandom& random, std::int32_t n) {
  const std::int32_t k = RandomInRange(random, -n, n);
  Heading = ReduceDegrees(ReduceDegrees(Heading) + ReduceDegrees(45 * (k % 8)));
  UpdateStepX(Heading);
  UpdateStepY(Heading);
}

void TAgent::UpdateStepX(std::int32_t heading) {
  const std::int32_t h = ReduceDegrees(heading);
  StepX = h % 45 == 0 ? kSinRounded[h / 45] : static_cast<std::int32_t>(std::lround(std::sin(Radians(h))));
}

void TAgent::UpdateStepY(std::int32_t heading) {
  const std::int32_t h = ReduceDegrees(heading);
  StepY = h % 45 == 0 ? kCosRounded[h / 45] : static_cast<std::int32_t>(std::lround(std::cos(Radians(h))));
}

void TAgent::Draw(TCanvas& canvas) const {
  canvas.Pen.Color = clRed;
  canvas.Pen.Width = 1;
  canvas.Brush.Color = clRed;
  canvas.Ellipse(PositionX - Size, PositionY - Size, PositionX + Size, PositionY + Size);
}
