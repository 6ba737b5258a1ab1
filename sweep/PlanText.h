#pragma once

#include "sweep/Plan.h"

#include <cstddef>
#include <string>
#include <vector>

// The seconds one run of the combination is expected to take on one thread
// of this kind of machine: setting up and analysing its field, and its
// expected steps, each costing what a step of such a run cost when
// bench/plan/calibrate.sh measured it.
double ExpectedSeconds(const Combination& combination, std::int64_t maxSteps);

// The same with the standard deviation of the seconds over the seeds, from
// that of the measured steps.
struct RunSeconds {
  double mean = 0.0;
  double spread = 0.0;
};
RunSeconds ExpectedRunSeconds(const Combination& combination, std::int64_t maxSteps);

// What --plan prints: a line for the sweep, one line per run to be made in
// the order they start (its place in the plan, combination, replicate,
// seed, parameters and expected seconds), and the expected time of all of
// them with jobs runs at once, each starting when one ends.
std::string PlanText(const ExperimentPlan& plan, const std::vector<std::size_t>& order, int jobs,
                     std::int64_t maxSteps);
