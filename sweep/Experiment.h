#pragma once

#include "analysis/Analysis.h"
#include "sweep/Plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FastWorld;

// One sample of the per-step series.
struct SeriesPoint {
  std::int64_t step = 0;
  // Agents that walked in the step, the value the window's chart plots.
  std::int32_t freeAgents = 0;
  // After the step.
  std::int64_t aggregatedCells = 0;
  // The largest cluster after the step: its cells, and its radius of
  // gyration (NaN when it wraps round or there is none).
  std::int64_t largestCells = 0;
  double largestRg = 0.0;
};

struct RunResult {
  // Where the run stands in its sweep, all 1-based: its place in the plan,
  // its combination of parameters, its replicate within that combination.
  std::int64_t run = 1;
  std::int64_t combination = 1;
  std::int32_t replicate = 1;
  std::int64_t maxSteps = 0;
  std::uint64_t seed = 0;
  std::int32_t agents = 0;
  std::int32_t threshold = 0;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  // The panel's side in pixels: the pictures' size, and where the agents
  // stand in the final state.
  std::int32_t panel = 0;
  std::int64_t steps = 0;
  // Agents still free when the run stopped.
  std::int32_t freeAgents = 0;
  std::int64_t aggregatedCells = 0;
  // The step cap stopped the run before the step that finds no agent free:
  // its figures are those of an unfinished run.
  bool capped = false;
  FieldAnalysis analysis;
  // False for a run read back from a table, which keeps no clusters: the
  // figures over all clusters of a combination leave it out. Set where the
  // result is read, never carried in an outcome.
  bool clustersKnown = true;
  // Empty unless asked for; the last step is always in it when it is not.
  std::vector<SeriesPoint> series;
  // Setup and stepping, without the analysis and the outputs.
  double seconds = 0.0;
  // Where the run's time went, in seconds: the outputs are its picture and
  // state.
  struct Timings {
    double setup = 0.0;
    double steps = 0.0;
    double analysis = 0.0;
    double outputs = 0.0;
  } timings;
};

struct RunHooks {
  // Keep every Nth step in the result's series (and the last); 0 keeps none.
  std::int64_t every = 0;
  // Asked between steps; true gives up the run (RunInterrupted).
  std::function<bool()> stop{};
  // Sees the world after the last step, before the analysis: the result
  // holds everything but its analysis and its series' largest cluster,
  // which are made once the world is gone.
  std::function<void(const FastWorld&, const RunResult&)> finish{};
};

// A run given up because it was asked to stop.
struct RunInterrupted {};

// The world of a run before its first step: the population placed from the
// seed. EConvertError or EPopulationTooLarge for a bad population text.
FastWorld SetUpRun(const RunPlan& plan);

// Places the population from the seed and steps until no agent is free (the
// step that finds none is counted, as the window counts it) or maxSteps is
// reached, then analyses the aggregate. EConvertError or EPopulationTooLarge
// for a bad population text; RunInterrupted when hooks.stop said so.
RunResult RunExperiment(const RunPlan& plan, const RunHooks& hooks = {});

// The aggregated cells of a world as a mask, a byte a cell.
FieldMask AggregateMask(const FastWorld& world);
// The same cells as bits, read on the world's threads: the form the run
// hands its field to the analysis in.
FieldBits AggregateBits(const FastWorld& world);
