#pragma once

// Box counting: the cluster's bounding square (its longer extent L, the
// shorter one centred in it) cut into K x K boxes of side L / K, and the same
// grid shifted by half a box along either axis or both; N(K) the fewest
// boxes holding a cell's centre over the four grids. The unshifted grid tiles
// the cluster exactly, so no box lies part empty over its edge. A centre on a
// box's edge belongs to both boxes it touches, so that a mirror image or a
// quarter turn meets the same four grids. Round an axis the cluster wraps
// round, the grids are laid from where it is cut open (Axis::cuts), and the
// count is the fewest over the cuts too.
#include "analysis/Fit.h"
#include "analysis/LargestCluster.h"

namespace analysis {

struct BoxFit {
  // Over boxes along the longer side, K.
  Fit fit;
  double longer = 0.0;
};

BoxFit BoxCount(const Largest& cluster, int lanes);

} // namespace analysis
