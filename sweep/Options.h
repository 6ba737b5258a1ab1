#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Bad usage: an unknown option, a missing or malformed value, options that
// do not go together. what() is the whole message for stderr.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One setting as the user gave it, with where it came from: "--agents" on
// the command line, "sweep.toml:3: agents" in an experiment file. Messages
// about the value name the origin.
struct SettingText {
  std::string text;
  std::string origin;
};

// The settings an experiment file holds, by their keys in the file, as
// texts: lists and ranges stay as they were typed, so "$1F" stays "$1F" when
// the file is written again.
using ExperimentSettings = std::map<std::string, SettingText>;

// One value of the population list: the text the world converts (the item
// as typed, or the decimal text of a value a range produced) and its value.
struct PopulationItem {
  std::string text;
  std::int32_t count = 0;
  bool operator==(const PopulationItem&) const = default;
};

// One field of the field list: its cells, the size of the window's canvas
// that shows it, and how it was given ("--cells 135", "--panel 404").
struct FieldSize {
  std::int32_t columns = 135;
  std::int32_t rows = 135;
  std::int32_t canvasWidth = 404;
  std::int32_t canvasHeight = 404;
  std::string option = "--panel 404";
  bool operator==(const FieldSize&) const = default;

  bool GivenAsCells() const { return option.rfind("--cells", 0) == 0; }
  // The number it was given by: cells per side or panel pixels.
  std::int32_t GivenValue() const { return GivenAsCells() ? columns : canvasWidth; }
};

enum class TableFormat { Csv, JsonLines };

struct Options {
  static constexpr std::int64_t MaxSteps = 1'000'000'000'000;
  // The fields and populations of the fast step; a run that would not fit in
  // the memory at hand is refused before it starts.
  static constexpr std::int32_t MaxCells = 16384;
  static constexpr std::int32_t MaxAgents = std::numeric_limits<std::int32_t>::max();
  static constexpr std::int32_t MaxRuns = 100'000;
  // All runs of a sweep together: the plan holds every run before the first
  // starts, a few hundred bytes each.
  static constexpr std::int64_t MaxPlannedRuns = 1'000'000;
  static constexpr std::int32_t MaxJobs = 1024;
  static constexpr std::int32_t MaxThreads = 1024;

  bool help = false;
  bool version = false;
  // The settings that make the experiment, after an experiment file and the
  // command line were merged: what --write-experiment writes.
  ExperimentSettings settings;
  // The swept values, in the order given; their full factorial is the plan.
  // The defaults of these come from the option table (OptionTable).
  std::vector<PopulationItem> agents;
  std::vector<std::int32_t> thresholds;
  std::vector<FieldSize> fields;
  std::optional<std::uint64_t> seed;
  std::int64_t maxSteps = 0;
  // Replicates of every combination.
  std::int32_t runs = 0;
  // 0: the CPUs this process may use, at most one per run.
  std::int32_t jobs = 0;
  // The memory the runs side by side may take, in bytes; 0: what the system
  // has free.
  std::int64_t memory = 0;
  // Threads stepping one world; 0: the runner's default.
  std::int32_t threads = 0;
  // The per-step series keeps every N-th step, and always the last.
  std::int64_t every = 0;
  std::string csvPath;
  std::string pngPath;
  std::string tablePath;
  TableFormat tableFormat = TableFormat::Csv;
  std::string statePath;
  // One row per combination: its parameters and the statistics of its
  // measures; JSON Lines when the name ends in .jsonl, CSV otherwise.
  std::string summaryPath;
  // Capped runs are left out of the means, standard deviations and errors.
  bool excludeCapped = false;
  bool resume = false;
  // Existing table and series outputs are replaced rather than refused.
  bool overwrite = false;
  bool progress = false;
  // A line on standard error for each run and for the sweep: where the time went.
  bool timings = false;
  // Print the runs the command would make and their expected time; run none.
  bool planOnly = false;
  // The analysis' null model beside every run's measures.
  bool nullModel = false;
  std::string experimentPath;
  std::string writeExperimentPath;
  std::string analysePath;
};

// How an option takes its value, which decides how it is read from the
// command line and from an experiment file.
enum class ValueKind {
  Flag,   // no value; true or false in an experiment file
  Number, // a whole number; a text or an integer in a file
  List,   // a list of values and ranges; a text or an integer in a file
  Path,   // a file name; a text in a file, never empty
  Word,   // one of a few words; a text in a file
};

// Where an option is described in --help.
enum class HelpSection { Model, Replicates, Outputs, Experiment, Analysis, General };

// What an option is to a sweep. The lists that name options by what they do
// are made from it: the provenance, the files checked against each other,
// the files --resume continues, what a resumed table must agree on, and the
// Python module's keywords.
enum class OptionRole {
  Swept,      // a model parameter as a list: its values make the combinations
  Seed,       // the first replicate's seed
  Replicates, // replicates of every combination: more extend a sweep of fewer
  Shared,     // one setting for every run that decides its results
  RowFile,    // a file of the sweep's rows, one or more per run: --resume continues it
  SweepFile,  // a file of the sweep written whole at its end
  RunFile,    // a file of each run
  Experiment, // the experiment file, read before anything runs
  Conduct,    // how the sweep is carried out or reported; nothing in the runs' results
  Command,    // what the call does instead of a sweep, or before it
};

// The role as the Python module sees it: "swept", "row-file", ...
const char* RoleName(OptionRole role);
// The kind as the Python module sees it: "flag", "number", ...
const char* KindName(ValueKind kind);

// The options that decide the runs' results, which the provenance states.
bool DecidesResults(OptionRole role);
// The options naming a file that a sweep writes.
bool NamesOutput(OptionRole role);

// Every option of the runner, declared once: --help, the experiment file's
// keys, --write-experiment, the parser and every list of options by their
// role are made from these rows. An option is added by adding its row (and
// its member in Options).
struct OptionRow {
  const char* name;  // "--agents"
  const char* value; // what --help calls the value ("LIST"); "" for a flag
  ValueKind kind;
  OptionRole role;
  // The value's text when the option is not given, converted as a given
  // one is; nullptr for none. --help shows it.
  const char* fallback = nullptr;
  // The key in an experiment file; nullptr: the command line only.
  const char* key = nullptr;
  HelpSection section;
  const char* help;
  // Takes the value into the options; nullptr for a file (see file) and for
  // --help and --version, which the parser answers itself.
  void (*take)(Options& options, const SettingText& value) = nullptr;
  // Options of one group replace each other (a field as cells or as
  // panel): nullptr for none.
  const char* group = nullptr;
  // A file's name in the options.
  std::string Options::*file = nullptr;
  // A file of each run that comes with a second one: what replaces the
  // first one's extension in the second's name (".agents.csv").
  const char* beside = nullptr;
  // An option that decides the runs' results: its value as the provenance
  // states it, one text for every spelling of it; nullopt leaves the option
  // out (a value the provenance never stated, a field given the other way).
  // "true" for a flag, which the provenance states by its name alone.
  std::optional<std::string> (*said)(const Options& options) = nullptr;
  // The columns of the table of runs whose values the option decides,
  // separated by spaces: a resumed row must agree on them with the plan's
  // run of its number.
  const char* columns = nullptr;
  // It decides the per-step series alone, not the table's rows: a table is
  // resumed whatever its sweep said of it, and a series only with the same.
  bool seriesOnly = false;
};

std::span<const OptionRow> OptionTable();

// The row of an option ("--agents") or of an experiment-file key
// ("agents"); nullptr when there is none.
const OptionRow* OptionNamed(const std::string& name);
const OptionRow* OptionWithKey(const std::string& key);

// Parses the command line after the program name; with --experiment, the
// file's settings come first and the command line overrides them. Throws
// UsageError, EConvertError (a bad --agents or --threshold item, the message
// naming the option and the item), EPopulationTooLarge, or the experiment
// file's errors (UsageError, with the file and line).
Options ParseOptions(const std::vector<std::string>& arguments);

// The text of --help; its paragraph on the measures comes from the analysis.
std::string UsageText();
