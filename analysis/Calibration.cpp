/*
 * Corrects a dimension for its estimator's offset on lattice DLA and estimates the error left.
 * Calibrate and DlaLogRadius both look up a cluster's mass through Interpolate, which reads the
 * shared table of reference rows. AddShapeTerm comes after Calibrate has run for each estimator of
 * a cluster, as it compares their corrected figures with one another.
 */
#include "analysis/Calibration.h"

#include "analysis/Reasons.h"

#include <cmath>
#include <algorithm>
#include <optional>
#include <vector>

namespace analysis {
namespace {

struct Reference {
  std::int64_t seeds;
  double mean;
  double spread;
};

struct Row {
  std::int64_t mass;
  Reference sandbox;
  Reference box;
  Reference correlation;
  // Of the log of the radius of gyration.
  Reference radius;
  const Reference& Of(Estimator e) const {
    return e == Estimator::Sandbox ? sandbox : e == Estimator::Box ? box : correlation;
  }
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
#include "analysis/DlaReference.inc"
  };
  return rows;
}

// The reference at a mass: the two reference masses round it, those where
// of has a figure, linear in log mass between them; seeds the fewer of the
// two rows'. None outside them.
struct Interpolated {
  double mean;
  double spread;
  double seeds;
};

template <typename Of>
std::optional<Interpolated> Interpolate(std::int64_t mass, const Of& of) {
  const Row* below = nullptr;
  const Row* above = nullptr;
  // Relies on rows in ascending mass: below ends as the last row at or under the mass, above stays
  // the first at or over it. Rows without this figure are passed over, so the interpolation spans
  // the gap.
  for (const Row& row : Rows()) {
    if (std::isnan(of(row).mean)) continue;
    if (row.mass <= mass) below = &row;
    if (row.mass >= mass && !above) above = &row;
  }
  if (!below || !above) return std::nullopt;
  // A mass equal to a row's makes both pointers the same, and the quotient would be 0 / 0.
  // Otherwise, between rows of 1000 and 4000, a mass of 2000 gives t = log 2 / log 4 = 0.5.
  const double t = below == above ? 0.0
                                  : std::log(static_cast<double>(mass) / static_cast<double>(below->mass)) /
                                        std::log(static_cast<double>(above->mass) / static_cast<double>(below->mass));
  const Reference& a = of(*below);
  const Reference& b = of(*above);
  return Interpolated{a.mean + t * (b.mean - a.mean), a.spread + t * (b.spread - a.spread),
                      static_cast<double>(std::min(a.seeds, b.seeds))};
}

} // namespace

Calibration Calibrate(Estimator estimator, std::int64_t mass, double systematic) {
  const auto at =
      Interpolate(mass, [estimator](const Row& row) -> const Reference& { return row.Of(estimator); });
  if (!at) return {kNotComputed, kNotComputed, kOutsideReference};
  const auto [mean, spread, seeds] = *at;
  // A variance, not yet an error: spread 0.04 over 16 seeds gives 0.0001, and the reference
  // value's 0.01 squared adds as much again.
  const double method = spread * spread / seeds + kDlaDimensionError * kDlaDimensionError;
  return {mean - kDlaDimension, std::sqrt(spread * spread + systematic * systematic + method), ""};
}

DlaRadius DlaLogRadius(std::int64_t mass) {
  const auto at = Interpolate(mass, [](const Row& row) -> const Reference& { return row.radius; });
  if (!at) return {kNotComputed, kNotComputed, kNotComputed};
  return {at->mean, at->spread / std::sqrt(at->seeds), at->spread};
}

// Run once per set, since each call widens the errors again. Corrected figures of 1.72, 1.66 and
// 1.64 give a term of 0.04, which turns an error of 0.03 into 0.05.
void AddShapeTerm(std::span<Calibration> calibrations, std::span<const double> figures) {
  double lowest = 0.0;
  double highest = 0.0;
  int calibrated = 0;
  for (std::size_t i = 0; i < calibrations.size(); ++i) {
    if (std::isnan(calibrations[i].bias)) continue;
    const double corrected = figures[i] - calibrations[i].bias;
    // The first calibrated figure sets both ends; the starting 0.0 would otherwise count as a
    // figure.
    lowest = calibrated == 0 ? corrected : std::min(lowest, corrected);
    highest = calibrated == 0 ? corrected : std::max(highest, corrected);
    ++calibrated;
  }
  for (Calibration& c : calibrations) {
    if (std::isnan(c.bias)) continue;
    const double shape = calibrated == 1 ? c.bias : (highest - lowest) / 2.0;
    c.error = std::hypot(c.error, shape);
  }
}

} // namespace analysis
