#include "platform/Random.h"

#include <chrono>

void TRandom::Seed(std::uint64_t seed) {
  seed_ = seed;
  state_ = 0;
  Next32();
  state_ += seed;
  Next32();
}

std::uint64_t TRandom::SeedFromClock() {
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  Seed(static_cast<std::uint64_t>(ticks));
  return seed_;
}

void TRandom::Advance(std::uint64_t delta) {
  // Brown's jump for a linear congruential generator: the map of delta
  // steps, state -> multiplier * state + increment, composed by squaring.
  std::uint64_t multiplier = 1;
  std::uint64_t increment = 0;
  std::uint64_t stepMultiplier = kMultiplier;
  std::uint64_t stepIncrement = kIncrement;
  for (; delta > 0; delta >>= 1) {
    if (delta & 1u) {
      multiplier *= stepMultiplier;
      increment = increment * stepMultiplier + stepIncrement;
    }
    stepIncrement = (stepMultiplier + 1) * stepIncrement;
    stepMultiplier *= stepMultiplier;
  }
  state_ = multiplier * state_ + increment;
}
