#pragma once

#include "platform/Canvas.h"

#include <cstdint>
#include <vector>

// One cell of the field. The world reads and writes the fields directly.
class TCell {
public:
  TCell(std::int32_t x, std::int32_t y, std::int32_t size) : PositionX(x), PositionY(y), Size(size) {}

  // Indices into the world's Agents of the agents registered in this step.
  std::vector<std::int32_t> AgentIndices;
  std::int32_t NeighbourSum = 0;
  // 0 for an open cell, 255 for an aggregated one; the green of its colour.
  std::int32_t GreenLevel = 0;
  std::int32_t PositionX;
  std::int32_t PositionY;
  std::int32_t Size;
  // Registrations counted in the cell; an aggregated cell keeps counting.
  std::int32_t State = 0;

  // Inline: the step paints every cell of the field once per step.
  void Draw(TCanvas& canvas) const {
    canvas.Pen.Width = 0;
    const TColor color = static_cast<TColor>(GreenLevel & 0xFF) << 8;
    canvas.Brush.Color = color;
    canvas.Pen.Color = color;
    canvas.Rectangle(PositionX - Size, PositionY - Size, PositionX + Size, PositionY + Size);
  }
};
