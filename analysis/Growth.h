#pragma once

// The growth law: the largest cluster's mass and radius of gyration as a run
// goes on, and the dimension they give, log mass against log radius of
// gyration over the sizes sampled as the aggregate grew.
#include "analysis/FieldMask.h"
#include "analysis/Measure.h"

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

struct LargestClusterSize {
  // Cells of the largest cluster (the first in row order of those that tie);
  // 0 on an empty field.
  std::int64_t cells = 0;
  // Its radius of gyration in cells; NaN when it wraps round the torus or
  // the field is empty.
  double rg = 0.0;
};

// Labels the field for its largest cluster only: no fit.
LargestClusterSize LargestClusterOf(const FieldMask& field, int threads = 1);
LargestClusterSize LargestClusterOf(const FieldBits& field, int threads = 1);

// The largest cluster of a field as it gains cells, from a run's record of
// the order they came in: union-find over the cells, each holding its
// offset from its parent, so that every cluster's sums stay unwrapped and a
// join that closes a loop round the torus shows as an offset of whole sides.
// The cells are numbered in row order among those the field ends with, so
// that its memory is the aggregate's and neighbours lie near each other in
// it, whatever the order they came in. Its figures are LargestClusterOf's on
// the field at each point, to the last bit.
class GrowingLargestCluster {
public:
  // The cells the field will hold at the end (row-major indices, r *
  // columns + c, in any order; one given twice counts once).
  // std::invalid_argument for negative sides or a field of 2^31 cells or
  // more; std::out_of_range for a cell off the field.
  GrowingLargestCluster(std::int64_t columns, std::int64_t rows, std::span<const std::int32_t> all);

  // Cells that joined the field, in any order; one already there counts
  // once. std::out_of_range for a cell not among all, with the cells before
  // it added.
  void Add(std::span<const std::int32_t> cells);

  LargestClusterSize Largest();

private:
  // A cell of the field's end, numbered by its place among them in row
  // order.
  struct Node {
    // The parent's number, or for a cluster's root -1 - its cluster's.
    std::int32_t up;
    // This cell's place less its parent's, unwrapped.
    std::int32_t dx;
    std::int32_t dy;
  };
  // A cluster's figures, held by its root: sums of its cells' places less
  // the root's, unwrapped, as whole numbers modulo 2^64.
  struct Sums {
    std::uint64_t mass;
    std::uint64_t sumX;
    std::uint64_t sumY;
    std::uint64_t sumSquares;
    // The number of its first cell in row order, which ties are settled by.
    std::int32_t first;
    // 1 when it wraps round the columns, 2 round the rows.
    std::uint8_t wraps;
  };
  struct Place {
    std::int32_t root;
    std::int64_t dx;
    std::int64_t dy;
  };

  Place Find(std::int32_t node);
  // The node at pa meets node b, b at its place plus (dx, dy); gives pa's
  // place after.
  Place Meet(const Place& pa, std::int32_t b, std::int64_t dx, std::int64_t dy);
  Sums& Of(std::int32_t root) {
    return sums_[static_cast<std::size_t>(-1 - nodes_[static_cast<std::size_t>(root)].up)];
  }
  bool Before(std::int32_t a, std::int32_t b);

  // 64 cells of the field, together so that looking round a cell reads a
  // line of memory per row.
  struct Word {
    // The cells among those the field ends with, and those in it now.
    std::uint64_t end;
    std::uint64_t in;
    // The field's end's cells before these.
    std::int32_t start;
  };
  const Word& WordOf(std::int64_t cell) const { return words_[static_cast<std::size_t>(cell) / 64]; }
  bool In(std::int64_t cell) const { return (WordOf(cell).in >> (cell % 64) & 1) != 0; }
  // A cell's number: its place in row order among the field's end.
  std::int32_t Number(std::int64_t cell) const {
    const Word& w = WordOf(cell);
    return w.start + std::popcount(w.end & ((std::uint64_t{1} << (cell % 64)) - 1));
  }

  std::int64_t columns_;
  std::int64_t rows_;
  // A cell's number comes from these and stays in the cache where a table
  // per cell would not.
  std::vector<Word> words_;
  std::vector<Node> nodes_;
  std::vector<Sums> sums_;
  // Sums of clusters since joined to another, for new clusters to take.
  std::vector<std::int32_t> spare_;
  // The root of the largest cluster, or -1 while the field is empty.
  std::int32_t largest_ = -1;
};

// The largest cluster when a field held each count of cells: joined holds
// its cells (row-major indices) in the order they came, counts how many of
// them it held at each point asked for, in order. The cells are followed
// as they came, or, where that costs more, as on a dense field, the field
// at each point is labelled on up to threads threads; the figures are the
// same. std::invalid_argument for counts that fall or pass the cells
// joined; std::out_of_range for a cell off the field.
std::vector<LargestClusterSize> LargestAsItGrew(std::int64_t columns, std::int64_t rows,
                                                std::span<const std::int32_t> joined,
                                                std::span<const std::size_t> counts, int threads = 1);

// growth_dimension and its details (_sys, _bias, _error, _mmin, _mmax,
// _points) from the largest cluster's sizes as a run grew, in step order;
// recorded false for a field without a run behind it (every figure missing,
// reason "no-history"). field, the final field's measures, holds the
// estimators whose corrected figures the growth law's shape term is taken
// with; they keep their own.
std::vector<Measure> GrowthMeasures(const std::vector<LargestClusterSize>& sizes, bool recorded,
                                    std::span<const Measure> field = {});

// The names GrowthMeasures gives, in its order.
const std::vector<const char*>& GrowthMeasureNames();
