#pragma once

#include <cstdint>
#include <limits>

// Counters that only grow (an aggregated cell's registrations) stop at the top
// of their range instead of wrapping, which would be undefined behaviour and
// would turn a huge count negative.
inline std::int32_t SaturatingIncrement(std::int32_t value) {
  return value == std::numeric_limits<std::int32_t>::max() ? value : value + 1;
}

inline std::int32_t ClampToInt32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}
