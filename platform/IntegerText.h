#pragma once

#include "platform/Exception.h"

#include <cstdint>
#include <string>

// The conversion error of a text field. Message() is the text shown to the
// user, without the full stop the error box adds.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Converts a field's text to a 32-bit integer: optional leading spaces, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x" or
// "0x" (either case). Decimal values must lie in the 32-bit signed range;
// hexadecimal ones must fit in 32 bits and are taken as a bit pattern
// ("$FFFFFFFF" is -1), the sign applying to it. A sign or a prefix without a
// digit after it is refused, as is anything after the number.
// Throws EConvertError "'<text>' ist kein gültiger Integerwert" otherwise.
std::int32_t StrToInt(const std::string& text);

std::string IntToStr(std::int64_t value);
