#pragma once

#include "sweep/Options.h"
#include "sweep/Plan.h"

#include <string>

// One run of the plan, carried out wherever a scheduler puts it: the run
// itself, then its picture (--png) and final state (--state), written by the
// process that ran it; everything else travels back in the encoded outcome
// (see RunOutcome.h), which never throws out of here. A stop asked for while
// it runs gives an Interrupted outcome and leaves no file.
std::string CarryOutRun(const ExperimentPlan& plan, const Options& options, const RunPlan& run);
