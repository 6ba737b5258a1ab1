#pragma once

#include "runner/Experiment.h"

#include <string>
#include <vector>

// One line of key=value fields, steps_per_s last: it is the one field that
// differs between two runs of the same seed.
std::string SummaryLine(const RunResult& result);

// "mean ..." and "sd ..." lines over the runs (sample standard deviation;
// the dimension over the runs that have one).
std::vector<std::string> MeanAndDeviationLines(const std::vector<RunResult>& results);
