#pragma once

#include "model/World.h"

#include <cstdint>
#include <string>

// A field of columns x rows cells with the given population, placed from a
// fixed seed so that every benchmark run measures the same worlds. The
// default world is 135 x 135 cells, the field of the 404-pixel panel.
inline void BuildWorld(World& world, std::int32_t columns, std::int32_t rows, const std::string& agents,
                       std::uint64_t seed, TCanvas* canvas = nullptr, StepHost* host = nullptr) {
  world.FixedSeed = seed;
  world.Attach(canvas, nullptr, host);
  world.CreateGrid(columns, rows);
  world.CreateCells();
  world.CreateAgents(agents);
}
