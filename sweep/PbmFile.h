#pragma once

#include "analysis/FieldMask.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A file that is not a PBM image this program reads: bad, truncated, too
// large, or with bytes after the image. what() says which and where.
class PbmError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Larger sides are refused before anything is allocated: no field of the
// runner comes near them.
constexpr std::int32_t MaxPbmSide = 65536;

// The mask as a binary PBM (P4): a set pixel (black) is an aggregated cell,
// rows top to bottom. comment, when given, goes in "# " lines after the
// magic number, one per line of it.
std::string EncodePbm(const FieldMask& field, std::string_view comment = {});

// Reads a plain (P1) or binary (P4) PBM: comments and any whitespace in the
// header, in P1 between the pixels too; whitespace may follow the image,
// nothing else. Throws PbmError.
FieldMask DecodePbm(std::string_view bytes);
