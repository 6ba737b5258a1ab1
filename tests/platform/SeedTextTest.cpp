/*
 * Checks how a text is read as a 64-bit seed: a run of decimal digits up to the largest value
 * gives a number, while signs, blanks, other characters, an empty text or a number too large give
 * nullopt. The wording of the refusal is checked separately.
 */
#include "platform/SeedText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

struct SeedCase {
  std::string text;
  // Empty means the text is refused; 0 is a seed like the others, so a refusal cannot be reported
  // as 0.
  std::optional<std::uint64_t> seed;
};

class SeedText : public testing::TestWithParam<SeedCase> {};

TEST_P(SeedText, ReadsDigitsOnlyWithinRange) { EXPECT_EQ(SeedFromText(GetParam().text), GetParam().seed); }

INSTANTIATE_TEST_SUITE_P(
    Texts, SeedText,
    testing::Values(SeedCase{"0", 0}, SeedCase{"42", 42}, SeedCase{"007", 7},
                    SeedCase{"18446744073709551615", UINT64_MAX},
                    // One past the top once wrapped to seed 0 without a word.
                    SeedCase{"18446744073709551616", std::nullopt},
                    SeedCase{"99999999999999999999999", std::nullopt}, SeedCase{"", std::nullopt},
                    SeedCase{"-1", std::nullopt}, SeedCase{"+1", std::nullopt}, SeedCase{" 1", std::nullopt},
                    SeedCase{"1 ", std::nullopt}, SeedCase{"0x10", std::nullopt}, SeedCase{"$10", std::nullopt},
                    SeedCase{"1e3", std::nullopt}, SeedCase{"abc", std::nullopt}));

TEST(SeedText, RefusalQuotesTheTextAndTheRange) {
  EXPECT_EQ(SeedRefusal("-3"), "'-3' is not a whole number from 0 to 18446744073709551615");
}

} // namespace
