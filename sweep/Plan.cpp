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

// Where the extension of the file name starts, or the path's end: a dot
// that begins the name (".hidden") starts none.
std::size_t ExtensionAt(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  return dot != std::string::npos && dot > nameAt ? dot : path.size();
}

// The file beside path whose name has extension in place of path's.
std::string BesideFile(const std::string& path, const char* extension) {
  return path.substr(0, ExtensionAt(path)) + extension;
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
  Options described = options;
  described.seed = firstSeed;
  // The combinations first, then the seed, then what every run shares.
  const auto place = [](OptionRole role) {
    return role == OptionRole::Swept ? 0 : role == OptionRole::Seed ? 1 : 2;
  };
  std::string text;
  for (int turn = 0; turn < 3; ++turn)
    for (const OptionRow& row : OptionTable()) {
      if (!row.said || place(row.role) != turn) continue;
      const std::optional<std::string> value = row.said(described);
      if (!value) continue;
      text += (text.empty() ? "" : " ") + std::string(row.name);
      if (row.kind != ValueKind::Flag) text += " " + *value;
    }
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

Combination ExperimentPlan::CombinationAt(std::size_t index) const {
  const std::size_t perAgents = thresholds.size() * fields.size();
  return {static_cast<std::int32_t>(index), agents[index / perAgents],
          thresholds[index / fields.size() % thresholds.size()], fields[index % fields.size()]};
}

RunPlan ExperimentPlan::RunAt(std::size_t index) const {
  const std::size_t combinations = Combinations();
  const Combination combination = CombinationAt(index % combinations);
  RunPlan run;
  run.columns = combination.field.columns;
  run.rows = combination.field.rows;
  run.canvasWidth = combination.field.canvasWidth;
  run.canvasHeight = combination.field.canvasHeight;
  run.fieldOption = combination.field.option;
  run.agentsText = combination.agents.text;
  run.agents = combination.agents.count;
  run.threshold = combination.threshold;
  run.maxSteps = maxSteps;
  run.every = every;
  run.replicate = static_cast<std::int32_t>(index / combinations);
  run.seed = firstSeed + static_cast<std::uint64_t>(run.replicate);
  run.combination = combination.index;
  run.run = static_cast<std::int32_t>(index) + 1;
  run.threads = threads;
  run.nullModel = nullModel;
  return run;
}

std::size_t ExperimentPlan::StartAt(std::size_t k) const {
  const std::size_t combinations = Combinations();
  return k / combinations * combinations + combinationOrder[k % combinations];
}

ExperimentPlan MakePlan(const Options& options, std::uint64_t firstSeed) {
  ExperimentPlan plan;
  plan.firstSeed = firstSeed;
  plan.replicates = options.runs;
  plan.provenance = DescribeOptions(options, firstSeed);
  plan.agents = options.agents;
  plan.thresholds = options.thresholds;
  plan.fields = options.fields;
  plan.maxSteps = options.maxSteps;
  plan.every = options.every;
  plan.threads = options.threads;
  plan.nullModel = options.nullModel;

  const std::size_t combinations = plan.Combinations();
  std::vector<double> work(combinations);
  for (std::size_t c = 0; c < combinations; ++c)
    work[c] = ExpectedWork(plan.CombinationAt(c), options.maxSteps);
  plan.combinationOrder.resize(combinations);
  std::iota(plan.combinationOrder.begin(), plan.combinationOrder.end(), std::size_t{0});
  std::stable_sort(plan.combinationOrder.begin(), plan.combinationOrder.end(),
                   [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });

  CheckDistinctOutputs(options, plan);
  return plan;
}

std::string PathForRun(const std::string& path, const ExperimentPlan& plan, const RunPlan& run) {
  if (plan.Runs() == 1) return path;
  if (plan.Combinations() == 1) return WithSuffix(path, "-" + std::to_string(run.seed));
  const FieldSize& field = plan.fields[static_cast<std::size_t>(run.combination) % plan.fields.size()];
  return WithSuffix(path, "-a" + std::to_string(run.agents) + "-t" + std::to_string(run.threshold) +
                              (field.GivenAsCells() ? "-c" : "-p") + std::to_string(field.GivenValue()) +
                              "-s" + std::to_string(run.seed));
}

std::string AgentsPathForState(const std::string& maskPath) {
  return BesideFile(maskPath, OptionNamed("--state")->beside);
}

std::string ClustersPathForTable(const std::string& tablePath) {
  if (tablePath.empty() || WrittenInPlace(tablePath)) return {};
  // Beside the name as given, like the lock: a name too long for one more
  // file beside it keeps no clusters.
  const std::string name = "." + NameOf(tablePath) + ".clusters";
  if (name.size() > NAME_MAX) return {};
  const std::string directory = DirectoryOf(tablePath);
  return directory + (directory.back() == '/' ? "" : "/") + name;
}

std::vector<std::string> SweepFiles(const Options& options) {
  std::vector<std::string> files;
  for (const OptionRow& row : OptionTable())
    if (NamesOutput(row.role) && row.role != OptionRole::RunFile && !(options.*row.file).empty())
      files.push_back(options.*row.file);
  return files;
}

std::vector<std::string> RunFiles(const Options& options, const ExperimentPlan& plan, const RunPlan& run) {
  std::vector<std::string> files;
  for (const OptionRow& row : OptionTable()) {
    if (row.role != OptionRole::RunFile || (options.*row.file).empty()) continue;
    files.push_back(PathForRun(options.*row.file, plan, run));
    if (row.beside) files.push_back(BesideFile(files.back(), row.beside));
  }
  return files;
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
  // The experiment file is read before anything runs, but an output written
  // over it would lose the sweep it describes.
  for (const bool experiment : {true, false})
    for (const OptionRow& row : OptionTable()) {
      if (experiment ? row.role != OptionRole::Experiment : !NamesOutput(row.role)) continue;
      const std::string& path = options.*row.file;
      if (path.empty()) continue;
      if (row.role != OptionRole::RunFile) {
        outputs.push_back({row.name, 1, [path](std::size_t) { return path; }});
        continue;
      }
      const auto perRun = [&](const char* beside) {
        outputs.push_back({row.name, plan.Runs(), [&plan, path, beside](std::size_t i) {
                             const std::string name = PathForRun(path, plan, plan.RunAt(i));
                             return beside ? BesideFile(name, beside) : name;
                           }});
      };
      perRun(nullptr);
      if (row.beside) perRun(row.beside);
    }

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
  for (const OptionRow& row : OptionTable()) {
    if (row.role != OptionRole::RowFile) continue;
    const std::string& path = options.*row.file;
    // Standard output, a device or a pipe holds no earlier sweep to lose.
    struct stat status {};
    if (path.empty() || WrittenInPlace(path) || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
      continue;
    throw UsageError(std::string(row.name) + " '" + path +
                     "' exists: --resume continues the sweep it holds, --overwrite replaces it");
  }
}

std::string CombinationLabel(const Combination& c) {
  return "agents=" + std::to_string(c.agents.count) + " threshold=" + std::to_string(c.threshold) +
         " grid=" + std::to_string(c.field.columns) + "x" + std::to_string(c.field.rows);
}
