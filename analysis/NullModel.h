#pragma once

#include "analysis/FieldMask.h"

#include <cstdint>

// The null model's fields, as AnalyseField builds them: count cells drawn at
// random (the same draws for the same seed), and the count cells nearest the
// field's centre.
FieldMask ScatteredField(std::int32_t columns, std::int32_t rows, std::int64_t count, std::uint64_t seed);
FieldMask DiscField(std::int32_t columns, std::int32_t rows, std::int64_t count);
