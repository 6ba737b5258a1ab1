#include "sweep/Plan.h"

#include "sweep/OutputFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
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

// The names files are known by once their directories are resolved (the
// directory's real path and the last component as given), and which of them
// are there. The per-run files of one output share a directory: it is
// resolved and listed once, which spares a sweep of a million runs millions
// of lookups of files that are not there.
class Directories {
public:
  std::string Resolved(const std::string& path) { return Find(DirectoryOf(path)).resolved + NameOf(path); }

  // Whether stat() may find the file; false only when its directory's
  // listing does not hold the name.
  bool MayExist(const std::string& path) {
    const Directory& known = Find(DirectoryOf(path));
    return !known.listed || known.names.count(NameOf(path)) != 0;
  }

private:
  struct Directory {
    std::string resolved;
    bool listed = false;
    std::unordered_set<std::string> names;
  };

  const Directory& Find(const std::string& directory) {
    auto known = directories_.find(directory);
    if (known != directories_.end()) return known->second;
    Directory entry;
    if (char* real = realpath(directory.c_str(), nullptr)) {
      entry.resolved = real;
      std::free(real);
      if (entry.resolved.back() != '/') entry.resolved += '/';
    } else {
      // A directory that is not there: the output fails on it anyway.
      entry.resolved = directory + "/";
    }
    if (DIR* listing = opendir(directory.c_str())) {
      entry.listed = true;
      while (const dirent* item = readdir(listing))
        entry.names.insert(item->d_name);
      closedir(listing);
    }
    return directories_.emplace(directory, std::move(entry)).first->second;
  }

  std::unordered_map<std::string, Directory> directories_;
};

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
  if (options.nullModel) text += " --null-model";
  return text;
}

double ExpectedSteps(const Combination& combination, std::int64_t maxSteps) {
  // The steps were fitted to runs of 250 to 8000 agents on 100 to 200 cells
  // per side at thresholds 3 to 9: with L the logarithm of the cells per
  // agent, ln(steps) = 0.3 + (1.2 + 0.19 t) L + 0.2 t, within a factor of
  // about 1.5. A sparser population takes longer, the more so the higher
  // the threshold. At a threshold below 0 every cell aggregates at once, as
  // at 0. The cap bounds the steps; without agents the first step ends it.
  const double agents = combination.agents.count;
  if (agents <= 0.0) return 1.0;
  const double cells = static_cast<double>(combination.field.columns) * combination.field.rows;
  const double threshold = std::max(combination.threshold, 0);
  const double logCellsPerAgent = std::log(cells / agents);
  const double logSteps = 0.3 + (1.2 + 0.19 * threshold) * logCellsPerAgent + 0.2 * threshold;
  return std::exp(std::clamp(logSteps, 0.0, std::log(static_cast<double>(maxSteps) + 1.0)));
}

double ExpectedWork(const Combination& combination, std::int64_t maxSteps) {
  // Every free agent walks in every step, so a run costs about its agents
  // times its steps. Only the order matters.
  const double agents = combination.agents.count;
  if (agents <= 0.0) return 0.0;
  return std::log(agents) + std::log(ExpectedSteps(combination, maxSteps));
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

  // Replicate after replicate, so that more replicates later add runs at
  // the end of the plan and every run keeps its number.
  plan.runs.reserve(plan.combinations.size() * static_cast<std::size_t>(options.runs));
  for (std::int32_t replicate = 0; replicate < options.runs; ++replicate)
    for (const Combination& combination : plan.combinations) {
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
      run.nullModel = options.nullModel;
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
      plan.startOrder.push_back(static_cast<std::size_t>(replicate) * plan.combinations.size() + combination);

  CheckDistinctOutputs(options, plan);
  return plan;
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
  // Every file an output writes: the single ones, then one per run. A big
  // sweep has millions of them, so the names are not kept: each is found
  // again from its output and run when its hash meets another's.
  struct Output {
    std::string option;
    std::size_t count;
    std::function<std::string(std::size_t)> path;
  };
  std::vector<Output> outputs;
  const auto single = [&](const char* option, const std::string& path) {
    if (!path.empty()) outputs.push_back({option, 1, [path](std::size_t) { return path; }});
  };
  // The experiment file is read before anything runs, but an output written
  // over it would lose the sweep it describes.
  single("--experiment", options.experimentPath);
  single("--table", options.tablePath);
  single("--csv", options.csvPath);
  const auto perRun = [&](const char* option, const std::string& path, bool agents) {
    if (path.empty()) return;
    outputs.push_back({option, plan.runs.size(), [&plan, path, agents](std::size_t i) {
                         const std::string name = PathForRun(path, plan, plan.runs[i]);
                         return agents ? AgentsPathForState(name) : name;
                       }});
  };
  perRun("--png", options.pngPath, false);
  perRun("--state", options.statePath, false);
  perRun("--state", options.statePath, true);

  struct Entry {
    std::size_t hash;
    std::uint32_t output;
    std::uint32_t index;
  };
  Directories directories;
  std::vector<Entry> entries;
  std::map<std::pair<dev_t, ino_t>, std::string> existing;
  const auto what = [&](const Entry& entry) {
    return outputs[entry.output].option + " '" + outputs[entry.output].path(entry.index) + "'";
  };
  for (std::uint32_t o = 0; o < outputs.size(); ++o)
    for (std::uint32_t i = 0; i < outputs[o].count; ++i) {
      const std::string path = outputs[o].path(i);
      const Entry entry{std::hash<std::string>{}(directories.Resolved(path)), o, i};
      entries.push_back(entry);
      struct stat status {};
      if (!directories.MayExist(path) || stat(path.c_str(), &status) != 0) continue;
      const auto [known, added] = existing.emplace(std::pair{status.st_dev, status.st_ino}, what(entry));
      if (!added) throw UsageError(what(entry) + " and " + known->second + " name the same file");
    }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : std::pair{a.output, a.index} < std::pair{b.output, b.index};
  });
  for (std::size_t i = 1; i < entries.size(); ++i)
    for (std::size_t j = i; j-- > 0 && entries[j].hash == entries[i].hash;)
      if (directories.Resolved(outputs[entries[i].output].path(entries[i].index)) ==
          directories.Resolved(outputs[entries[j].output].path(entries[j].index)))
        throw UsageError(what(entries[i]) + " and " + what(entries[j]) + " name the same file");
}

void CheckNothingReplaced(const Options& options) {
  if (options.resume || options.overwrite) return;
  for (const auto& [option, path] : {std::pair{"--table", &options.tablePath}, {"--csv", &options.csvPath}}) {
    // Standard output, a device or a pipe holds no earlier sweep to lose.
    struct stat status {};
    if (path->empty() || WrittenInPlace(*path) || stat(path->c_str(), &status) != 0 || !S_ISREG(status.st_mode))
      continue;
    throw UsageError(std::string(option) + " '" + *path +
                     "' exists: --resume continues the sweep it holds, --overwrite replaces it");
  }
}

std::string CombinationLabel(const Combination& c) {
  return "agents=" + std::to_string(c.agents.count) + " threshold=" + std::to_string(c.threshold) +
         " grid=" + std::to_string(c.field.columns) + "x" + std::to_string(c.field.rows);
}
