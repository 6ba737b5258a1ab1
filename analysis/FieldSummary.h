#pragma once

// The summary of one field: its clusters and the dimensions of the largest,
// as the measures every output shows.
#include "analysis/Ensemble.h"
#include "analysis/FieldMask.h"
#include "analysis/Measure.h"

#include <string>
#include <vector>

namespace analysis {

// The field's own measures, every cluster's shape into clusters where it is
// given; or under a prefix only the main ones.
std::vector<Measure> FieldMeasures(const FieldBits& field, std::vector<ClusterShape>* clusters,
                                   const std::string& prefix, int threads);

} // namespace analysis
