#include "platform/Random.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(Random, SameSeedSameDrawsOtherSeedOtherDraws) {
  TRandom a(42), b(42), c(43);
  int differ = 0;
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t x = a.Next32();
    EXPECT_EQ(x, b.Next32());
    differ += x != c.Next32();
  }
  EXPECT_GT(differ, 90);
}

// Saved seeds must replay the same runs after any rebuild, on any platform:
// these are the generator's first outputs for seed 1.
TEST(Random, DrawsArePinnedForAGivenSeed) {
  TRandom random(1);
  const std::array<std::uint32_t, 3> first = {random.Next32(), random.Next32(), random.Next32()};
  TRandom again(1);
  EXPECT_EQ(first[0], again.Next32());
  EXPECT_EQ(first, (std::array<std::uint32_t, 3>{0x54352d7fu, 0x6ac20236u, 0x768dd4cu}));
}

// Chunks of one sequence are drawn side by side from advanced copies, so a
// jump must land exactly where drawing one by one would.
class RandomAdvance : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomAdvance, LandsWhereDrawingOneByOneDoes) {
  for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{42}, std::uint64_t{0xdeadbeefcafeULL}}) {
    TRandom stepped(seed);
    TRandom jumped(seed);
    stepped.Next32();
    jumped.Next32();
    for (std::uint64_t i = 0; i < GetParam(); ++i)
      stepped.Next32();
    jumped.Advance(GetParam());
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(stepped.Next32(), jumped.Next32()) << "seed " << seed;
    EXPECT_EQ(stepped.CurrentSeed(), jumped.CurrentSeed());
  }
}

INSTANTIATE_TEST_SUITE_P(Distances, RandomAdvance,
                         ::testing::Values(0, 1, 2, 3, 5, 8, 255, 256, 1000, 65537));

TEST(Random, JumpsComposeAndTheFullPeriodComesBack) {
  TRandom once(9);
  TRandom twice(9);
  once.Advance(std::uint64_t{3} << 40 | 12345u);
  twice.Advance(std::uint64_t{1} << 40);
  twice.Advance(std::uint64_t{2} << 40 | 12345u);
  EXPECT_EQ(once.Next32(), twice.Next32());

  // The generator's period is 2^64: one draw more than the largest jump
  // brings it back to where it started.
  TRandom start(9);
  TRandom around(9);
  around.Advance(~std::uint64_t{0});
  around.Next32();
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(start.Next32(), around.Next32());
}

TEST(Random, RangesAreRespectedAndCovered) {
  TRandom random(7);
  std::array<int, 5> seen{};
  for (int i = 0; i < 10000; ++i) {
    const std::uint32_t k = random.Below(5);
    ASSERT_LT(k, 5u);
    ++seen[k];
    const double u = random.Real();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    ASSERT_EQ(random.Below(1), 0u);
  }
  for (int count : seen)
    EXPECT_NEAR(count, 2000, 200);
}

TEST(Random, ClockSeedIsReportedAndReplayable) {
  TRandom random;
  const std::uint64_t seed = random.SeedFromClock();
  EXPECT_EQ(seed, random.CurrentSeed());
  const std::uint32_t first = random.Next32();
  random.Seed(seed);
  EXPECT_EQ(first, random.Next32());
}

// The largest raw draw, 2^32 - 1, must still give a real below 1, or a
// random integer of a range could come out one beyond its end. The seed that
// makes it the first draw is found by running the generator's seeding
// backwards from a state whose output is all ones.
TEST(Random, TheLargestRawDrawGivesARealBelowOne) {
  constexpr std::uint64_t multiplier = 6364136223846793005ULL;
  constexpr std::uint64_t increment = 1442695040888963407ULL;
  // An output of all ones needs bits 27 to 58 of state ^ (state >> 18) set;
  // undoing that shift gives the state.
  const std::uint64_t mixed = ((std::uint64_t{1} << 32) - 1) << 27;
  const std::uint64_t state = mixed ^ (mixed >> 18) ^ (mixed >> 36) ^ (mixed >> 54);
  // Seeding leaves (increment + seed) * multiplier + increment; the
  // multiplier is odd, so it has an inverse modulo 2^64.
  std::uint64_t inverse = multiplier;
  for (int i = 0; i < 5; ++i)
    inverse *= 2 - multiplier * inverse;
  const std::uint64_t seed = (state - increment) * inverse - increment;

  TRandom raw(seed);
  ASSERT_EQ(raw.Next32(), 0xFFFFFFFFu) << "the generator's seeding or output has changed";
  TRandom real(seed);
  const double u = real.Real();
  EXPECT_LT(u, 1.0);
  EXPECT_EQ(u, 1.0 - 1.0 / 4294967296.0);
}

} // namespace
