#pragma once

// The sandbox dimension of the largest cluster: M(r), the cluster's cells
// within the square of side 2r around a centre (r a half-integer, the
// square whole cells), averaged over the centres, against r.
#include "analysis/Fit.h"
#include "analysis/LargestCluster.h"

namespace analysis {

struct SandboxFit {
  Fit fit;
  double centres = kNotComputed;
};

// scale stands for the cluster's radius of gyration.
SandboxFit Sandbox(const Largest& cluster, double scale, int lanes);

// The correlation dimension: C(r), the cluster's other cells within the same
// windows round every one of its cells, per cell, against r, over the
// sandbox's radii and family of ranges.
Fit Correlation(const Largest& cluster, double scale, int lanes);

} // namespace analysis
