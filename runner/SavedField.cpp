/*
 * Turns a saved mask into printable measures. A path that is a directory, will not open or does
 * not decode returns early with status 2 and an error text, so only a decoded field reaches the
 * analysis.
 */
#include "runner/SavedField.h"

#include "analysis/Analysis.h"
#include "sweep/PbmFile.h"
#include "sweep/Summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

SavedFieldAnalysis AnalyseSavedField(const std::string& path) {
  SavedFieldAnalysis analysed;
  // A directory opens as a stream but cannot be read as one.
  struct stat status {};
  // A failed stat is no error here: a missing path falls through to the open below, which reports
  // it. EISDIR is named outright because a stat that succeeds leaves no errno to report.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    analysed.status = 2;
    analysed.error = "cannot read '" + path + "': " + std::strerror(EISDIR);
    return analysed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    analysed.status = 2;
    analysed.error = "cannot read '" + path + "': " + std::strerror(errno);
    return analysed;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    analysed.status = 2;
    analysed.error = "cannot read '" + path + "'";
    return analysed;
  }
  FieldMask field;
  try {
    field = DecodePbm(bytes);
  } catch (const PbmError& error) {
    analysed.status = 2;
    analysed.error = "'" + path + "': " + error.what();
    return analysed;
  }
  const FieldAnalysis analysis = AnalyseField(field);
  // Only cells equal to 1 count as aggregated: a 3x2 mask with two of them starts "grid=3x2
  // aggregated=2".
  std::string text = "grid=" + std::to_string(field.columns) + "x" + std::to_string(field.rows) +
                     " aggregated=" + std::to_string(std::count(field.cells.begin(), field.cells.end(), 1));
  std::string reasons;
  for (const Measure& m : analysis.measures) {
    text += " " + m.name + "=" + FixedText(m.value, m.decimals);
    if (!m.reason.empty()) reasons += m.name + ": " + m.reason + "\n";
  }
  analysed.text = text + "\n" + reasons;
  return analysed;
}
