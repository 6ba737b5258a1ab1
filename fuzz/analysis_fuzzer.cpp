// Feeds arbitrary masks to the analysis: the first two bytes give the sides
// (1 to 64), the rest the cells, one bit each. Whatever the mask, every
// measure comes out, a missing figure says why, and the counts that cannot
// depend on how the field is drawn (clusters, the largest, wrapping) are the
// same for the mask mirrored and turned a quarter.
#include "analysis/Analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

FieldAnalysis Checked(const FieldMask& field) {
  const FieldAnalysis analysis = AnalyseField(field, {.nullModel = true});
  if (analysis.measures.size() != MeasureNames(true).size()) std::abort();
  for (std::size_t i = 0; i < analysis.measures.size(); ++i) {
    const Measure& m = analysis.measures[i];
    if (m.name != MeasureNames(true)[i]) std::abort();
    if (std::isnan(m.value) && MeasureHasReason(m.name) && m.reason.empty()) {
      std::fprintf(stderr, "%s is missing and says nothing\n", m.name.c_str());
      std::abort();
    }
  }
  return analysis;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t columns = 1 + data[0] % 64;
  const std::int32_t rows = 1 + data[1] % 64;
  FieldMask field{columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns * rows))};
  for (std::size_t i = 0; i < field.cells.size(); ++i) {
    const std::size_t bit = 16 + i;
    field.cells[i] = bit / 8 < size && (data[bit / 8] >> (bit % 8) & 1) ? 1 : 0;
  }
  FieldMask mirrored = field;
  FieldMask turned{rows, columns, std::vector<std::uint8_t>(field.cells.size())};
  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < columns; ++c) {
      const std::uint8_t cell = field.cells[static_cast<std::size_t>(r * columns + c)];
      mirrored.cells[static_cast<std::size_t>(r * columns + columns - 1 - c)] = cell;
      turned.cells[static_cast<std::size_t>(c * rows + rows - 1 - r)] = cell;
    }
  const FieldAnalysis original = Checked(field);
  // Whether the largest cluster wraps depends on which of two equal ones is
  // taken when they tie.
  std::int64_t largest = 0;
  int ties = 0;
  for (const ClusterShape& c : original.clusters) {
    ties = c.mass == largest ? ties + 1 : c.mass > largest ? 1 : ties;
    largest = std::max(largest, c.mass);
  }
  for (const FieldMask* other : {&mirrored, &turned}) {
    const FieldAnalysis again = Checked(*other);
    for (std::size_t i = 0; i < (ties > 1 ? 3u : 4u); ++i)
      if (again.measures[i].value != original.measures[i].value &&
          !(std::isnan(again.measures[i].value) && std::isnan(original.measures[i].value))) {
        std::fprintf(stderr, "%s changes with the mask's orientation\n", original.measures[i].name.c_str());
        std::abort();
      }
  }
  return 0;
}
