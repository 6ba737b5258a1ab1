#include "analysis/Calibration.h"

#include "analysis/Reasons.h"

#include <cmath>
#include <algorithm>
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

} // namespace

Calibration Calibrate(Estimator estimator, std::int64_t mass, double systematic) {
  // The two reference masses round this one, those where the estimator has
  // a figure; linear in log mass between them.
  const Row* below = nullptr;
  const Row* above = nullptr;
  for (const Row& row : Rows()) {
    if (std::isnan(row.Of(estimator).mean)) continue;
    if (row.mass <= mass) below = &row;
    if (row.mass >= mass && !above) above = &row;
  }
  if (!below || !above) return {kNotComputed, kNotComputed, kOutsideReference};
  const double t = below == above ? 0.0
                                  : std::log(static_cast<double>(mass) / static_cast<double>(below->mass)) /
                                        std::log(static_cast<double>(above->mass) / static_cast<double>(below->mass));
  const Reference& a = below->Of(estimator);
  const Reference& b = above->Of(estimator);
  const double mean = a.mean + t * (b.mean - a.mean);
  const double spread = a.spread + t * (b.spread - a.spread);
  const double seeds = static_cast<double>(std::min(a.seeds, b.seeds));
  const double method = spread * spread / seeds + kDlaDimensionError * kDlaDimensionError;
  return {mean - kDlaDimension, std::sqrt(spread * spread + systematic * systematic + method), ""};
}

void AddShapeTerm(std::span<Calibration> calibrations, std::span<const double> figures) {
  double lowest = 0.0;
  double highest = 0.0;
  int calibrated = 0;
  for (std::size_t i = 0; i < calibrations.size(); ++i) {
    if (std::isnan(calibrations[i].bias)) continue;
    const double corrected = figures[i] - calibrations[i].bias;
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
