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

  // Inline: the fast step draws once per free agent and step.
  std::uint32_t Next32() {
    const std::uint64_t old = state_;
    state_ = old * kMultiplier + kIncrement;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rotation = static_cast<std::uint32_t>(old >> 59u);
    return (xorshifted >> rotation) | (xorshifted << ((32u - rotation) & 31u));
  }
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
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;

  std::uint64_t seed_ = 0;
  std::uint64_t state_ = 0;
};
