#pragma once

#include "analysis/Measure.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One cluster's size and spread, kept per run for fits over many runs.
struct ClusterShape {
  std::int64_t mass = 0;
  // Root mean square distance of the cells' centres from their centre of
  // mass, in cells; NaN for a cluster that wraps all the way round the
  // torus, which has no finite extent to measure.
  double radiusOfGyration = 0.0;
};

// The names of EnsembleMeasures' measures, in its order.
const std::vector<std::string>& EnsembleMeasureNames();

// Figures over all clusters of many runs (one combination of parameters):
// the slope of log mass against log radius of gyration across clusters, and
// its bias: the slope the same masses give with the radii of lattice DLA.
std::vector<Measure> EnsembleMeasures(const std::vector<ClusterShape>& clusters);

// The ensemble's fits over clusters of at least 10, 20 and 40 cells; the
// first is the ensemble dimension, all three its systematic error.
inline constexpr std::array<std::int64_t, 3> kEnsembleCuts{10, 20, 40};

// The same figures gathered one cluster at a time, so that a sweep keeps no
// clusters for them: each fit's sums as co-moments.
class EnsembleFit {
public:
  // Clusters too light to have a shape, or without a finite radius of
  // gyration above 0, are left out.
  void Add(const ClusterShape& cluster);
  std::vector<Measure> Measures() const;

private:
  struct Sums {
    std::size_t count = 0;
    double meanX = 0.0;
    double meanY = 0.0;
    double xx = 0.0;
    double xy = 0.0;
    double yy = 0.0;
    // The same with x the log radius of gyration lattice DLA of the
    // cluster's mass has (the reference's), and whether a cluster lay
    // outside the reference's masses.
    double meanG = 0.0;
    double gg = 0.0;
    double gy = 0.0;
    bool outside = false;
    double smallestX = 0.0;
    double largestX = 0.0;
    std::int64_t lightest = 0;
    std::int64_t heaviest = 0;
    void Add(double x, double y, std::int64_t mass);
  };
  std::array<Sums, kEnsembleCuts.size()> cuts_{};
};
