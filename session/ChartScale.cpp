#include "session/ChartScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ChartScale {

Range Shown(double low, double high) {
  Range shown{std::min(low, high), std::max(low, high)};
  if (!(shown.High > shown.Low)) shown.High = shown.Low + 1.0;
  return shown;
}

double TickInterval(double width) {
  const double raw = width / 6.0;
  const double base = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / base;
  const double factor = fraction <= 1.0 ? 1.0 : fraction <= 2.0 ? 2.0 : fraction <= 5.0 ? 5.0 : 10.0;
  return factor * base;
}

int Decimals(double interval) {
  if (interval >= 1.0) return 0;
  return std::min(6, static_cast<int>(std::ceil(-std::log10(interval) - 1e-9)));
}

std::vector<Tick> Ticks(double low, double high) {
  const Range shown = Shown(low, high);
  const double interval = TickInterval(shown.High - shown.Low);
  const int decimals = Decimals(interval);
  std::vector<Tick> ticks;
  if (!std::isfinite(interval) || !(interval > 0)) return ticks;
  // Counted, not summed, so that a long axis gathers no rounding; the last
  // tick may lie a hair above the top through rounding of the step.
  for (long long i = 0;; ++i) {
    const double value = shown.Low + static_cast<double>(i) * interval;
    if (value > shown.High + interval * 1e-9) break;
    char label[64];
    std::snprintf(label, sizeof label, "%.*f", decimals, std::abs(value) < interval / 2 ? 0.0 : value);
    ticks.push_back({value, label});
  }
  return ticks;
}

} // namespace ChartScale
