#include "analysis/Ensemble.h"

#include "analysis/Calibration.h"
#include "analysis/Fit.h"
#include "analysis/Reasons.h"

#include <algorithm>
#include <cmath>

using analysis::Flag;
using analysis::kDlaDimension;
using analysis::kDlaDimensionError;
using analysis::kNoSpread;
using analysis::kNotComputed;
using analysis::kOutsideReference;
using analysis::kSingleCut;
using analysis::kSmallestRangeRatio;
using analysis::kTooFew;

const std::vector<std::string>& EnsembleMeasureNames() {
  static const std::vector<std::string> names{"ensemble_dimension",       "ensemble_dimension_se",
                                              "ensemble_dimension_sys",   "ensemble_dimension_bias",
                                              "ensemble_dimension_error", "ensemble_mass_min",
                                              "ensemble_mass_max",        "ensemble_clusters"};
  return names;
}

std::vector<Measure> EnsembleMeasures(const std::vector<ClusterShape>& clusters) {
  EnsembleFit fit;
  for (const ClusterShape& cluster : clusters)
    fit.Add(cluster);
  return fit.Measures();
}

void EnsembleFit::Sums::Add(double x, double y, std::int64_t mass) {
  if (count == 0) {
    smallestX = largestX = x;
    lightest = heaviest = mass;
  }
  ++count;
  // Co-moments by Welford's update: no second pass over the clusters.
  const double dx = x - meanX;
  const double dy = y - meanY;
  meanX += dx / static_cast<double>(count);
  meanY += dy / static_cast<double>(count);
  xx += dx * (x - meanX);
  xy += dx * (y - meanY);
  yy += dy * (y - meanY);
  const double g = analysis::DlaLogRadius(mass).logRadius;
  outside = outside || std::isnan(g);
  if (!outside) {
    const double dg = g - meanG;
    meanG += dg / static_cast<double>(count);
    gg += dg * (g - meanG);
    gy += dg * (y - meanY);
  }
  smallestX = std::min(smallestX, x);
  largestX = std::max(largestX, x);
  lightest = std::min(lightest, mass);
  heaviest = std::max(heaviest, mass);
}

void EnsembleFit::Add(const ClusterShape& cluster) {
  if (!(cluster.radiusOfGyration > 0.0)) return;
  const double x = std::log(cluster.radiusOfGyration);
  const double y = std::log(static_cast<double>(cluster.mass));
  for (std::size_t i = 0; i < kEnsembleCuts.size(); ++i)
    if (cluster.mass >= kEnsembleCuts[i]) cuts_[i].Add(x, y, cluster.mass);
}

std::vector<Measure> EnsembleFit::Measures() const {
  const int decimals[] = {4, 4, 4, 4, 4, 0, 0, 0};
  const auto reasonOf = [](const Sums& sums) -> const char* {
    if (sums.count < 3) return kTooFew;
    if (sums.largestX - sums.smallestX < std::log(kSmallestRangeRatio)) return kNoSpread;
    return nullptr;
  };
  const auto slopeOf = [](const Sums& sums) { return sums.xy / sums.xx; };
  const Sums& all = cuts_[0];
  std::vector<Measure> measures;
  if (const char* reason = reasonOf(all)) {
    for (std::size_t i = 0; i < EnsembleMeasureNames().size(); ++i)
      measures.push_back(
          {EnsembleMeasureNames()[i], kNotComputed, decimals[i], i == 0 || i == 3 ? reason : ""});
    return measures;
  }
  // Clusters of one run grew apart and of different runs independently, so
  // the scatter about the line is a fair measure of the slope's error.
  const double slope = slopeOf(all);
  const double residuals = std::max(all.yy - slope * all.xy, 0.0);
  const double standardError = std::sqrt(residuals / (static_cast<double>(all.count) - 2.0) / all.xx);
  // The light clusters are the furthest from scaling: the slope's spread as
  // the lower cut doubles is its systematic error.
  // The cuts are nested, so a cut with as many clusters as the one below it
  // holds the same ones; with no second set that has a fit the spread is no
  // error at all.
  double lowest = slope;
  double highest = slope;
  std::size_t sets = 1;
  for (std::size_t i = 1; i < cuts_.size(); ++i) {
    if (reasonOf(cuts_[i])) continue;
    lowest = std::min(lowest, slopeOf(cuts_[i]));
    highest = std::max(highest, slopeOf(cuts_[i]));
    sets += cuts_[i].count != cuts_[i - 1].count ? 1 : 0;
  }
  const double systematic = sets > 1 ? (highest - lowest) / 2.0 : kNotComputed;
  // Lattice DLA of the same masses would give slopeOfDla; its own error is
  // a two-point slope's from the reference's errors at the lightest and the
  // heaviest mass. The ensemble has no second estimator to hold its
  // correction to, so the correction's size stands for the shape term, as
  // for a lone figure of one field. Clusters all of one mass have radii of
  // DLA all of one size, and no slope of DLA to compare with.
  const bool oneMass = all.heaviest == all.lightest;
  double bias = kNotComputed;
  double error = kNotComputed;
  if (!all.outside && !oneMass) {
    const double slopeOfDla = all.gy / all.gg;
    bias = slopeOfDla - kDlaDimension;
    const double ends =
        std::hypot(analysis::DlaLogRadius(all.lightest).error, analysis::DlaLogRadius(all.heaviest).error);
    const double own = slopeOfDla * slopeOfDla * ends /
                       std::log(static_cast<double>(all.heaviest) / static_cast<double>(all.lightest));
    const double squares[] = {standardError, std::isnan(systematic) ? 0.0 : systematic, own,
                              kDlaDimensionError, bias};
    error = 0.0;
    for (const double term : squares)
      error += term * term;
    error = std::sqrt(error);
  }
  const double values[] = {slope,
                           standardError,
                           systematic,
                           bias,
                           error,
                           static_cast<double>(all.lightest),
                           static_cast<double>(all.heaviest),
                           static_cast<double>(all.count)};
  for (std::size_t i = 0; i < EnsembleMeasureNames().size(); ++i)
    measures.push_back({EnsembleMeasureNames()[i], values[i], decimals[i],
                        i == 0   ? Flag(slope)
                        : i == 2 ? (sets > 1 ? "" : kSingleCut)
                        : i == 3 ? (all.outside ? kOutsideReference
                                    : oneMass   ? kNoSpread
                                                : "")
                                 : ""});
  return measures;
}
