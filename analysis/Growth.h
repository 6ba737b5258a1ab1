#pragma once

// The growth law: the largest cluster's mass and radius of gyration as a run
// goes on, and the dimension they give, log mass against log radius of
// gyration over the steps the series recorded.
#include "analysis/FieldMask.h"
#include "analysis/Measure.h"

#include <cstdint>
#include <vector>

struct LargestClusterSize {
  // Cells of the largest cluster (the first in row order of those that tie);
  // 0 on an empty field.
  std::int64_t cells = 0;
  // Its radius of gyration in cells; NaN when it wraps round the torus or
  // the field is empty.
  double rg = 0.0;
};

// Labels the field for its largest cluster only: no fit.
LargestClusterSize LargestClusterOf(const FieldMask& field, int threads = 1);

// growth_dimension and its details (_sys, _mmin, _mmax, _points) from the
// largest cluster's sizes as a run grew, in step order; recorded false for a
// field without a run behind it (every figure missing, reason "no-history").
std::vector<Measure> GrowthMeasures(const std::vector<LargestClusterSize>& sizes, bool recorded);

// The names GrowthMeasures gives, in its order.
const std::vector<const char*>& GrowthMeasureNames();
