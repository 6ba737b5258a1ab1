#pragma once

#include <cstdint>

// The random source of one world: a PCG32 generator (O'Neill's XSH-RR variant).
//
// Raw 32-bit draws are mapped to ranges here rather than through the standard
// distributions, whose results differ between standard libraries: a seed gives
// the same run on every platform.
class TRandom {
public:
  explicit TRandom(std::uint64_t seed = 0) { Seed(seed); }

  void Seed(std::uint64_t seed);
  // Reseeds from a high-resolution clock; returns the seed it took.
  std::uint64_t SeedFromClock();
  std::uint64_t CurrentSeed() const { return seed_; }

  std::uint32_t Next32();
  // Moves on as far as delta draws would, in about log2(delta) steps: parts of
  // one sequence can then be drawn side by side, each from its own copy.
  void Advance(std::uint64_t delta);
  // Uniform integer in 0 ... n - 1; n must be at least 1.
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(Next32()) * n) >> 32);
  }
  // Uniform real in [0, 1): a multiple of 2^-32.
  double Real() { return Next32() * (1.0 / 4294967296.0); }

private:
  std::uint64_t seed_ = 0;
  std::uint64_t state_ = 0;
};
