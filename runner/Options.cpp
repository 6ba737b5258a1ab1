/*
 * Turns the arguments of the simulation runner into one checked Options value and supplies the
 * help text. ParseOptions first collects the arguments as plain texts with the name of their
 * source, then lays them over the experiment file's texts, and converts to numbers after that, so
 * both sources pass the same checks. List settings go through Items, which parses and bounds the
 * list, and Expand, which hands each value to a callback that builds the result. Checks that need
 * several settings at once, such as the size of the sweep, come last. Bad input ends in an
 * exception whose message names the option or file setting concerned.
 */
#include "runner/Options.h"

#include "model/World.h"
#include "platform/IntegerText.h"
#include "runner/Analysis.h"
#include "runner/ExperimentFile.h"

#include <charconv>
#include <functional>
#include <limits>
#include <set>

// Joins two fixed pieces around the text from AnalysisHelpText, so the measures are described
// where they are computed. Defaults and limits in the fixed pieces, such as 1 to 4096 for --cells,
// are typed by hand and not taken from the constants of Options; whoever changes a constant must
// change the text too.
std::string UsageText() {
  std::string text =
      R"(Usage: vicsek-szalay-run [OPTION]...
Runs the Vicsek-Szalay aggregation model without a window and prints one
summary line per run on standard output.

Model (each takes a list of values, see Sweeps):
  --agents LIST      population size, read like the window's field
                     (default 2000)
  --threshold LIST   a cell aggregates when its 3x3 sum exceeds this
                     (default 7)
  --panel LIST       outer size of the drawing panel in pixels; the field gets
                     PIXELS/3 cells per side, rounded, as in the window
                     (default 404)
  --cells LIST       N x N fields instead (1 to 4096); the picture is the
                     canvas of the panel 3N-1 pixels wide, so --cells 135
                     paints what --panel 404 paints
  --steps MAX        stop after MAX steps even if agents are still free
                     (default 1000000, a safety cap; a run normally stops at
                     the first step in which no agent walks)

Sweeps:
  A LIST is comma-separated items, each a value or a range FROM:TO:STEP that
  includes FROM and every STEP-th value up to TO; a negative STEP counts down:
  --threshold 3:11:2 is 3,5,7,9,11 and --agents 4000:1000:-1000,500 is
  4000,3000,2000,1000,500. Items of --agents and --threshold, range bounds
  and steps included, are read as the window reads its fields ($1F and 0x1F
  are 31). Several lists make their full factorial, in this order: agents
  change slowest, then the threshold, then the field, then the replicate.

Replicates and seeds:
  --seed K           seed of the first replicate; taken from the clock and
                     printed when not given
  --runs R           R replicates of every combination (default 1).
                     Replicate i of every combination gets the seed K+i, so
                     the combinations are compared on common random numbers:
                     a difference between them comes from the parameters, not
                     from the draws. With several replicates the summary
                     ends with the mean, standard deviation and standard
                     error of every measure per combination.
  --jobs J           run at most J at once (default: the CPUs this process
                     may use: its CPU affinity and the cgroup's CPU quota,
                     at most one per run); fewer when that many would not fit
                     in memory together. The combinations expected to take
                     longest start first: fewer agents per cell, a higher
                     threshold.
  --threads T        threads stepping one world, with the same results as one
                     thread (default: on fields of at least 1024x1024 cells
                     the CPUs this process may use, shared among the runs
                     side by side; one thread on smaller fields)

Outputs:
  --table FILE       one row per run: every parameter, the seed, every measure,
                     whether the run hit the step cap, its status
  --table-format F   csv (default, with a header row) or jsonl (one JSON
                     object per line)
  --resume           continue the sweep in --table FILE: runs already there
                     (same parameters, seed and program revision) are skipped,
                     the rest run and their rows are appended; needs the
                     sweep's --seed
  --overwrite        replace an existing --table or --csv FILE; without it or
                     --resume an existing one is refused
  --csv FILE         the per-step series, one row per recorded step and run,
                     with the run's parameters in every row, so the series of
                     several sweeps concatenate; free_agents counts the
                     agents that walked in that step, the value the window's
                     chart plots
  --every N          record every N-th step in the series, and always the last
                     (default 1)
  --png FILE         the field after the last step, the same pixels as the
                     window's canvas
  --state FILE       the field after the last step for later analysis: the
                     aggregated cells as a PBM image in FILE, the agents in
                     FILE's name with .agents.csv in place of its extension
  --progress         a progress line every few seconds on standard error when
                     it is no terminal (on a terminal a progress bar shows
                     anyway)
  With several runs, --png and --state name one file per run: FILE-SEED.png
  for replicates of one combination, FILE-a2000-t7-c135-s42.png (agents,
  threshold, cells or p for panel pixels, seed) when there are several
  combinations. Every file is written whole or not at all; no two outputs may
  name the same file.

Experiment files:
  --experiment FILE  read the settings from a TOML file (see
                     docs/experiments.md); options given on the command line
                     as well override the file's
  --write-experiment FILE
                     write the settings of this command line (and of
                     --experiment) to FILE and exit without running

Analysis:
  --analyse FILE     print the measures of a saved field: a PBM image (P1 or
                     P4) whose set pixels are aggregated cells, the field
                     taken as a torus of the image's size; no other option
                     goes with it

  --version          print the version and the source revision and exit
  --help             show this text and exit

The summary line gives seed, agents, threshold, grid, steps, free (agents
still free), aggregated (cells), the measures below, and last steps_per_s
(steps over the time of setup and stepping), the only value that varies
between two runs of the same seed. Files hold no times: the same seed and
options give the same bytes. A progress bar appears on standard error when
it is a terminal.

Measures:
)";
  text += AnalysisHelpText();
  // The literal starts with a line break, which sets the exit status apart from the text of the
  // measures before it.
  text += R"(
Exit status: 0 on success, 1 when an output could not be written, 2 on bad
usage or bad input, 130 or 143 when stopped by SIGINT or SIGTERM.
)";
  return text;
}

namespace {

// Accepts the text only if the number fills it completely and lies within low and high, both
// included. from_chars skips no blanks and takes no plus sign, and it stops at the first character
// that does not fit: "1e6" reads as 1 with the end not reached and is refused. A number too large
// for 64 bits comes back as an error and gets the same message.
std::int64_t WholeNumber(const std::string& origin, const std::string& text, std::int64_t low,
                         std::int64_t high) {
  std::int64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || value < low || value > high)
    throw UsageError(origin + ": '" + text + "' is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  return value;
}

// Separate from WholeNumber because a seed may use all 64 bits, beyond what a signed integer
// holds. Reading into an unsigned type also makes from_chars refuse a minus sign, so "-1" is an
// error and does not wrap to the largest seed.
std::uint64_t Seed(const SettingText& setting) {
  std::uint64_t value = 0;
  const std::string& text = setting.text;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end)
    throw UsageError(setting.origin + ": '" + text + "' is not a whole number from 0 to " +
                     std::to_string(std::numeric_limits<std::uint64_t>::max()));
  return value;
}

// An integer text of a list item: converted as the window converts its
// fields for --agents and --threshold, as a plain whole number otherwise.
using PartReader = std::function<std::int64_t(const std::string& part)>;

PartReader WindowInteger(const std::string& origin) {
  // The origin is captured by copy, so the reader stays valid after the string passed in is gone.
  return [origin](const std::string& part) -> std::int64_t {
    try {
      return StrToInt(part);
    } catch (const EConvertError& error) {
      // Thrown again as the same type with the origin in front, so a handler for EConvertError
      // still matches and the user sees which setting held the bad text.
      throw EConvertError(origin + ": " + error.Message());
    }
  };
}

PartReader PlainInteger(const std::string& origin) {
  return [origin](const std::string& part) -> std::int64_t {
    std::int64_t value = 0;
    const char* const end = part.data() + part.size();
    const auto [at, error] = std::from_chars(part.data(), end, value);
    // Values are held to 32 bits although they are returned as 64. The subtraction in Item::Count
    // and the cast to a 32-bit size in Fields rely on this room.
    if (part.empty() || error != std::errc() || at != end ||
        value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      throw UsageError(origin + ": '" + part + "' is not a whole number");
    return value;
  };
}

// Keeps empty parts, so callers can report them: "a,,b" gives three parts and "a," gives two, the
// last one empty. An empty text gives one empty part, so the result has at least one element.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // When no separator is left, at is npos and the length becomes larger than the rest of the
    // text; substr then cuts it at the end, which yields the last part.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// One item of a list: a single value (step 1, from == to) or a range. text
// is the item as typed, for a single value the text the world converts.
struct Item {
  std::string text;
  bool range = false;
  std::int64_t from = 0;
  std::int64_t to = 0;
  // Must not be 0, since Count divides by it. The default of 1 makes a single value count as 0 / 1
  // + 1 = 1.
  std::int64_t step = 1;

  // The division drops the remainder, so a range may stop short of to: 1:10:4 gives 9 / 4 + 1 = 3
  // values, 1, 5 and 9. Counting down works because both signs cancel: 4000:1000:-1000 gives -3000
  // / -1000 + 1 = 4.
  std::int64_t Count() const { return (to - from) / step + 1; }
};

// Parses and checks the list without producing its values; Expand does that afterwards. The reader
// decides how a number is written, so the same list syntax serves the window's notation and plain
// numbers. An error in a late item is therefore found before the first value is used.
std::vector<Item> Items(const SettingText& setting, const PartReader& read) {
  const std::string& text = setting.text;
  const std::vector<std::string> texts = Split(text, ',');
  std::vector<Item> items;
  std::int64_t total = 0;
  for (const std::string& itemText : texts) {
    // A list that is wholly empty passes here as one empty item and is left to the reader, which
    // judges it as it would any other single value.
    if (texts.size() > 1 && itemText.empty())
      throw UsageError(setting.origin + ": an empty item in '" + text + "'");
    Item item;
    item.text = itemText;
    const std::vector<std::string> parts = Split(itemText, ':');
    if (parts.size() == 1) {
      item.from = item.to = read(itemText);
    } else {
      item.range = true;
      // Exactly three filled parts are needed: "3:11" lacks the step, and "3::2" would hand an
      // empty text to the reader.
      if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
        throw UsageError(setting.origin + ": '" + itemText + "' is not a range FROM:TO:STEP");
      item.from = read(parts[0]);
      item.to = read(parts[1]);
      item.step = read(parts[2]);
      // This has to come before Count is called below, which would divide by zero.
      if (item.step == 0) throw UsageError(setting.origin + ": '" + itemText + "': the step must not be 0");
      // A step pointing away from the end would give a count that is zero or negative: 3:11:-2
      // comes to 8 / -2 + 1 = -3 and would lower the total. When both ends are equal the direction
      // does not matter and the range holds one value.
      if (item.to != item.from && (item.to > item.from) != (item.step > 0))
        throw UsageError(setting.origin + ": '" + itemText + "': a step of " + std::to_string(item.step) +
                         " never reaches " + std::to_string(item.to) + " from " + std::to_string(item.from));
    }
    total += item.Count();
    // Checked after each item and before any value is expanded, so a range such as 1:2000000000:1
    // is judged by arithmetic alone and costs neither time nor memory.
    if (total > Options::MaxPlannedRuns)
      throw UsageError(setting.origin + ": '" + text + "' has more than " +
                       std::to_string(Options::MaxPlannedRuns) + " values");
    items.push_back(item);
  }
  return items;
}

// Calls take(value, item) for every value of the list in order; a value that
// comes twice would run the same combination twice and is refused.
void Expand(const SettingText& setting, const std::vector<Item>& items,
            const std::function<void(std::int64_t, const Item&)>& take) {
  // Shared by all items of the list, so an overlap between a range and a single value is found as
  // well: 3:11:2,7 is refused because the range already contains 7. Numbers are compared, not
  // texts, so 31 and $1F count as the same value.
  std::set<std::int64_t> seen;
  for (const Item& item : items)
    for (std::int64_t k = 0; k < item.Count(); ++k) {
      // Each value is computed from the start of the range; in 4000:1000:-1000, k = 2 gives 4000 -
      // 2000 = 2000.
      const std::int64_t value = item.from + k * item.step;
      if (!seen.insert(value).second)
        throw UsageError(setting.origin + ": the value " + std::to_string(value) + " comes twice in '" +
                         setting.text + "'");
      take(value, item);
    }
}

// The numbers read by Items serve to expand ranges and to find duplicates. The population itself
// comes from World::PopulationSize, applied to the text that is stored beside it.
std::vector<PopulationItem> Populations(const SettingText& setting) {
  std::vector<PopulationItem> populations;
  const std::vector<Item> items = Items(setting, WindowInteger(setting.origin));
  Expand(setting, items, [&](std::int64_t value, const Item& item) {
    // A value typed as such reaches the world as typed, as the window's field
    // would; a range's values as their decimal texts.
    std::string text = item.range ? IntToStr(value) : item.text;
    populations.push_back({text, World::PopulationSize(text)});
  });
  return populations;
}

std::vector<std::int32_t> Thresholds(const SettingText& setting) {
  std::vector<std::int32_t> thresholds;
  const std::vector<Item> items = Items(setting, WindowInteger(setting.origin));
  Expand(setting, items,
         [&](std::int64_t value, const Item&) { thresholds.push_back(static_cast<std::int32_t>(value)); });
  return thresholds;
}

std::vector<FieldSize> Fields(const SettingText& setting, bool cells) {
  // The panel limits follow from a field of PIXELS/3 cells, rounded. 2 pixels give 0.67 and so 1
  // cell, while 1 pixel would give none. At the top, 3 * 4096 + 1 = 12289 pixels still round to
  // 4096 cells, and 12290 would round to 4097.
  const std::int64_t low = cells ? 1 : 2;
  const std::int64_t high = cells ? Options::MaxCells : 3 * Options::MaxCells + 1;
  const std::vector<Item> items = Items(setting, PlainInteger(setting.origin));
  std::vector<FieldSize> fields;
  // The limits are tested on each expanded value because a range can start inside them and leave
  // them: --cells 4090:4100:5 is refused at 4100, and the message names that value as well as the
  // range.
  Expand(setting, items, [&](std::int64_t value, const Item& item) {
    if (value < low || value > high)
      throw UsageError(setting.origin + ": '" + item.text + "' " +
                       (item.range ? "includes " + std::to_string(value) + ", not" : "is not") +
                       " a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    const auto n = static_cast<std::int32_t>(value);
    FieldSize field;
    if (cells) {
      field.columns = field.rows = n;
      // The canvas has one pixel less than the cells times their pitch: 135 cells at a pitch of 3
      // give 3 * 135 - 1 = 404 pixels.
      field.canvasWidth = field.canvasHeight = World::CellPitch * n - 1;
      // Holds the option for this one value, so a field that came from a range or from an
      // experiment file can still be named by itself.
      field.option = "--cells " + std::to_string(n);
    } else {
      field.columns = field.rows = World::GridSizeForPixels(n);
      field.canvasWidth = field.canvasHeight = n;
      field.option = "--panel " + std::to_string(n);
    }
    fields.push_back(field);
  });
  return fields;
}

// The options besides the experiment's settings, and which were given.
struct CommandLine {
  ExperimentSettings settings;
  // Option names in the order given, without their values; --analyse uses them to name what it
  // cannot be combined with.
  std::vector<std::string> given;
  // Kept as text and converted after the loop, so that an empty optional still means the option
  // was not given and the default in Options stays.
  std::optional<std::string> jobs;
  std::optional<std::string> threads;
  bool resume = false;
  bool overwrite = false;
  bool progress = false;
  std::string experiment;
  std::string writeExperiment;
  std::string analyse;
};

// The command line's settings override the file's; a field given on the
// command line replaces the file's, whether as cells or as panel.
ExperimentSettings Merged(ExperimentSettings base, const ExperimentSettings& over) {
  // Cells and panel are two ways to state one thing, so they are replaced as a pair. With a panel
  // of 404 in the file and --cells 135 on the command line, the empty panel is copied too and
  // clears the file's. Otherwise both would be set and ParseOptions would refuse the combination.
  // If both stand on the command line, both survive and are refused there.
  const bool field = over.cells || over.panel;
  // The table drives the parsing of options as well as this merge, so a setting that is not listed
  // in it would neither be recognised nor carried over.
  for (const SettingName& setting : SettingNames) {
    const auto member = setting.member;
    const bool isField = member == &ExperimentSettings::cells || member == &ExperimentSettings::panel;
    if (isField ? field : static_cast<bool>(over.*member)) base.*member = over.*member;
  }
  return base;
}

// An absent path is fine, an empty one is not: later code takes an empty path in Options to mean
// that the output was not asked for.
void NeedsName(const std::optional<SettingText>& path) {
  if (path && path->text.empty()) throw UsageError(path->origin + " needs a file name");
}

} // namespace

// Works in a fixed order: collect the texts, settle --analyse, merge with the experiment file,
// convert, then check the settings against each other. Options that are not given keep the
// defaults of Options. The function returns a complete result or throws.
Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  CommandLine line;
  // The options that are not settings of the experiment.
  struct Valued {
    const char* name;
    // Each row sets either text or path and leaves the other null; the loop tests text to decide
    // where the value goes. A path must not be empty, while a text is checked when it is
    // converted.
    std::optional<std::string>* text;
    std::string* path;
  };
  const Valued valued[] = {
      {"--jobs", &line.jobs, nullptr},
      {"--threads", &line.threads, nullptr},
      {"--experiment", nullptr, &line.experiment},
      {"--write-experiment", nullptr, &line.writeExperiment},
      {"--analyse", nullptr, &line.analyse},
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Returns at once, so arguments after it are not examined, but an error before it has already
    // been thrown. After an option that takes a value, "--help" is read as that value and does not
    // get here.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
    if (argument == "--version") {
      options.version = true;
      return options;
    }
    if (argument.rfind("--", 0) != 0 || argument == "--")
      throw UsageError("unexpected argument '" + argument + "'");
    // The first equals sign separates name and value, and further ones belong to the value:
    // --table=a=b.csv names the file a=b.csv. Without one, substr takes the whole argument as the
    // name.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    // Flags are handled before the tables are searched because they must not consume the next
    // argument.
    if (name == "--resume" || name == "--overwrite" || name == "--progress") {
      if (equals != std::string::npos) throw UsageError(name + " takes no value");
      (name == "--resume" ? line.resume : name == "--overwrite" ? line.overwrite : line.progress) = true;
      line.given.push_back(name);
      continue;
    }
    const SettingName* setting = nullptr;
    for (const SettingName& n : SettingNames)
      if (name == n.option) setting = &n;
    const Valued* option = nullptr;
    for (const Valued& v : valued)
      if (name == v.name) option = &v;
    if (!setting && !option) throw UsageError("unknown option '" + name + "'");
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 == arguments.size()) throw UsageError(name + " needs a value");
      // Takes the next argument whatever it looks like, so a negative number can be given as
      // --threshold -3. Advancing i keeps the loop from reading the value again as an option.
      value = arguments[++i];
    }
    line.given.push_back(name);
    if (setting) {
      // An option given twice keeps the last value; lists are not joined. The name is stored as
      // the origin, which later messages put in front.
      line.settings.*(setting->member) = SettingText{value, name};
    } else if (option->text) {
      *option->text = value;
    } else {
      if (value.empty()) throw UsageError(name + " needs a file name");
      *option->path = value;
    }
  }

  // Settled before the experiment file is opened and before any conversion, since an analysis uses
  // none of the other settings. Repeating --analyse itself is allowed, and the last file counts.
  if (!line.analyse.empty()) {
    for (const std::string& name : line.given)
      if (name != "--analyse") throw UsageError("--analyse cannot be combined with " + name);
    options.analysePath = line.analyse;
    return options;
  }

  options.experimentPath = line.experiment;
  options.writeExperimentPath = line.writeExperiment;
  options.resume = line.resume;
  options.overwrite = line.overwrite;
  options.progress = line.progress;
  if (line.jobs)
    options.jobs = static_cast<std::int32_t>(WholeNumber("--jobs", *line.jobs, 1, Options::MaxJobs));
  if (line.threads)
    options.threads =
        static_cast<std::int32_t>(WholeNumber("--threads", *line.threads, 0, Options::MaxThreads));

  const ExperimentSettings merged =
      line.experiment.empty() ? line.settings : Merged(ReadExperimentFile(line.experiment), line.settings);
  // The texts are kept beside the converted values, so Options holds both what was written and
  // what it was read as.
  options.settings = merged;
  for (const auto* path : {&merged.table, &merged.csv, &merged.png, &merged.state})
    NeedsName(*path);

  // The texts are converted the way the window converts its fields.
  if (merged.agents) options.agents = Populations(*merged.agents);
  if (merged.threshold) options.thresholds = Thresholds(*merged.threshold);
  // Tested before either is converted, because both fill options.fields and the second would
  // silently replace the first.
  if (merged.panel && merged.cells)
    throw UsageError(merged.panel->origin + " and " + merged.cells->origin + " cannot be combined");
  if (merged.cells) options.fields = Fields(*merged.cells, true);
  if (merged.panel) options.fields = Fields(*merged.panel, false);
  if (merged.seed) options.seed = Seed(*merged.seed);
  if (merged.steps)
    options.maxSteps = WholeNumber(merged.steps->origin, merged.steps->text, 0, Options::MaxSteps);
  // The lower limit of 1 also matters further down, where runs - 1 is used in unsigned arithmetic
  // and must not be negative.
  if (merged.runs)
    options.runs =
        static_cast<std::int32_t>(WholeNumber(merged.runs->origin, merged.runs->text, 1, Options::MaxRuns));
  if (merged.every)
    options.every = WholeNumber(merged.every->origin, merged.every->text, 1, Options::MaxSteps);
  if (merged.table) options.tablePath = merged.table->text;
  if (merged.csv) options.csvPath = merged.csv->text;
  if (merged.png) options.pngPath = merged.png->text;
  if (merged.state) options.statePath = merged.state->text;
  if (merged.tableFormat) {
    const std::string& format = merged.tableFormat->text;
    if (format == "csv")
      options.tableFormat = TableFormat::Csv;
    else if (format == "jsonl")
      options.tableFormat = TableFormat::JsonLines;
    else
      throw UsageError(merged.tableFormat->origin + ": '" + format + "' is neither csv nor jsonl");
    // The merged settings are tested, so a format on the command line can go with a table named in
    // the experiment file.
    if (!merged.table) throw UsageError(merged.tableFormat->origin + " needs --table");
  }
  if (merged.every && !merged.csv)
    throw UsageError(merged.every->origin + " needs --csv: it thins the per-step series");
  if (options.resume && options.overwrite)
    throw UsageError("--resume and --overwrite cannot be combined: one continues the outputs, the other "
                     "replaces them");
  if (options.resume && options.tablePath.empty())
    throw UsageError("--resume needs --table: the table of the sweep it continues");
  // A seed from the clock would match no run of the table: everything would
  // run again under new seeds, beside the old rows.
  if (options.resume && !options.seed)
    throw UsageError("--resume needs --seed: the seed of the sweep it continues");

  // Items limits each list on its own; here the limit applies to their product with the
  // replicates. Three populations, five thresholds and one field make 15 combinations, and with 10
  // replicates 150 runs.
  const auto combinations =
      static_cast<std::int64_t>(options.agents.size() * options.thresholds.size() * options.fields.size());
  if (combinations * options.runs > Options::MaxPlannedRuns)
    throw UsageError("the sweep has " + std::to_string(combinations * options.runs) + " runs; at most " +
                     std::to_string(Options::MaxPlannedRuns) + " go in one call");
  // Replicates use the seeds K to K + runs - 1. The test subtracts from the maximum because the
  // sum itself could wrap around to a small number and pass. With 3 runs the largest seed allowed
  // is the maximum minus 2, whose last replicate then gets the maximum.
  if (options.seed && *options.seed > std::numeric_limits<std::uint64_t>::max() - (options.runs - 1))
    throw UsageError(merged.seed->origin + ": the seeds of " + std::to_string(options.runs) +
                     " runs would pass 2^64 - 1");
  return options;
}
