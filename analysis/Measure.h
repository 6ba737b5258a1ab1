#pragma once

#include <string>

// One figure of the analysis as every output shows it: the summary line as
// name=value, the table as a column. reason, one hyphenated phrase such as
// "no-scaling-range", says why a figure is missing (a NaN value) or why a
// figure that is there means little ("not-meaningful-above-2"); the details
// of a fit (its range, its points) carry no reason of their own and are
// missing exactly when the fit's figure is.
struct Measure {
  std::string name;
  double value = 0.0;
  // Decimals in text outputs; 0 for counts.
  int decimals = 0;
  std::string reason;
};
