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

} // namespace analysis
