#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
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

// The same field as bits, an eighth of a mask's memory: the form the
// analysis reads, so that a large field need not be held a byte a cell
// beside the world it comes from. Each row is whole 64-bit words, so that
// threads may set the cells of different rows at once.
class FieldBits {
public:
  FieldBits() = default;
  // Every cell empty. std::invalid_argument for a negative side.
  FieldBits(std::int32_t columns, std::int32_t rows) : columns_(columns), rows_(rows) {
    if (columns < 0 || rows < 0) throw std::invalid_argument("the mask's cells do not match its sides");
    rowWords_ = (static_cast<std::size_t>(columns) + 63) / 64;
    words_.resize(rowWords_ * static_cast<std::size_t>(rows));
  }
  // std::invalid_argument when the mask's cells do not match its sides.
  explicit FieldBits(const FieldMask& mask) {
    if (mask.columns < 0 || mask.rows < 0 ||
        mask.cells.size() != static_cast<std::size_t>(mask.columns) * static_cast<std::size_t>(mask.rows))
      throw std::invalid_argument("the mask's cells do not match its sides");
    *this = FieldBits(mask.columns, mask.rows);
    const auto columns = static_cast<std::size_t>(columns_);
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows_); ++r) {
      const std::uint8_t* const line = mask.cells.data() + r * columns;
      for (std::size_t w = 0; w < rowWords_; ++w) {
        std::uint64_t word = 0;
        for (std::size_t c = 64 * w; c < columns && c < 64 * w + 64; ++c)
          word |= static_cast<std::uint64_t>(line[c] != 0) << (c % 64);
        words_[r * rowWords_ + w] = word;
      }
    }
  }

  std::int32_t Columns() const { return columns_; }
  std::int32_t Rows() const { return rows_; }
  std::size_t Cells() const { return static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_); }
  std::size_t RowWords() const { return rowWords_; }
  // Cell c of the row at bit c % 64 of word c / 64.
  const std::uint64_t* Row(std::int32_t r) const {
    return words_.data() + static_cast<std::size_t>(r) * rowWords_;
  }

  bool At(std::int32_t c, std::int32_t r) const {
    return (Row(r)[static_cast<std::size_t>(c) / 64] >> (static_cast<std::uint32_t>(c) % 64) & 1u) != 0;
  }
  void Set(std::int32_t c, std::int32_t r) {
    words_[static_cast<std::size_t>(r) * rowWords_ + static_cast<std::size_t>(c) / 64] |=
        std::uint64_t{1} << (static_cast<std::uint32_t>(c) % 64);
  }

private:
  std::int32_t columns_ = 0;
  std::int32_t rows_ = 0;
  std::size_t rowWords_ = 0;
  std::vector<std::uint64_t> words_;
};
