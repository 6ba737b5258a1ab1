#pragma once

#include "sweep/Options.h"

#include <cstdint>
#include <string>
#include <vector>

// One combination of the swept parameters.
struct Combination {
  // 0-based, in the plan's order (see MakePlan).
  std::int32_t index = 0;
  PopulationItem agents;
  std::int32_t threshold = 7;
  FieldSize field;
  bool operator==(const Combination&) const = default;
};

// How the mean lines name a combination: "agents=2000 threshold=7 grid=135x135".
std::string CombinationLabel(const Combination& combination);

// What one run needs; every run gets a world and a random source of its own.
struct RunPlan {
  std::int32_t columns = 135;
  std::int32_t rows = 135;
  std::int32_t canvasWidth = 404;
  std::int32_t canvasHeight = 404;
  // How the field was given ("--cells 135", "--panel 404"), for provenance.
  std::string fieldOption = "--panel 404";
  // The text the world converts, as the window converts its field.
  std::string agentsText = "2000";
  std::int32_t agents = 2000;
  std::int32_t threshold = 7;
  // The run stops after this many steps even if agents are still free.
  std::int64_t maxSteps = 0;
  // The per-step series keeps every N-th step, and always the last.
  std::int64_t every = 1;
  std::uint64_t seed = 0;
  // 0-based: the seed is the first seed plus the replicate.
  std::int32_t replicate = 0;
  // 0-based index into ExperimentPlan::combinations.
  std::int32_t combination = 0;
  // 1-based position in the plan, for the rows of the outputs.
  std::int32_t run = 1;
  // Threads stepping this run's world; 0: the runner's default.
  std::int32_t threads = 0;
  // The analysis' null model beside the run's measures.
  bool nullModel = false;
  bool operator==(const RunPlan&) const = default;
};

// The plan is computed, run by run, from the swept values: a sweep of a
// million runs keeps no object for a run before it starts.
struct ExperimentPlan {
  std::uint64_t firstSeed = 0;
  std::int32_t replicates = 1;
  // The swept values, each in the order given.
  std::vector<PopulationItem> agents;
  std::vector<std::int32_t> thresholds;
  std::vector<FieldSize> fields;
  // What every run shares.
  std::int64_t maxSteps = 0;
  std::int64_t every = 1;
  std::int32_t threads = 0;
  bool nullModel = false;
  // The combinations in the order the runs of one replicate start: the ones
  // expected to take longest first (see ExpectedWork).
  std::vector<std::size_t> combinationOrder;
  // The options that decide the outcome, in one fixed form (DescribeOptions).
  std::string provenance;

  std::size_t Combinations() const { return agents.size() * thresholds.size() * fields.size(); }
  // Agents change slowest, then the threshold, then the field.
  Combination CombinationAt(std::size_t index) const;
  std::size_t Runs() const { return Combinations() * static_cast<std::size_t>(replicates); }
  // Replicate after replicate, every combination in each (so a sweep with
  // more replicates keeps the runs of one with fewer, by number): index i
  // is run i + 1.
  RunPlan RunAt(std::size_t index) const;
  // The combination of the run at a plan index, 0-based.
  std::size_t CombinationOf(std::size_t index) const { return index % Combinations(); }
  // The plan index of the k-th run to start: replicate after replicate, as
  // in the plan, so that a run finished early waits for no more than one
  // replicate's runs before its turn in the outputs' plan order, and the
  // time left learns every combination's length from the first runs; the
  // combinations of a replicate in combinationOrder.
  std::size_t StartAt(std::size_t k) const;
};

// The full factorial of the swept values; replicate i of every combination
// has the seed firstSeed + i. Throws UsageError when two outputs would write the same
// file (see CheckDistinctOutputs).
ExperimentPlan MakePlan(const Options& options, std::uint64_t firstSeed);

// The options that decide the outcome (DecidesResults), for the provenance
// lines: the same for every spelling of the same experiment ("$7D0" and
// "2000", a range and its values, options in any order, from a file or
// typed), and without the output paths, --jobs and --threads, which change
// nothing in the results. The swept values come first, then the seed, then
// the settings every run shares, each in the table's order.
std::string DescribeOptions(const Options& options, std::uint64_t firstSeed);

// The steps a run of the combination is expected to take, from a fit to
// measured runs: good to a factor of about 1.5 where it was fitted.
double ExpectedSteps(const Combination& combination, std::int64_t maxSteps);

// A rough figure for how long a combination runs, to start the longest
// first: only the order of the figures means anything.
double ExpectedWork(const Combination& combination, std::int64_t maxSteps);

// The file a per-run output (--png, --state) writes for one run: with one
// run in the plan the path as given; with several replicates of one
// combination the seed before the extension ("field.png" becomes
// "field-42.png"); with several combinations every parameter and the seed
// ("field-a2000-t7-c135-s42.png", p and the pixels for --panel).
std::string PathForRun(const std::string& path, const ExperimentPlan& plan, const RunPlan& run);

// Where --state writes the agents beside the mask at maskPath: its extension
// replaced by ".agents.csv" ("end-42.pbm" gives "end-42.agents.csv").
std::string AgentsPathForState(const std::string& maskPath);

// The hidden file of each run's clusters beside a table (ClustersRow),
// ".NAME.clusters" for a table NAME, which a sweep keeps only until every
// run of its plan is in the table: what a resumed sweep needs for the
// figures over all clusters. None (empty) for no table, one on a device or
// a pipe, or a name too long for it.
std::string ClustersPathForTable(const std::string& tablePath);

// The files a sweep's outputs write (the options of the output roles): the
// sweep's own (the table, the series, the summary), and each run's (its
// picture, its state and the agents beside it).
std::vector<std::string> SweepFiles(const Options& options);
std::vector<std::string> RunFiles(const Options& options, const ExperimentPlan& plan, const RunPlan& run);

// Refuses, with a UsageError, two outputs that would write the same file,
// or an output that would write over the experiment file: the same name
// after resolving its directory ("a.csv" and "./a.csv"), or two names of one
// existing file (the same device and inode). Every option of an output
// role takes part, whatever the option.
void CheckDistinctOutputs(const Options& options, const ExperimentPlan& plan);

// Refuses, with a UsageError, a sweep that would replace an existing file
// of its rows (the table, the series: a regular file) without --resume or
// --overwrite: a sweep stopped early would leave it shorter than it was.
void CheckNothingReplaced(const Options& options);
