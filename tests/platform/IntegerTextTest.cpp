/*
 * Feeds accepted and refused texts to StrToInt and checks the value or the exact error message,
 * then checks that IntToStr writes plain decimal, beyond 32 bits too. Both tables run through
 * parameterized tests, so each text passes or fails on its own.
 */
#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Accepted {
  std::string text;
  std::int32_t value;
};

class IntegerTextAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(IntegerTextAccepts, Converts) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

// Hexadecimal digits fill the 32-bit pattern and a minus sign is applied afterwards: $FFFFFFFF is
// -1, so -$FFFFFFFF is 1. Leading zeros do not count towards the width, so the nine digits of
// $000000001 are accepted.
INSTANTIATE_TEST_SUITE_P(Texts, IntegerTextAccepts,
                         testing::Values(Accepted{"7", 7}, Accepted{"0", 0}, Accepted{"-0", 0},
                                         Accepted{"+12", 12}, Accepted{"   2000", 2000}, Accepted{"-5", -5},
                                         Accepted{"000123", 123}, Accepted{"2147483647", 2147483647},
                                         Accepted{"-2147483648", INT32_MIN}, Accepted{"$10", 16},
                                         Accepted{"x1f", 31}, Accepted{"X1F", 31},
                                         Accepted{"0x7fffffff", INT32_MAX}, Accepted{"0XaB", 171},
                                         Accepted{"$FFFFFFFF", -1}, Accepted{"$80000000", INT32_MIN},
                                         Accepted{"-$1", -1}, Accepted{"-0x10", -16},
                                         Accepted{"-$FFFFFFFF", 1}, Accepted{"$000000001", 1},
                                         Accepted{"  +0x7fffffff", INT32_MAX}, Accepted{"0", 0}));

class IntegerTextRefuses : public testing::TestWithParam<std::string> {};

TEST_P(IntegerTextRefuses, WithTheFieldTextInTheMessage) {
  const std::string& text = GetParam();
  try {
    StrToInt(text);
    FAIL() << "accepted '" << text << "'";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "'" + text + "' ist kein gültiger Integerwert");
  }
}

// Spaces are skipped only in front: a tab, or a space after the digits, is refused. Decimal must
// fit the signed range, and $100000000 needs a 33rd bit. The last text is built from single
// characters because a string literal converted to a string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(Texts, IntegerTextRefuses,
                         testing::Values("", " ", "abc", "7 ", "7a", "1.5", "+", "-", "$", "0x", "x", "-$",
                                         "--1", "+-1", "2147483648", "-2147483649", "99999999999999999999",
                                         "$100000000", "0x1FFFFFFFF", "\t7", "$G", "1 000", "7\n", "0x-1",
                                         "$ 1", "0a", "0h1F", "0b101", "sieben\xc3\xa4",
                                         "\xef\xbc\x97" /* fullwidth 7 */,
                                         std::string{'7', '\0', '7'} /* a pasted NUL */));

TEST(IntegerText, ShowsIntegersInPlainDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(IntToStr(10000000000LL), "10000000000");
}

} // namespace
