#pragma once

#include "platform/Random.h"
#include "platform/Saturating.h"

#include <cstdint>
#include <limits>
#include <utility>

// The rules of the model, each written once: every engine (World, FastWorld),
// the painter and the tests' and fuzzers' checks take them from here, so that
// a change to a rule is a change in one place.
namespace Rules {

// Pixels from one cell centre to the next.
inline constexpr std::int32_t CellPitch = 3;

// The heading steps: sin and cos of the heading direction * 45 degrees,
// rounded, for the eight directions a walk can take.
inline constexpr std::int32_t StepX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr std::int32_t StepY[8] = {1, 1, 0, -1, -1, -1, 0, 1};

// A heading reduced to 0 ... 359 degrees.
inline constexpr std::int32_t ReducedDegrees(std::int32_t heading) {
  const std::int32_t reduced = heading % 360;
  return reduced < 0 ? reduced + 360 : reduced;
}

// A random integer of a ... b from one draw: a + floor(u * (b - a + 1)) for
// u = draw / 2^32, which is exact in integers for every 32-bit range.
inline constexpr std::int32_t InRange(std::uint32_t draw, std::int32_t a, std::int32_t b) {
  const auto width = static_cast<std::uint64_t>(std::int64_t{b} - std::int64_t{a} + 1);
  return static_cast<std::int32_t>(std::int64_t{a} + static_cast<std::int64_t>((draw * width) >> 32));
}
// A free agent's turn in a step, in multiples of 45 degrees, from one draw.
inline constexpr std::int32_t TurnOf(std::uint32_t draw) { return InRange(draw, -2, 2); }
inline constexpr std::int32_t Turned(std::int32_t direction, std::int32_t turn) {
  return (direction + turn + 8) & 7;
}

// The cell of a position: round((p - 2) / 3) for the reachable p >= 1 (a cell
// centre 3k + 2, or 3k + 1 after a wrap), in integers.
inline constexpr std::int32_t CellOf(std::int32_t p) { return (2 * p - 1) / 6; }

// The wrap of a coordinate after a move on a field whose coordinates end at
// max: below 0 it comes back at max - 2, beyond max at 1. One unsigned test
// covers both ends, as a negative coordinate is a large unsigned one.
inline constexpr std::int32_t Wrapped(std::int32_t p, std::int32_t max) {
  if (static_cast<std::uint32_t>(p) > static_cast<std::uint32_t>(max)) [[unlikely]]
    return p < 0 ? max - 2 : 1;
  return p;
}

// The wrapped neighbours of cell (c, r) on a columns x rows torus. On a field
// one or two cells wide a cell is its own neighbour, or its neighbour's twice,
// and comes into a neighbourhood as often as the wrap names it.
struct Neighbours {
  std::int32_t left, right, up, down;
};
inline constexpr Neighbours Around(std::int32_t c, std::int32_t r, std::int32_t columns, std::int32_t rows) {
  return {c == 0 ? columns - 1 : c - 1, c == columns - 1 ? 0 : c + 1, r == 0 ? rows - 1 : r - 1,
          r == rows - 1 ? 0 : r + 1};
}

// Registration: a cell's State counts the agents registered in it and stops
// at the top of its range; an aggregated cell keeps counting in every step.
inline constexpr std::int32_t StateMax = std::numeric_limits<std::int32_t>::max();
inline std::int32_t Registered(std::int32_t state) { return SaturatingIncrement(state); }
// The State of a count known exactly, as the saturating registrations leave it.
inline constexpr std::int32_t SaturatedState(std::int64_t count) {
  return count > StateMax ? StateMax : static_cast<std::int32_t>(count);
}

// The aggregation test: an open cell with registrations of this step
// aggregates when the exact (unclamped) sum of the nine States of its wrapped
// 3 x 3 block exceeds the threshold. The exact sum matters once States
// saturate: an occupied open cell adds at least one registration of its own,
// so a neighbour stopped at the top of the range still lifts the sum above
// every 32-bit threshold.
inline constexpr bool Exceeds(std::int64_t exactSum, std::int32_t threshold) { return exactSum > threshold; }
inline constexpr bool Aggregates(bool open, bool registered, std::int64_t exactSum, std::int32_t threshold) {
  return open && registered && Exceeds(exactSum, threshold);
}

// The placement of a population, in the order the setup draws it: for each
// agent in turn its column, its row and its heading direction, and the agent
// stands on the centre of its cell. place(i, x, y, direction) takes agent i.
// Agents first to end - 1 alone take the draws from first * PlacementDraws on.
inline constexpr std::uint64_t PlacementDraws = 3;
template <class Place>
void PlaceAgentsOf(TRandom& random, std::int32_t columns, std::int32_t rows, std::int32_t first,
                   std::int32_t end, Place&& place) {
  const auto columnCount = static_cast<std::uint32_t>(columns);
  const auto rowCount = static_cast<std::uint32_t>(rows);
  for (std::int32_t i = first; i < end; ++i) {
    const auto x = CellPitch * static_cast<std::int32_t>(random.Below(columnCount)) + 2;
    const auto y = CellPitch * static_cast<std::int32_t>(random.Below(rowCount)) + 2;
    const auto direction = static_cast<std::int32_t>(random.Below(8));
    place(i, x, y, direction);
  }
}
template <class Place>
void PlacePopulation(TRandom& random, std::int32_t columns, std::int32_t rows, std::int32_t agents,
                     Place&& place) {
  PlaceAgentsOf(random, columns, rows, 0, agents, std::forward<Place>(place));
}

} // namespace Rules
