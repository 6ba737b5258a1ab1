#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one reading of a seed, shared by every face that takes one: decimal
// digits only (no sign, no spaces, no prefix), all of the text, and within
// 0 … 2^64 - 1. Anything else is nullopt, never a seed of its own choosing.
std::optional<std::uint64_t> SeedFromText(std::string_view text);

// What to tell the user about a text SeedFromText refused, after the name of
// the place it was typed in: "'<text>' is not a whole number from 0 to
// 18446744073709551615".
std::string SeedRefusal(std::string_view text);
