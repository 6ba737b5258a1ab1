/*
 * Converts between text and integers: one index moves past spaces, sign and prefix, then a
 * hexadecimal or a decimal loop must consume all the rest, any refusal throwing with the whole
 * original text.
 */
#include "platform/IntegerText.h"

#include <cstdint>
#include <limits>

namespace {

[[noreturn]] void Refuse(const std::string& text) {
  throw EConvertError("'" + text + "' ist kein gültiger Integerwert");
}

// Gives -1 for any other character, which the caller turns into a refusal.
int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

} // namespace

std::int32_t StrToInt(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ')
    ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Without this, "", "-" or "$" would skip both loops and come out as 0.
  if (i == n) Refuse(text);

  if (hex) {
    std::uint64_t pattern = 0;
    for (; i < n; ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) Refuse(text);
      pattern = pattern * 16 + static_cast<std::uint64_t>(digit);
      // Checked after each digit, so the 64-bit pattern cannot wrap however long the text; leading
      // zeros cost nothing.
      if (pattern > std::numeric_limits<std::uint32_t>::max()) Refuse(text);
    }
    auto bits = static_cast<std::uint32_t>(pattern);
    // Unsigned negation wraps modulo 2^32: "-$1" gives 0xFFFFFFFF, read as -1, and "-$FFFFFFFF"
    // gives 1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  // The magnitude may reach 2^31 only for a negative number.
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char ch = text[i];
    if (ch < '0' || ch > '9') Refuse(text);
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(ch - '0');
    if (magnitude > limit) Refuse(text);
  }
  // Negated in 64 bits because 2147483648, the magnitude of the lowest value, does not fit in 32
  // signed bits.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                  : static_cast<std::int32_t>(magnitude);
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }
