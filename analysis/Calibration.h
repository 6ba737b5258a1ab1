#pragma once

// The method's own bias: each dimension's offset from the known dimension of
// lattice DLA, measured on a reference ensemble of it (analysis/
// DlaReference.inc) at the cluster's mass, and the total error of a figure
// corrected by it.
#include <cstdint>
#include <span>

namespace analysis {

enum class Estimator { Sandbox, Box, Correlation };

// The dimension of lattice DLA the offsets are taken from, and how far the
// literature's values of it lie apart (docs/analysis.md).
inline constexpr double kDlaDimension = 1.71;
inline constexpr double kDlaDimensionError = 0.01;

struct Calibration {
  // The figure minus the reference value, as the estimator gives it on DLA of
  // this mass; NaN with reason when the mass lies outside the reference.
  double bias;
  // The statistical term (the spread of one cluster's figure on DLA of this
  // mass), the fit range's (the figure's _sys) and the method's (the bias's
  // own error and the reference value's), added in quadrature.
  double error;
  const char* reason;
};

Calibration Calibrate(Estimator estimator, std::int64_t mass, double systematic);

// The mean log radius of gyration of lattice DLA of this mass in the
// reference, its standard error (the seeds' spread over the root of their
// number) and that spread, linear in log mass between the reference masses
// round it; NaN outside them.
struct DlaRadius {
  double logRadius;
  double error;
  double spread;
};
DlaRadius DlaLogRadius(std::int64_t mass);

// The bias is DLA's: on a cluster unlike DLA each estimator is off by an
// amount of its own, and the corrected figures part. Adds to the error of
// every calibrated figure (corrected = figures - bias) the shape term, half
// the spread of the corrected figures; where only one is calibrated, with
// nothing to hold it to, its bias itself.
void AddShapeTerm(std::span<Calibration> calibrations, std::span<const double> figures);

} // namespace analysis
