#include "platform/SeedText.h"

#include <charconv>
#include <limits>

std::optional<std::uint64_t> SeedFromText(std::string_view text) {
  // from_chars alone would take a leading minus sign on some libraries and
  // leaves the value untouched on overflow: both are checked here.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t seed = 0;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, seed);
  if (error != std::errc() || at != end) return std::nullopt;
  return seed;
}

std::string SeedRefusal(std::string_view text) {
  return "'" + std::string(text) + "' is not a whole number from 0 to " +
         std::to_string(std::numeric_limits<std::uint64_t>::max());
}
