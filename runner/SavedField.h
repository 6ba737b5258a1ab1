#pragma once

#include <string>

// --analyse FILE: the measures of a field saved as a PBM mask (the format
// --state writes, or an aggregate from elsewhere), the field taken as a
// torus of the image's size.
struct SavedFieldAnalysis {
  // 0, or 2 for a file that cannot be read or is no PBM image.
  int status = 0;
  // For standard output: one line of grid, aggregated and every measure as
  // name=value, then "name: reason" for each measure that has no value.
  std::string text;
  // For standard error, without the program's name.
  std::string error;
};

SavedFieldAnalysis AnalyseSavedField(const std::string& path);
