/*
 * Turns a field of cells into its list of measures. Both forms of AnalyseField hash the cells into
 * a seed and hand over to Analysed, which gathers the field's own figures, then the growth
 * measures, then on request those of two comparison fields with the same number of cells.
 * MeasureNames runs that same path on a tiny field, so headers and results share one source. The
 * other two functions judge a measure by its name alone.
 */
#include "analysis/Analysis.h"

#include "analysis/FieldSummary.h"
#include "analysis/Growth.h"
#include "analysis/NullModel.h"

#include <cstdint>
#include <utility>

namespace {

const char* const kNullPrefixes[] = {"scatter_", "disc_"};

} // namespace

const std::vector<std::string>& MeasureNames(bool nullModel) {
  // One empty cell is enough, since names and order do not depend on the cells; a measure added to
  // Analysed turns up here unaided.
  const auto names = [](bool null) {
    std::vector<std::string> all;
    for (const Measure& m : AnalyseField(FieldMask{1, 1, {0}}, {.nullModel = null}).measures)
      all.push_back(m.name);
    return all;
  };
  static const std::vector<std::string> own = names(false);
  static const std::vector<std::string> all = names(true);
  return nullModel ? all : own;
}

bool MeasureHasReason(const std::string& name) {
  // Positions 0, 2 and 3 are the ensemble's dimension, _sys and _bias: reordering
  // EnsembleMeasureNames means changing these indices too.
  if (name == EnsembleMeasureNames()[0] || name == EnsembleMeasureNames()[2] ||
      name == EnsembleMeasureNames()[3])
    return true;
  for (const char* prefix : {"", "scatter_", "disc_"})
    for (const char* head : {"mean_cluster_size", "largest_rg", "mass_dimension", "box_dimension",
                             "correlation_dimension", "mass_dimension_bias", "box_dimension_bias",
                             "correlation_dimension_bias", "growth_dimension", "growth_dimension_bias"})
      if (name == std::string(prefix) + head) return true;
  return false;
}

bool IsDimension(const std::string& name) {
  // Tested before the ending, because scatter_box_dimension ends like a dimension of the field
  // itself.
  for (const char* prefix : kNullPrefixes)
    if (name.starts_with(prefix)) return false;
  return name.ends_with("_dimension");
}

namespace {

// The null model's draws, the same every time a field is analysed and its
// own for each field: the seed is the 64-bit FNV-1a hash of the mask's
// bytes, which AnalyseField of the bits takes as 0 and 1.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

FieldAnalysis Analysed(const FieldBits& field, const AnalysisOptions& options, std::uint64_t seed) {
  FieldAnalysis result;
  result.measures = analysis::FieldMeasures(field, &result.clusters, "", options.threads);
  // A field alone has no growth: a run fills these in.
  for (Measure& m : GrowthMeasures({}, false))
    result.measures.push_back(std::move(m));
  if (!options.nullModel) return result;
  std::int64_t count = 0;
  for (const ClusterShape& c : result.clusters)
    count += c.mass;
  for (const char* prefix : kNullPrefixes) {
    // Compared as a std::string, since == on two char pointers would compare addresses. Only the
    // scattered field draws on the seed.
    const FieldBits null(std::string(prefix) == "disc_"
                             ? DiscField(field.Columns(), field.Rows(), count)
                             : ScatteredField(field.Columns(), field.Rows(), count, seed));
    // The null pointer keeps the comparison field's clusters out of result.clusters, which must
    // hold the field's own.
    for (Measure& m : analysis::FieldMeasures(null, nullptr, prefix, options.threads))
      result.measures.push_back(std::move(m));
  }
  return result;
}

} // namespace

FieldAnalysis AnalyseField(const FieldMask& field, const AnalysisOptions& options) {
  std::uint64_t seed = kHashStart;
  if (options.nullModel)
    for (const std::uint8_t cell : field.cells)
      seed = (seed ^ cell) * kHashPrime;
  return Analysed(FieldBits(field), options, seed);
}

FieldAnalysis AnalyseField(const FieldBits& field, const AnalysisOptions& options) {
  std::uint64_t seed = kHashStart;
  // Row after row, as a mask stores its cells: the hash depends on order, and another order would
  // give another seed.
  if (options.nullModel)
    for (std::int32_t r = 0; r < field.Rows(); ++r)
      for (std::int32_t c = 0; c < field.Columns(); ++c)
        seed = (seed ^ (field.At(c, r) ? 1u : 0u)) * kHashPrime;
  return Analysed(field, options, seed);
}
