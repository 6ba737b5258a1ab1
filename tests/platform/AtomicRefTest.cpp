#include "platform/AtomicRef.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The fast step counts registrations and sets cell flags through these, and
// relies on each returning the value from before its change.
TEST(AtomicRef, ChangesThePlainObjectAndReturnsTheOldValue) {
  std::int32_t count = 5;
  EXPECT_EQ(AtomicRef<std::int32_t>(count).fetch_add(3, std::memory_order_relaxed), 5);
  EXPECT_EQ(count, 8);

  std::uint8_t flags = 0b0001;
  AtomicRef<std::uint8_t> ref(flags);
  EXPECT_EQ(ref.fetch_or(0b0110, std::memory_order_relaxed), 0b0001);
  EXPECT_EQ(ref.load(std::memory_order_relaxed), 0b0111);
  EXPECT_EQ(flags, 0b0111);
}

} // namespace
