#pragma once

// Shapes whose dimensions are known, drawn on fields of the analysis: the
// fixtures of the analysis tests and of the figures the docs quote.
#include "analysis/FieldMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace known_shapes {

inline FieldMask Blank(std::int32_t columns, std::int32_t rows) {
  return FieldMask{
      columns, rows,
      std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))};
}

// Marks a cell, the coordinates taken round the torus.
inline void Mark(FieldMask& field, std::int64_t c, std::int64_t r) {
  c = ((c % field.columns) + field.columns) % field.columns;
  r = ((r % field.rows) + field.rows) % field.rows;
  field.cells[static_cast<std::size_t>(r * field.columns + c)] = 1;
}

using Shape = std::vector<std::pair<std::int64_t, std::int64_t>>;

inline FieldMask Placed(std::int32_t side, const Shape& shape, std::int64_t c, std::int64_t r) {
  FieldMask field = Blank(side, side);
  for (const auto& [dc, dr] : shape)
    Mark(field, c + dc, r + dr);
  return field;
}

// The cells of an exactly self-similar set of side base^depth: a cell is in
// when every pair of its base-digits is a kept position of the motif.
inline Shape SelfSimilar(int base, int depth, const std::function<bool(int, int)>& kept) {
  std::int64_t side = 1;
  for (int i = 0; i < depth; ++i)
    side *= base;
  Shape cells;
  for (std::int64_t r = 0; r < side; ++r)
    for (std::int64_t c = 0; c < side; ++c) {
      bool in = true;
      std::int64_t a = c;
      std::int64_t b = r;
      for (int digit = 0; digit < depth; ++digit, a /= base, b /= base)
        in = in && kept(static_cast<int>(a % base), static_cast<int>(b % base));
      if (in) cells.emplace_back(c, r);
    }
  return cells;
}

inline Shape Gasket(int depth) {
  return SelfSimilar(2, depth, [](int a, int b) { return !(a == 1 && b == 1); });
}
inline Shape Carpet(int depth) {
  return SelfSimilar(3, depth, [](int a, int b) { return !(a == 1 && b == 1); });
}
inline Shape VicsekCross(int depth) {
  return SelfSimilar(3, depth, [](int a, int b) { return a == 1 || b == 1; });
}
inline Shape VicsekSaltire(int depth) {
  return SelfSimilar(3, depth, [](int a, int b) { return a == b || a + b == 2; });
}
inline Shape Square(std::int64_t side) {
  Shape cells;
  for (std::int64_t r = 0; r < side; ++r)
    for (std::int64_t c = 0; c < side; ++c)
      cells.emplace_back(c, r);
  return cells;
}
inline Shape Disc(std::int64_t radius) {
  Shape cells;
  for (std::int64_t r = -radius; r <= radius; ++r)
    for (std::int64_t c = -radius; c <= radius; ++c)
      if (c * c + r * r <= radius * radius) cells.emplace_back(c, r);
  return cells;
}
// A digital line of length cells along (dc, dr): one cell per step along the
// longer axis, the other rounded.
inline Shape Line(std::int64_t length, std::int64_t dc, std::int64_t dr) {
  Shape cells;
  const bool alongColumns = std::abs(dc) >= std::abs(dr);
  for (std::int64_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(alongColumns ? std::abs(dc) : std::abs(dr));
    cells.emplace_back(std::lround(t * static_cast<double>(dc)), std::lround(t * static_cast<double>(dr)));
  }
  return cells;
}

// A branched, ragged cluster of no symmetry: random walks from one cell.
inline Shape Walks(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> step(-1, 1);
  Shape cells{{0, 0}};
  for (int walk = 0; walk < 5; ++walk) {
    std::int64_t c = 0;
    std::int64_t r = 0;
    for (int i = 0; i < 400; ++i) {
      c += step(random);
      r += step(random);
      cells.emplace_back(c, r);
    }
  }
  return cells;
}

// Diffusion-limited aggregation on the square lattice: walkers of nearest-
// neighbour steps released on a circle round the cluster stick when they
// touch it side by side. Far from the cluster a walker jumps to a random
// point of the circle it could not cross without touching, the usual
// shortcut; one that strays far is released again. std::length_error for a
// cluster too large for its 2048-cell grid (reach about 1018 cells).
inline Shape Dla(unsigned seed, std::size_t cells) {
  constexpr std::int64_t grid = 2048;
  constexpr std::int64_t centre = grid / 2;
  std::vector<std::uint8_t> taken(static_cast<std::size_t>(grid * grid));
  const auto at = [&](std::int64_t c, std::int64_t r) -> std::uint8_t& {
    return taken[static_cast<std::size_t>(r * grid + c)];
  };
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> turn(0.0, 2.0 * std::numbers::pi);
  at(centre, centre) = 1;
  Shape shape{{0, 0}};
  double reach = 0.0;
  const auto release = [&](std::int64_t& c, std::int64_t& r) {
    const double angle = turn(random);
    c = centre + std::lround((reach + 5.0) * std::cos(angle));
    r = centre + std::lround((reach + 5.0) * std::sin(angle));
  };
  while (shape.size() < cells) {
    std::int64_t c = 0;
    std::int64_t r = 0;
    release(c, r);
    for (;;) {
      const double distance = std::hypot(static_cast<double>(c - centre), static_cast<double>(r - centre));
      if (distance > 3.0 * reach + 100.0) {
        release(c, r);
        continue;
      }
      if (distance > reach + 4.0) {
        const double jump = distance - reach - 2.0;
        const double angle = turn(random);
        c += std::lround(jump * std::cos(angle));
        r += std::lround(jump * std::sin(angle));
        continue;
      }
      if (at(c + 1, r) || at(c - 1, r) || at(c, r + 1) || at(c, r - 1)) {
        at(c, r) = 1;
        shape.emplace_back(c - centre, r - centre);
        reach = std::max(reach, distance);
        // Walkers are released and look round within reach + 5 of the
        // centre, which must stay on the grid.
        if (reach + 6.0 >= static_cast<double>(centre))
          throw std::length_error("a DLA of that many cells outgrows its grid");
        break;
      }
      switch (random() % 4) {
      case 0:
        ++c;
        break;
      case 1:
        --c;
        break;
      case 2:
        ++r;
        break;
      default:
        --r;
        break;
      }
    }
  }
  return shape;
}

// Site percolation at the threshold of the 8-connected square lattice
// (1 - 0.592746, the 4-connected threshold's complement): a square of side
// cells, each taken with that probability, and of it the largest 8-connected
// cluster (the first found in row order when two tie), a random fractal of
// dimension 91/48 up to the square's side.
inline constexpr double kPercolationThreshold = 1.0 - 0.592746;
inline constexpr double kPercolationDimension = 91.0 / 48.0;
inline Shape Percolation(unsigned seed, std::int64_t side) {
  std::mt19937_64 random(seed);
  std::bernoulli_distribution taken(kPercolationThreshold);
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(side * side));
  for (std::uint8_t& cell : cells)
    cell = taken(random) ? 1 : 0;
  Shape largest;
  std::vector<std::int64_t> queue;
  for (std::int64_t start = 0; start < side * side; ++start) {
    if (cells[static_cast<std::size_t>(start)] != 1) continue;
    cells[static_cast<std::size_t>(start)] = 2;
    queue.assign(1, start);
    for (std::size_t next = 0; next < queue.size(); ++next) {
      const std::int64_t c = queue[next] % side;
      const std::int64_t r = queue[next] / side;
      for (std::int64_t dr = -1; dr <= 1; ++dr)
        for (std::int64_t dc = -1; dc <= 1; ++dc) {
          if (c + dc < 0 || c + dc >= side || r + dr < 0 || r + dr >= side) continue;
          const std::int64_t to = (r + dr) * side + c + dc;
          if (cells[static_cast<std::size_t>(to)] != 1) continue;
          cells[static_cast<std::size_t>(to)] = 2;
          queue.push_back(to);
        }
    }
    if (queue.size() <= largest.size()) continue;
    largest.clear();
    for (const std::int64_t at : queue)
      largest.emplace_back(at % side, at / side);
  }
  return largest;
}

// The shape mirrored or turned about the origin.
enum class Orientation { Original, MirroredLeftRight, MirroredTopBottom, QuarterTurn };
inline Shape Oriented(const Shape& shape, Orientation o) {
  Shape turned;
  for (const auto& [c, r] : shape)
    turned.push_back(o == Orientation::MirroredLeftRight   ? std::pair(-c, r)
                     : o == Orientation::MirroredTopBottom ? std::pair(c, -r)
                     : o == Orientation::QuarterTurn       ? std::pair(-r, c)
                                                           : std::pair(c, r));
  return turned;
}

} // namespace known_shapes
