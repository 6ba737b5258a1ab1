// Feeds arbitrary bytes to the text field conversion. The accepted value is
// derived a second way, from the rules for field texts and the standard
// library's own number parsing, so that a slip in the conversion's hand-made
// digit loop shows up as a disagreement rather than hiding behind itself.
#include "model/World.h"
#include "platform/IntegerText.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: text of %zu bytes: '%s'\n", what, text.size(), text.c_str());
  std::abort();
}

bool AllOf(std::string_view digits, std::string_view alphabet) {
  for (const char ch : digits)
    if (alphabet.find(ch) == std::string_view::npos) return false;
  return true;
}

// Spaces, an optional sign, then "$", "x", "X", "0x" or "0X" and hexadecimal
// digits (a 32-bit pattern, the sign applied to it) or decimal digits (in the
// signed 32-bit range). A sign or prefix without digits is refused.
std::optional<std::int32_t> Expected(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    hex = true;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    hex = true;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;

  std::uint64_t magnitude = 0;
  if (!AllOf(text, hex ? "0123456789abcdefABCDEF" : "0123456789")) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
  if (error == std::errc::result_out_of_range) return std::nullopt;
  if (error != std::errc() || end != text.data() + text.size()) std::abort();

  if (hex) {
    if (magnitude > 0xFFFFFFFFu) return std::nullopt;
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = ~bits + 1u;
    return static_cast<std::int32_t>(bits);
  }
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

// The whole text, NUL characters included, stands in the message.
std::string ShownMessage(const std::string& text) { return "'" + text + "' ist kein gültiger Integerwert"; }

std::optional<std::int32_t> Convert(const std::string& text) {
  try {
    return StrToInt(text);
  } catch (const EConvertError& error) {
    if (error.Message() != ShownMessage(text)) Fail("refusal with a wrong message", text);
    return std::nullopt;
  }
}

std::string Hex(std::uint32_t bits, bool upper) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, upper ? "%X" : "%x", bits);
  return buffer;
}

void RoundTrip(std::int32_t value, const std::string& from) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::string forms[] = {IntToStr(value), "  " + IntToStr(value), "$" + Hex(bits, true),
                               "0x" + Hex(bits, false), "-X" + Hex(~bits + 1u, true)};
  for (const std::string& form : forms) {
    const std::optional<std::int32_t> back = Convert(form);
    if (!back) Fail("the shown value is refused", from + "' shown as '" + form);
    if (*back != value) Fail("the shown value converts to another value", from + "' shown as '" + form);
  }
}

void CheckPopulationSize(const std::string& text, std::int32_t value) {
  try {
    if (World::PopulationSize(text) != value) Fail("population size differs from the integer", text);
    if (value > World::MaxPopulation) Fail("too large a population accepted", text);
  } catch (const EPopulationTooLarge&) {
    if (value <= World::MaxPopulation) Fail("population refused as too large", text);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = Expected(text);
  const std::optional<std::int32_t> actual = Convert(text);
  if (expected.has_value() != actual.has_value())
    Fail(actual ? "accepted a text the rules refuse" : "refused a text the rules accept", text);
  if (!actual) return 0;
  if (*actual != *expected) Fail("accepted with another value than the rules give", text);
  RoundTrip(*actual, text);
  CheckPopulationSize(text, *actual);
  return 0;
}
