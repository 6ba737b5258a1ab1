#include "runner/Plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <utility>

namespace {

// A list of values in one fixed form: runs of three or more equally spaced
// values as FROM:TO:STEP, taken greedily from the left, so a range and its
// values written out give the same text.
std::string ListText(const std::vector<std::int64_t>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t end = i + 1;
    if (i + 2 < values.size()) {
      const std::int64_t step = values[i + 1] - values[i];
      end = i + 2;
      while (end < values.size() && values[end] - values[end - 1] == step)
        ++end;
      if (end - i < 3) end = i + 1;
    }
    if (!text.empty()) text += ',';
    text += std::to_string(values[i]);
    if (end - i >= 3)
      text += ":" + std::to_string(values[end - 1]) + ":" + std::to_string(values[i + 1] - values[i]);
    i = end;
  }
  return text;
}

bool IsCells(const FieldSize& field) { return field.option.rfind("--cells", 0) == 0; }

// The number the field was given by: cells per side or panel pixels.
std::int64_t FieldValue(const FieldSize& field) { return IsCells(field) ? field.columns : field.canvasWidth; }

// Where the extension of the file name starts, or the path's end: a dot
// that begins the name (".hidden") starts none.
std::size_t ExtensionAt(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  return dot != std::string::npos && dot > nameAt ? dot : path.size();
}

std::string WithSuffix(const std::string& path, const std::string& suffix) {
  const std::size_t dot = ExtensionAt(path);
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// The name a file is known by once its directory is resolved: the
// directory's real path and the last component as given.
std::string ResolvedName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char* real = realpath(directory.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  std::free(real);
  if (resolved.back() != '/') resolved += '/';
  return resolved + name;
}

} // namespace

std::string DescribeOptions(const Options& options, std::uint64_t firstSeed) {
  std::vector<std::int64_t> agents;
  for (const PopulationItem& item : options.agents)
    agents.push_back(item.count);
  const std::vector<std::int64_t> thresholds(options.thresholds.begin(), options.thresholds.end());
  std::vector<std::int64_t> fields;
  for (const FieldSize& field : options.fields)
    fields.push_back(FieldValue(field));
  std::string text = "--agents " + ListText(agents) + " --threshold " + ListText(thresholds) +
                     (IsCells(options.fields.front()) ? " --cells " : " --panel ") + ListText(fields) +
                     " --seed " + std::to_string(firstSeed) + " --steps " + std::to_string(options.maxSteps);
  if (options.runs > 1) text += " --runs " + std::to_string(options.runs);
  if (options.every > 1) text += " --every " + std::to_string(options.every);
  return text;
}

double ExpectedWork(const Combination& combination, std::int64_t maxSteps) {
  // Every free agent walks in every step, so a run costs about its agents
  // times its steps. The window's default run (2000 agents on 135 x 135
  // cells, threshold 7) takes about 1100 steps; the steps grow about as the
  // fourth power of the thinning of the agents (a quarter of the density
  // takes several hundred times the steps) and double with each unit of
  // threshold; the cap bounds them. Worked out in logarithms: only the order
  // matters.
  const double agents = combination.agents.count;
  if (agents <= 0.0) return 0.0;
  const double cells = static_cast<double>(combination.field.columns) * combination.field.rows;
  const double defaultDensity = 2000.0 / (135.0 * 135.0);
  const double logSteps = std::log(1100.0) + (combination.threshold - 7) * std::log(2.0) +
                          4.0 * std::log(defaultDensity * cells / agents);
  return std::log(agents) + std::clamp(logSteps, 0.0, std::log(static_cast<double>(maxSteps) + 1.0));
}

ExperimentPlan MakePlan(const Options& options, std::uint64_t firstSeed) {
  ExperimentPlan plan;
  plan.firstSeed = firstSeed;
  plan.replicates = options.runs;
  plan.provenance = DescribeOptions(options, firstSeed);
  for (const PopulationItem& agents : options.agents)
    for (const std::int32_t threshold : options.thresholds)
      for (const FieldSize& field : options.fields)
        plan.combinations.push_back(
            {static_cast<std::int32_t>(plan.combinations.size()), agents, threshold, field});

  plan.runs.reserve(plan.combinations.size() * static_cast<std::size_t>(options.runs));
  for (const Combination& combination : plan.combinations)
    for (std::int32_t replicate = 0; replicate < options.runs; ++replicate) {
      RunPlan run;
      run.columns = combination.field.columns;
      run.rows = combination.field.rows;
      run.canvasWidth = combination.field.canvasWidth;
      run.canvasHeight = combination.field.canvasHeight;
      run.fieldOption = combination.field.option;
      run.agentsText = combination.agents.text;
      run.agents = combination.agents.count;
      run.threshold = combination.threshold;
      run.maxSteps = options.maxSteps;
      run.every = options.every;
      run.seed = firstSeed + static_cast<std::uint64_t>(replicate);
      run.replicate = replicate;
      run.combination = combination.index;
      run.run = static_cast<std::int32_t>(plan.runs.size()) + 1;
      run.threads = options.threads;
      plan.runs.push_back(std::move(run));
    }

  std::vector<std::size_t> order(plan.combinations.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<double> work;
  for (const Combination& combination : plan.combinations)
    work.push_back(ExpectedWork(combination, options.maxSteps));
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
  plan.startOrder.reserve(plan.runs.size());
  for (const std::size_t combination : order)
    for (std::int32_t replicate = 0; replicate < options.runs; ++replicate)
      plan.startOrder.push_back(combination * static_cast<std::size_t>(options.runs) +
                                static_cast<std::size_t>(replicate));

  CheckDistinctOutputs(options, plan);
  return plan;
}

std::string RunKey(const RunPlan& run) {
  return "agents=" + std::to_string(run.agents) + " threshold=" + std::to_string(run.threshold) +
         " field=" + std::to_string(run.columns) + "x" + std::to_string(run.rows) +
         " canvas=" + std::to_string(run.canvasWidth) + "x" + std::to_string(run.canvasHeight) +
         " steps=" + std::to_string(run.maxSteps) + " seed=" + std::to_string(run.seed);
}

std::string PathForRun(const std::string& path, const ExperimentPlan& plan, const RunPlan& run) {
  if (plan.runs.size() == 1) return path;
  if (plan.combinations.size() == 1) return WithSuffix(path, "-" + std::to_string(run.seed));
  const FieldSize& field = plan.combinations[static_cast<std::size_t>(run.combination)].field;
  return WithSuffix(path, "-a" + std::to_string(run.agents) + "-t" + std::to_string(run.threshold) +
                              (IsCells(field) ? "-c" : "-p") + std::to_string(FieldValue(field)) + "-s" +
                              std::to_string(run.seed));
}

std::string AgentsPathForState(const std::string& maskPath) {
  return maskPath.substr(0, ExtensionAt(maskPath)) + ".agents.csv";
}

void CheckDistinctOutputs(const Options& options, const ExperimentPlan& plan) {
  std::map<std::string, std::string> byName;
  std::map<std::pair<dev_t, ino_t>, std::string> byFile;
  const auto add = [&](const std::string& option, const std::string& path) {
    const std::string what = option + " '" + path + "'";
    const auto [named, fresh] = byName.emplace(ResolvedName(path), what);
    if (!fresh) throw UsageError(what + " and " + named->second + " name the same file");
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
      const auto [known, added] = byFile.emplace(std::pair{status.st_dev, status.st_ino}, what);
      if (!added) throw UsageError(what + " and " + known->second + " name the same file");
    }
  };
  if (!options.tablePath.empty()) add("--table", options.tablePath);
  if (!options.csvPath.empty()) add("--csv", options.csvPath);
  for (const RunPlan& run : plan.runs) {
    if (!options.pngPath.empty()) add("--png", PathForRun(options.pngPath, plan, run));
    if (!options.statePath.empty()) {
      const std::string mask = PathForRun(options.statePath, plan, run);
      add("--state", mask);
      add("--state", AgentsPathForState(mask));
    }
  }
}
