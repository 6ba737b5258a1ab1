#include "analysis/NullModel.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

FieldMask ScatteredField(std::int32_t columns, std::int32_t rows, std::int64_t count, std::uint64_t seed) {
  const std::uint64_t cells = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
  count = std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(cells));
  // More than half the field: the empty cells are drawn instead, so that a
  // draw is taken at least half the time.
  const bool drawEmpty = static_cast<std::uint64_t>(count) * 2 > cells;
  const std::uint8_t drawn = drawEmpty ? 0 : 1;
  FieldMask field{columns, rows, std::vector<std::uint8_t>(cells, drawEmpty ? 1 : 0)};
  std::mt19937_64 random(seed);
  for (std::uint64_t left = drawEmpty ? cells - static_cast<std::uint64_t>(count)
                                      : static_cast<std::uint64_t>(count);
       left > 0;) {
    std::uint8_t& cell = field.cells[random() % cells];
    if (cell == drawn) continue;
    cell = drawn;
    --left;
  }
  return field;
}

FieldMask DiscField(std::int32_t columns, std::int32_t rows, std::int64_t count) {
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  const auto n =
      static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(cells)));
  FieldMask field{columns, rows, std::vector<std::uint8_t>(cells)};
  // Squared distances of cell centres from the field's centre, in quarter
  // cells squared: whole numbers, so that ties are exact and go to the
  // earlier cell in row order.
  std::vector<std::uint32_t> order(cells);
  std::iota(order.begin(), order.end(), 0u);
  const auto distance = [&](std::uint32_t i) {
    const std::int64_t dx =
        2 * static_cast<std::int64_t>(i % static_cast<std::uint32_t>(columns)) + 1 - columns;
    const std::int64_t dy = 2 * static_cast<std::int64_t>(i / static_cast<std::uint32_t>(columns)) + 1 - rows;
    return dx * dx + dy * dy;
  };
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n == 0 ? 0 : n - 1),
                   order.end(), [&](std::uint32_t a, std::uint32_t b) {
                     return std::pair(distance(a), a) < std::pair(distance(b), b);
                   });
  for (std::size_t i = 0; i < n; ++i)
    field.cells[order[i]] = 1;
  return field;
}
