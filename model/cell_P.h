#pragma once

#include <cstdint>
#include <vector>

class TCanvas;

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

  void Draw(TCanvas& canvas) const;
};
