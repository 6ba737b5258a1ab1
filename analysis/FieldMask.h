#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A field of cells as a mask, row after row: 1 for an aggregated cell.
struct FieldMask {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::vector<std::uint8_t> cells;

  bool At(std::int32_t c, std::int32_t r) const {
    return cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(c)] != 0;
  }
};
