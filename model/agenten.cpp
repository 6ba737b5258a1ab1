/*
 * Turns headings that are no multiple of 45 degrees into whole-pixel steps by trigonometry, and
 * paints an agent as a red dot centred on its position.
 */
#include "model/agenten.h"

#include "platform/Canvas.h"

#include <cmath>
#include <numbers>

namespace {

double Radians(std::int32_t degrees) { return degrees * std::numbers::pi / 180.0; }

} // namespace

// Yields -1, 0 or 1: sin 50° = 0.77 gives 1, sin 20° = 0.34 gives 0.
std::int32_t TAgent::RoundedSine(std::int32_t degrees) {
  return static_cast<std::int32_t>(std::lround(std::sin(Radians(degrees))));
}

std::int32_t TAgent::RoundedCosine(std::int32_t degrees) {
  return static_cast<std::int32_t>(std::lround(std::cos(Radians(degrees))));
}

void TAgent::Draw(TCanvas& canvas) const {
  canvas.Pen.Color = clRed;
  canvas.Pen.Width = 1;
  canvas.Brush.Color = clRed;
  canvas.Ellipse(PositionX - Size, PositionY - Size, PositionX + Size, PositionY + Size);
}
