/*
 * Turns the command line and an optional experiment file into one Options value, driven by a
 * single table of option rows. ParseOptions reads the arguments into pairs of row and text, lays
 * them over the settings of the experiment file, and lets each row convert and store its value, in
 * table order and with fallbacks for what is missing. Checks that concern several options, and the
 * size of the sweep, come last because they need the converted values. The same rows feed the help
 * text and the lookups by name and by key. Refusals made here are thrown as UsageError, except
 * that a failed window-style conversion stays an EConvertError.
 */
#include "sweep/Options.h"

#include "analysis/HelpText.h"
#include "model/FastWorld.h"
#include "model/World.h"
#include "platform/IntegerText.h"
#include "platform/SeedText.h"
#include "analysis/HelpText.h"
#include "sweep/ExperimentFile.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace {

// The one reading of a plain whole number: decimal digits with an optional
// sign, all of the text, within [low, high].
template <typename T> std::optional<T> WholeNumberText(const std::string& text, T low, T high) {
  T value = 0;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12x" would read as 12 without the
  // test against end. A number too large for T comes back as an error code, not as a wrapped
  // value.
  if (text.empty() || error != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

// Bytes as a whole number, or of kibibytes to tebibytes with K, M, G or T.
std::int64_t MemorySize(const SettingText& setting) {
  // 2^50 bytes, the 1024T of the error message.
  constexpr std::int64_t kMost = std::int64_t{1} << 50;
  std::string digits = setting.text;
  std::int64_t unit = 1;
  if (!digits.empty()) {
    const std::string units = "KMGT";
    if (const std::size_t at = units.find(digits.back()); at != std::string::npos) {
      // The letter's place in "KMGT" gives the power of 1024: G is at 2, so the shift is 10 * 3 =
      // 30 and the unit 2^30.
      unit = std::int64_t{1} << (10 * (at + 1));
      digits.pop_back();
    }
  }
  // Dividing the limit by the unit bounds the product before it is formed, so the multiplication
  // cannot overflow: with T at most 1024 is accepted. A lone "K" leaves no digits and is refused
  // here as well.
  if (const std::optional<std::int64_t> value = WholeNumberText<std::int64_t>(digits, 1, kMost / unit))
    return *value * unit;
  throw UsageError(setting.origin + ": '" + setting.text +
                   "' is not a size from 1 byte to 1024T (a whole number of bytes, or with K, M, G or T)");
}

template <typename T>
T WholeNumber(const SettingText& setting, T low = std::numeric_limits<T>::min(),
              T high = std::numeric_limits<T>::max()) {
  if (const std::optional<T> value = WholeNumberText(setting.text, low, high)) return *value;
  throw UsageError(setting.origin + ": '" + setting.text + "' is not a whole number from " +
                   std::to_string(low) + " to " + std::to_string(high));
}

// An integer text of a list item: converted as the window converts its
// fields for --agents and --threshold, as a plain whole number otherwise.
using PartReader = std::function<std::int64_t(const std::string& part)>;

PartReader WindowInteger(const std::string& origin) {
  // The origin is captured by copy because the reader outlives this call. It is put in front of
  // the converter's message so that the user sees which option or setting held the bad text.
  return [origin](const std::string& part) -> std::int64_t {
    try {
      return StrToInt(part);
    } catch (const EConvertError& error) {
      throw EConvertError(origin + ": " + error.Message());
    }
  };
}

PartReader PlainInteger(const std::string& origin) {
  return [origin](const std::string& part) -> std::int64_t {
    // Held to 32 bits although the result has 64, so the differences and products that Item and
    // Expand form from these values cannot overflow.
    if (const auto value = WholeNumberText<std::int64_t>(part, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()))
      return *value;
    throw UsageError(origin + ": '" + part + "' is not a whole number");
  };
}

// Keeps empty parts: "a,,b" gives three, a trailing separator gives an empty last one, and an
// empty text gives a single empty part. Callers rely on this to notice missing pieces.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // When no separator is left, at is npos and the length is larger than what remains, so substr
    // takes the rest of the text.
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
  std::int64_t step = 1;

  // The division drops an incomplete last step: 3:10:2 gives 7 / 2 + 1 = 4 values, 3, 5, 7 and 9.
  // Counting down, both signs cancel: 4000:1000:-1000 gives -3000 / -1000 + 1 = 4. The step must
  // not be 0 and must point from from towards to, which Items checks first.
  std::int64_t Count() const { return (to - from) / step + 1; }
};

// Parses a list into items without producing their values; Expand does that later. The reader
// passed in decides how integers are written, and is used for range bounds and steps as well as
// single values.
std::vector<Item> Items(const SettingText& setting, const PartReader& read) {
  const std::string& text = setting.text;
  const std::vector<std::string> texts = Split(text, ',');
  std::vector<Item> items;
  std::int64_t total = 0;
  for (const std::string& itemText : texts) {
    // Only a list of several items is refused here. A wholly empty text goes on to the reader,
    // which decides about it.
    if (texts.size() > 1 && itemText.empty())
      throw UsageError(setting.origin + ": an empty item in '" + text + "'");
    // "2,000" is two thousand to a reader and the values 2 and 0 to a list:
    // three digits with a leading zero after a comma are no value anyone
    // types on purpose.
    if (!items.empty() && itemText.size() == 3 && itemText[0] == '0' &&
        itemText.find_first_not_of("0123456789") == std::string::npos)
      throw UsageError(setting.origin + ": '" + itemText + "' after a comma in '" + text +
                       "' looks like a group of thousands; a comma separates values, so write the number "
                       "without commas");
    Item item;
    item.text = itemText;
    const std::vector<std::string> parts = Split(itemText, ':');
    if (parts.size() == 1) {
      // With the default step of 1 this makes a range of one value, so Count and Expand need no
      // special case.
      item.from = item.to = read(itemText);
    } else {
      item.range = true;
      if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
        throw UsageError(setting.origin + ": '" + itemText + "' is not a range FROM:TO:STEP");
      item.from = read(parts[0]);
      item.to = read(parts[1]);
      item.step = read(parts[2]);
      // Must come before Count is called, which divides by the step. The next test lets equal
      // bounds pass with a step of either sign, as such a range holds just its one value.
      if (item.step == 0) throw UsageError(setting.origin + ": '" + itemText + "': the step must not be 0");
      if (item.to != item.from && (item.to > item.from) != (item.step > 0))
        throw UsageError(setting.origin + ": '" + itemText + "': a step of " + std::to_string(item.step) +
                         " never reaches " + std::to_string(item.to) + " from " + std::to_string(item.from));
    }
    // Added up by arithmetic before any value is produced, so a huge range is refused without
    // spending time or memory on expanding it.
    total += item.Count();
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
  // One set for the whole list, so overlaps between items are found too: in "3:7:2,5" the range
  // already gave 5, and the second 5 is refused.
  std::set<std::int64_t> seen;
  for (const Item& item : items)
    for (std::int64_t k = 0; k < item.Count(); ++k) {
      const std::int64_t value = item.from + k * item.step;
      if (!seen.insert(value).second)
        throw UsageError(setting.origin + ": the value " + std::to_string(value) + " comes twice in '" +
                         setting.text + "'");
      take(value, item);
    }
}

// Ties the limits of the parser to those of the fast step: raising one without the other stops the
// build instead of letting a list through that the world cannot hold.
static_assert(Options::MaxAgents == FastWorld::kMostAgents && Options::MaxCells <= FastWorld::kMostSide);

// Each item keeps both the text handed to the world and the count it stands for; the count is what
// the provenance states.
std::vector<PopulationItem> Populations(const SettingText& setting) {
  std::vector<PopulationItem> populations;
  const std::vector<Item> items = Items(setting, WindowInteger(setting.origin));
  // The world places no agent for a count below zero: such a count is 0
  // agents everywhere (the table, the plan, the provenance), and two values
  // of the same meaning are the same combination twice.
  std::map<std::int32_t, std::string> meaning;
  Expand(setting, items, [&](std::int64_t value, const Item& item) {
    // A value typed as such reaches the world as typed, as the window's field
    // would; a range's values as their decimal texts.
    std::string text = item.range ? IntToStr(value) : item.text;
    // Every 32-bit count is one the fast step holds.
    const std::int32_t count = std::max(0, World::PopulationSize(text, Options::MaxAgents));
    // Expand has already refused equal numbers; this finds different numbers that place the same
    // count, such as two that both end up as 0. emplace leaves the first entry in place, so the
    // message can quote both texts.
    if (const auto [at, added] = meaning.emplace(count, text); !added)
      throw UsageError(setting.origin + ": '" + text + "' places " + std::to_string(count) + " agents, as '" +
                       at->second + "' does: the same combination twice in '" + setting.text + "'");
    populations.push_back({text, count});
  });
  return populations;
}

// Sets no bounds of its own: what is refused is unreadable text, a malformed range, a value that
// comes twice or a list that is too long.
std::vector<std::int32_t> Thresholds(const SettingText& setting) {
  std::vector<std::int32_t> thresholds;
  const std::vector<Item> items = Items(setting, WindowInteger(setting.origin));
  Expand(setting, items,
         [&](std::int64_t value, const Item&) { thresholds.push_back(static_cast<std::int32_t>(value)); });
  return thresholds;
}

// Serves both --cells and --panel: the flag says whether a value counts cells per side or pixels
// of the panel. Either way the field is square and gets its grid and its canvas size, so later
// code need not know which option was used.
std::vector<FieldSize> Fields(const SettingText& setting, bool cells) {
  const std::int64_t low = cells ? 1 : 2;
  // The largest panel still gives MaxCells cells per side: with the 16384 of the help text that is
  // 3 * 16384 + 1 = 49153 pixels, and a third of that rounds to 16384.
  const std::int64_t high = cells ? Options::MaxCells : 3 * Options::MaxCells + 1;
  const std::vector<Item> items = Items(setting, PlainInteger(setting.origin));
  std::vector<FieldSize> fields;
  Expand(setting, items, [&](std::int64_t value, const Item& item) {
    // Tested for each value as it is expanded, so the message can name the first value of a range
    // that falls outside, not just the range.
    if (value < low || value > high)
      throw UsageError(setting.origin + ": '" + item.text + "' " +
                       (item.range ? "includes " + std::to_string(value) + ", not" : "is not") +
                       " a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    const auto n = static_cast<std::int32_t>(value);
    FieldSize field;
    if (cells) {
      field.columns = field.rows = n;
      // With the pitch of 3 that the help text describes, 135 cells give a canvas of 3 * 135 - 1 =
      // 404 pixels, the size of the default panel.
      field.canvasWidth = field.canvasHeight = World::CellPitch * n - 1;
      // Names this one value, even when it came out of a range or a longer list.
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

// An empty path cannot be let through: in Options an empty path means that the output was not
// asked for, so the option would be ignored without a word.
std::string PathOf(const SettingText& setting) {
  if (setting.text.empty()) throw UsageError(setting.origin + " needs a file name");
  return setting.text;
}

// ValueOf hands over "true" for a flag on the command line. Any other text reads as false, without
// an error.
bool IsTrue(const SettingText& setting) { return setting.text == "true"; }

// A list of values in one fixed form: runs of three or more equally spaced
// values as FROM:TO:STEP, taken greedily from the left, so a range and its
// values written out give the same text.
template <typename T, typename Value> std::string ListText(const std::vector<T>& items, Value value) {
  // Works on the converted numbers alone, so how the values were typed leaves no trace in the
  // result.
  std::vector<std::int64_t> values;
  for (const T& item : items)
    values.push_back(value(item));
  std::string text;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t end = i + 1;
    // Takes the longest evenly spaced run that starts at i. For 3, 5, 7, 9, 20 the step is 2 and
    // end stops at 4, which writes "3:9:2"; the 20 left over has no two values after it and is
    // written alone.
    if (i + 2 < values.size()) {
      const std::int64_t step = values[i + 1] - values[i];
      end = i + 2;
      while (end < values.size() && values[end] - values[end - 1] == step)
        ++end;
      // A pair is not worth a range, so only its first value is written and the second may open a
      // run of its own: 1, 2, 4, 6 becomes "1,2:6:2".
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

// The fields as the provenance states them, by the option they were given by.
std::optional<std::string> FieldsSaid(const Options& options, bool cells) {
  // The front stands for the whole list, since Fields fills it from one option only. The option
  // that was not used gets nullopt, so the provenance states either --panel or --cells, never
  // both.
  if (options.fields.empty() || options.fields.front().GivenAsCells() != cells) return std::nullopt;
  return ListText(options.fields, [](const FieldSize& field) { return field.GivenValue(); });
}

// A safety net for runs that never end, such as a threshold no
// neighbourhood can exceed; a default run of the window ends after about a
// thousand steps.
constexpr const char* kDefaultStepCap = "1000000";

// Every option has its row here, and the order counts: TakeValues applies the rows from top to
// bottom and the help lists them in this order within a section. A row needs either take or file,
// because Take falls back on file without a test. --version and --help have neither, which works
// because ReadCommandLine acts on them before a value is ever taken.
const OptionRow kOptions[] = {
    {.name = "--agents",
     .value = "LIST",
     .kind = ValueKind::List,
     .role = OptionRole::Swept,
     .fallback = "2000",
     .key = "agents",
     .section = HelpSection::Model,
     .help = "population size, read like the window's field, up to 2147483647; a run needing more memory "
             "than is free (or than --memory) is refused before any starts",
     .take = [](Options& o, const SettingText& v) { o.agents = Populations(v); },
     .said = [](const Options& o) -> std::optional<std::string> {
       // States the counts, not the texts as typed, so $1F and 31 give the same provenance.
       return ListText(o.agents, [](const PopulationItem& item) { return item.count; });
     },
     .columns = "agents"},
    {.name = "--threshold",
     .value = "LIST",
     .kind = ValueKind::List,
     .role = OptionRole::Swept,
     .fallback = "7",
     .key = "threshold",
     .section = HelpSection::Model,
     .help = "a cell aggregates when its 3x3 sum exceeds this",
     .take = [](Options& o, const SettingText& v) { o.thresholds = Thresholds(v); },
     .said = [](const Options& o) -> std::optional<std::string> {
       return ListText(o.thresholds, [](std::int32_t threshold) { return threshold; });
     },
     .columns = "threshold"},
    {.name = "--panel",
     .value = "LIST",
     .kind = ValueKind::List,
     .role = OptionRole::Swept,
     .fallback = "404",
     .key = "panel",
     .section = HelpSection::Model,
     .help = "outer size of the drawing panel in pixels (2 to 49153); the field gets PIXELS/3 cells per side, "
             "rounded, as in the window",
     .take = [](Options& o, const SettingText& v) { o.fields = Fields(v, false); },
     .group = "field",
     .said = [](const Options& o) { return FieldsSaid(o, false); },
     .columns = "columns rows panel"},
    {.name = "--cells",
     .value = "LIST",
     .kind = ValueKind::List,
     .role = OptionRole::Swept,
     .key = "cells",
     .section = HelpSection::Model,
     .help = "N x N fields instead (1 to 16384); the picture is the canvas of the panel 3N-1 pixels wide, so "
             "--cells "
             "135 paints what --panel 404 paints",
     .take = [](Options& o, const SettingText& v) { o.fields = Fields(v, true); },
     .group = "field",
     .said = [](const Options& o) { return FieldsSaid(o, true); },
     .columns = "columns rows panel"},
    {.name = "--steps",
     .value = "MAX",
     .kind = ValueKind::Number,
     .role = OptionRole::Shared,
     .fallback = kDefaultStepCap,
     .key = "steps",
     .section = HelpSection::Model,
     .help = "stop after MAX steps even if agents are still free; the default is a safety cap, a run "
             "normally stops "
             "at the first step in which no agent walks",
     .take = [](Options& o,
                const SettingText& v) { o.maxSteps = WholeNumber<std::int64_t>(v, 0, Options::MaxSteps); },
     .said = [](const Options& o) -> std::optional<std::string> { return std::to_string(o.maxSteps); },
     .columns = "max_steps"},
    {.name = "--seed",
     .value = "K",
     .kind = ValueKind::Number,
     .role = OptionRole::Seed,
     .key = "seed",
     .section = HelpSection::Replicates,
     .help = "seed of the first replicate; taken from the clock and printed when not given",
     .take =
         [](Options& o, const SettingText& v) {
           // The row has no fallback, so without a given seed this never runs and options.seed
           // stays empty. CheckTogether depends on that to tell a missing seed from a seed of 0.
           const auto seed = SeedFromText(v.text);
           if (!seed) throw UsageError(v.origin + ": " + SeedRefusal(v.text));
           o.seed = *seed;
         },
     .said = [](const Options& o) -> std::optional<std::string> {
       if (!o.seed) return std::nullopt;
       return std::to_string(*o.seed);
     },
     .columns = "seed"},
    {.name = "--runs",
     .value = "R",
     .kind = ValueKind::Number,
     .role = OptionRole::Replicates,
     .fallback = "1",
     .key = "runs",
     .section = HelpSection::Replicates,
     .help =
         "R replicates of every combination. Replicate i of every combination gets the seed K+i, so the "
         "combinations are compared on common random numbers: a difference between them comes from the "
         "parameters, not from the draws. With several replicates the summary ends with the mean, standard "
         "deviation and standard error of every measure per combination.",
     .take = [](Options& o,
                const SettingText& v) { o.runs = WholeNumber<std::int32_t>(v, 1, Options::MaxRuns); },
     .said = [](const Options& o) -> std::optional<std::string> {
       // The default is left unsaid, so typing --runs 1 gives the same provenance as leaving the
       // option out.
       if (o.runs == 1) return std::nullopt;
       return std::to_string(o.runs);
     },
     .columns = "replicate"},
    {.name = "--jobs",
     .value = "J",
     .kind = ValueKind::Number,
     .role = OptionRole::Conduct,
     .section = HelpSection::Replicates,
     .help = "run at most J at once (default: the CPUs this process may use: its CPU affinity and the "
             "cgroup's CPU "
             "quota, at most one per run); fewer when that many would not fit in memory together. The "
             "combinations "
             "expected to take longest start first: fewer agents per cell, a higher threshold.",
     .take = [](Options& o,
                const SettingText& v) { o.jobs = WholeNumber<std::int32_t>(v, 1, Options::MaxJobs); }},
    {.name = "--memory",
     .value = "SIZE",
     .kind = ValueKind::Number,
     .role = OptionRole::Conduct,
     .section = HelpSection::Replicates,
     .help = "the memory the runs side by side may take, in bytes or with K, M, G or T (binary units; "
             "default: what the system has free); a run needing more is refused before any starts",
     .take = [](Options& o, const SettingText& v) { o.memory = MemorySize(v); }},
    {.name = "--threads",
     .value = "T",
     .kind = ValueKind::Number,
     .role = OptionRole::Conduct,
     .section = HelpSection::Replicates,
     .help =
         "threads stepping one world and analysing its field, with the same results as one thread (default: "
         "on "
         "fields of at least "
         "1024x1024 cells the CPUs this process may use, shared among the runs side by side; one thread on "
         "smaller fields)",
     .take = [](Options& o,
                const SettingText& v) { o.threads = WholeNumber<std::int32_t>(v, 0, Options::MaxThreads); }},
    {.name = "--table",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::RowFile,
     .key = "table",
     .section = HelpSection::Outputs,
     .help =
         "one row per run: every parameter, the seed, every measure, whether the run hit the step cap, its "
         "status",
     .file = &Options::tablePath},
    {.name = "--table-format",
     .value = "F",
     .kind = ValueKind::Word,
     .role = OptionRole::Conduct,
     .fallback = "csv",
     .key = "table_format",
     .section = HelpSection::Outputs,
     .help = "csv (with a header row) or jsonl (one JSON object per line)",
     .take =
         [](Options& o, const SettingText& v) {
           // Compared exactly, so "CSV" in capitals is refused.
           if (v.text == "csv")
             o.tableFormat = TableFormat::Csv;
           else if (v.text == "jsonl")
             o.tableFormat = TableFormat::JsonLines;
           else
             throw UsageError(v.origin + ": '" + v.text + "' is neither csv nor jsonl");
         }},
    {.name = "--resume",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Conduct,
     .section = HelpSection::Outputs,
     .help = "continue the sweep in --table FILE: runs already there (same parameters, seed and program "
             "revision) "
             "are skipped, the rest run and their rows are appended; needs the sweep's --seed",
     .take = [](Options& o, const SettingText& v) { o.resume = IsTrue(v); }},
    {.name = "--overwrite",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Conduct,
     .section = HelpSection::Outputs,
     .help =
         "replace an existing --table or --csv file; without it or --resume, a sweep refuses to start over "
         "them",
     .take = [](Options& o, const SettingText& v) { o.overwrite = IsTrue(v); }},
    {.name = "--csv",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::RowFile,
     .key = "csv",
     .section = HelpSection::Outputs,
     .help =
         "the per-step series, one row per recorded step and run, with the run's parameters in every row, so "
         "the series of several sweeps concatenate; free_agents counts the agents that walked in that step, "
         "the "
         "value the window's chart plots",
     .file = &Options::csvPath},
    {.name = "--every",
     .value = "N",
     .kind = ValueKind::Number,
     .role = OptionRole::Shared,
     .fallback = "1",
     .key = "every",
     .section = HelpSection::Outputs,
     .help = "record every N-th step in the series, and always the last",
     .take = [](Options& o,
                const SettingText& v) { o.every = WholeNumber<std::int64_t>(v, 1, Options::MaxSteps); },
     .said = [](const Options& o) -> std::optional<std::string> {
       // Like --runs, the default of 1 is not stated, whether it was typed or not.
       if (o.every == 1) return std::nullopt;
       return std::to_string(o.every);
     },
     .seriesOnly = true},
    {.name = "--summary",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::SweepFile,
     .key = "summary",
     .section = HelpSection::Outputs,
     .help = "one row per combination: its parameters, runs, capped runs, and the mean, sd and se of every "
             "measure "
             "with the ensemble figures; JSON Lines when FILE ends in .jsonl, CSV otherwise",
     .file = &Options::summaryPath},
    {.name = "--exclude-capped",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Conduct,
     .key = "exclude_capped",
     .section = HelpSection::Outputs,
     .help = "leave the runs that hit the step cap out of the means, sd, se and ensemble figures (without it "
             "they "
             "count as they ended, and a warning says so)",
     .take = [](Options& o, const SettingText& v) { o.excludeCapped = IsTrue(v); }},
    {.name = "--png",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::RunFile,
     .key = "png",
     .section = HelpSection::Outputs,
     .help = "the field after the last step, the same pixels as the window's canvas",
     .file = &Options::pngPath},
    {.name = "--state",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::RunFile,
     .key = "state",
     .section = HelpSection::Outputs,
     .help =
         "the field after the last step for later analysis: the aggregated cells as a PBM image in FILE, the "
         "agents in FILE's name with .agents.csv in place of its extension",
     .file = &Options::statePath,
     .beside = ".agents.csv"},
    {.name = "--progress",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Conduct,
     .section = HelpSection::Outputs,
     .help = "a progress line every few seconds on standard error when it is no terminal, and a last one at "
             "the end "
             "(on a terminal a progress bar shows anyway)",
     .take = [](Options& o, const SettingText& v) { o.progress = IsTrue(v); }},
    {.name = "--timings",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Conduct,
     .section = HelpSection::Outputs,
     .help = "a line on standard error for each run and one for the sweep: the seconds of setup, steps, "
             "analysis and outputs",
     .take = [](Options& o, const SettingText& v) { o.timings = IsTrue(v); }},
    {.name = "--experiment",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::Experiment,
     .section = HelpSection::Experiment,
     .help =
         "read the settings from a TOML file (see docs/experiments.md); options given on the command line as "
         "well override the file's",
     .file = &Options::experimentPath},
    {.name = "--write-experiment",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::Command,
     .section = HelpSection::Experiment,
     .help = "write the settings of this command line (and of --experiment) to FILE and exit without running",
     .file = &Options::writeExperimentPath},
    {.name = "--plan",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Command,
     .section = HelpSection::Experiment,
     .help = "print the runs the command would make, in the order they would start, with their seeds and an "
             "estimate of their time, and exit without running",
     .take = [](Options& o, const SettingText& v) { o.planOnly = IsTrue(v); }},
    {.name = "--null-model",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Shared,
     .key = "null_model",
     .section = HelpSection::Analysis,
     .help =
         "beside each run's measures, the same for as many cells at random on the same field and in one disc",
     .take = [](Options& o, const SettingText& v) { o.nullModel = IsTrue(v); },
     .said = [](const Options& o) -> std::optional<std::string> {
       // Stated only when switched on; a given value that reads as false looks the same as no
       // option.
       if (!o.nullModel) return std::nullopt;
       return "true";
     }},
    {.name = "--analyse",
     .value = "FILE",
     .kind = ValueKind::Path,
     .role = OptionRole::Command,
     .section = HelpSection::Analysis,
     .help =
         "print the measures of a saved field: a PBM image (P1 or P4) whose set pixels are aggregated cells, "
         "the field taken as a torus of the image's size; no other option goes with it",
     .file = &Options::analysePath},
    {.name = "--version",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Command,
     .section = HelpSection::General,
     .help = "print the version and the source revision and exit"},
    {.name = "--help",
     .value = "",
     .kind = ValueKind::Flag,
     .role = OptionRole::Command,
     .section = HelpSection::General,
     .help = "show this text and exit"},
};

// One heading of the help text. An empty title prints no heading line, and a null note prints
// nothing after the options.
struct Section {
  HelpSection section;
  const char* title;
  // Text after the section's options.
  const char* note;
};

// The two Model entries must stay next to each other: UsageText compares a section only with the
// one before it, and would print the model options a second time if another section stood between
// them.
const Section kSections[] = {
    {HelpSection::Model, "Model (each takes a list of values, see Sweeps):", nullptr},
    {HelpSection::Model, "Sweeps:",
     "A LIST is comma-separated items, each a value or a range FROM:TO:STEP that includes FROM and every "
     "STEP-th value up to TO; a negative STEP counts down: --threshold 3:11:2 is 3,5,7,9,11 and --agents "
     "4000:1000:-1000,500 is 4000,3000,2000,1000,500. Items of --agents and --threshold, range bounds and "
     "steps included, are read as the window reads its fields ($1F and 0x1F are 31). Several lists make "
     "their full factorial, in this order: agents change slowest, then the threshold, then the field, then "
     "the replicate. A comma never groups thousands: --agents 2,000 is refused."},
    {HelpSection::Replicates, "Replicates and seeds:", nullptr},
    {HelpSection::Outputs, "Outputs:",
     "With several runs, --png and --state name one file per run: FILE-SEED.png for replicates of one "
     "combination, FILE-a2000-t7-c135-s42.png (agents, threshold, cells or p for panel pixels, seed) when "
     "there are several combinations. Every file is written whole or not at all; no two outputs may name "
     "the same file. An output that is a symbolic link replaces the file it leads to; standard output, "
     "standard error, a device or a pipe is written as it is."},
    {HelpSection::Experiment, "Experiment files and plans:", nullptr},
    {HelpSection::Analysis, "Analysis:", nullptr},
    {HelpSection::General, "", nullptr},
};

constexpr std::size_t kHelpWidth = 79;
// The column at which the help of each option begins, both beside its name and on the lines that
// follow.
constexpr std::size_t kHelpColumn = 21;

// Words of text filled into lines of at most kHelpWidth - 1 characters, each
// starting with indent; the first line starts after first instead.
std::string Filled(const std::string& text, const std::string& first, std::size_t indent) {
  // What is passed as first must bring its own spacing: it counts towards the width, but no blank
  // is put between it and the first word.
  std::string out = first;
  std::size_t column = first.size();
  bool lineEmpty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    // After the last word find gives npos, which min cuts down to the end of the text; at then
    // moves past the size and the loop ends.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // Two blanks in a row give an empty word. Skipping it leaves single blanks in the output.
    if (word.empty()) continue;
    // The 1 is the blank before the word. At column 70 a word of 7 letters ends at 78 and stays,
    // while one of 8 would reach 79 and moves to the next line. A word too long for any line is
    // never split, as an empty line takes whatever comes.
    if (!lineEmpty && column + 1 + word.size() >= kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out + "\n";
}

std::string OptionHelp(const OptionRow& row) {
  // Flags have an empty value text, so nothing follows their name.
  std::string head = std::string("  ") + row.name + (row.value[0] ? std::string(" ") + row.value : "");
  std::string text = row.help;
  // Help that ends in a full stop gets the default as a sentence of its own, as --runs does with
  // "Default: 1."; other help gets it in brackets, as --agents does with "(default 2000)". The
  // help must not be empty here, since its last character is read.
  if (row.fallback)
    text += text.back() == '.' ? std::string(" Default: ") + row.fallback + "."
                               : std::string(" (default ") + row.fallback + ")";
  // "  --agents LIST" has 15 characters and is padded with 6 blanks to column 21. A head of 20 or
  // more, such as that of --write-experiment, gets a line to itself so that at least two blanks
  // always part name and help.
  if (head.size() + 1 < kHelpColumn)
    return Filled(text, head + std::string(kHelpColumn - head.size(), ' '), kHelpColumn);
  return head + "\n" + Filled(text, std::string(kHelpColumn, ' '), kHelpColumn);
}

void Take(const OptionRow& row, Options& options, const SettingText& value) {
  // A row without a take function is a plain path option: its text goes unchanged into the Options
  // member that file points to, once PathOf has refused an empty one.
  if (row.take)
    row.take(options, value);
  else
    options.*row.file = PathOf(value);
}

// What the parser keeps of one option on the command line.
struct Given {
  // Points into kOptions, so two uses of one option have the same address and can be compared by
  // pointer.
  const OptionRow* row;
  SettingText value;
};

// The value of the option `name` that argument i of the command line names,
// from after its '=' or from the next argument; i moves past what is read.
std::string ValueOf(const OptionRow& row, const std::string& name, const std::vector<std::string>& arguments,
                    std::size_t& i) {
  const std::string& argument = arguments[i];
  const std::size_t equals = argument.find('=');
  // Tested before anything else, so a flag never swallows the argument after it.
  if (row.kind == ValueKind::Flag) {
    if (equals != std::string::npos) throw UsageError(name + " takes no value");
    return "true";
  }
  // Only the first '=' separates, so "--png=a=b.png" names the file "a=b.png". "--table=" yields
  // an empty text, which is left for the option's own conversion to refuse.
  if (equals != std::string::npos) return argument.substr(equals + 1);
  if (i + 1 == arguments.size()) throw UsageError(name + " needs a value");
  // Moves the caller's index onto the value, so the loop in ReadCommandLine goes on behind it. A
  // value with a single dash, such as the -5 of a list, passes the test that follows.
  std::string value = arguments[++i];
  // "--table --progress" forgot the table's name; a value that really
  // starts with two dashes can be given after '='.
  if (value.rfind("--", 0) == 0)
    throw UsageError(name + " needs a value, and '" + value + "' is an option; write " + name + "=" + value +
                     " if it is meant as the value");
  return value;
}

// The options of the command line in the order given; none once --help or
// --version is met, for then nothing after it is read.
std::optional<std::vector<Given>> ReadCommandLine(const std::vector<std::string>& arguments, Options& options) {
  std::vector<Given> line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Looked for only where an option may stand. Arguments before it have been read by then, so an
    // unknown option further left is still reported as an error.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return std::nullopt;
    }
    if (argument == "--version") {
      options.version = true;
      return std::nullopt;
    }
    // A bare "--" has the right beginning but names no option, so it is refused by its own test.
    if (argument.rfind("--", 0) != 0 || argument == "--")
      throw UsageError("unexpected argument '" + argument + "'");
    // Without an '=' the position is npos and the whole argument is the name.
    const std::string name = argument.substr(0, argument.find('='));
    const OptionRow* row = OptionNamed(name);
    if (!row) throw UsageError("unknown option '" + name + "'");
    std::string value = ValueOf(*row, name, arguments, i);
    // The name goes along as the origin that error messages quote. An option given twice is stored
    // twice; MergedValues lets the later one win.
    line.push_back({row, SettingText{std::move(value), name}});
  }
  return line;
}

// --analyse reads a picture and runs nothing, so it stands alone.
bool TakeAnalyse(const std::vector<Given>& line, Options& options) {
  // Searches the whole line, so it does not matter where --analyse stands. Repeating it is no
  // conflict, and the first one's file is then the one taken.
  for (const Given& given : line)
    if (given.row == OptionNamed("--analyse")) {
      for (const Given& other : line)
        if (other.row != given.row)
          throw UsageError(std::string("--analyse cannot be combined with ") + other.row->name);
      Take(*given.row, options, given.value);
      return true;
    }
  return false;
}

// The experiment file first, then the command line over it; an option of
// a group given on the command line replaces the whole group of the file.
std::map<const OptionRow*, SettingText> MergedValues(const std::vector<Given>& line) {
  // A second --experiment replaces the settings of the first as a whole; the two files are not
  // merged.
  ExperimentSettings merged;
  for (const Given& given : line)
    if (given.row == OptionNamed("--experiment")) merged = ReadExperimentFile(PathOf(given.value));
  // Keyed by the row's address. The keys from the file must be ones the table has, since
  // TakeValues follows every one of these pointers.
  std::map<const OptionRow*, SettingText> values;
  for (const auto& [key, value] : merged)
    values[OptionWithKey(key)] = value;
  // Needs a pass of its own before any value is stored. A file with a panel and a command line
  // with --cells then leave only --cells. Were erasing and storing done in one loop, the later of
  // --panel and --cells on one command line would wipe out the earlier, and TakeValues could not
  // report the conflict.
  for (const Given& given : line)
    if (given.row->group)
      for (const OptionRow& member : kOptions)
        if (member.group && std::string(member.group) == given.row->group) values.erase(&member);
  // In the order typed, so the last use of an option counts, and any use counts over the file.
  for (const Given& given : line)
    values[given.row] = given.value;
  return values;
}

// Every option in the table's order, given or at its fallback; a group
// takes one of its members, and no fallback once any member is given.
void TakeValues(const std::map<const OptionRow*, SettingText>& values, Options& options) {
  // Records the texts that were given, in the file or on the command line, for options that have a
  // key. Fallbacks are not recorded.
  for (const auto& [row, value] : values)
    if (row->key) options.settings[row->key] = value;

  // Collected ahead of the main loop because --panel, which has the group's fallback, stands
  // before --cells in the table: on reaching --panel the loop must already know that --cells was
  // given.
  std::set<std::string> groupsGiven;
  for (const auto& [row, value] : values)
    if (row->group) groupsGiven.insert(row->group);
  // Remembers only the latest given member of any group, so the members of one group must not be
  // mixed with those of another in the table.
  const OptionRow* previousOfGroup = nullptr;
  for (const OptionRow& row : kOptions) {
    const auto at = values.find(&row);
    if (at != values.end()) {
      // Two members are left only when both come from the same source, such as --panel and --cells
      // on one command line.
      if (row.group && previousOfGroup && std::string(previousOfGroup->group) == row.group)
        throw UsageError(values.at(previousOfGroup).origin + " and " + at->second.origin +
                         " cannot be combined");
      if (row.group) previousOfGroup = &row;
      Take(row, options, at->second);
    } else if (row.fallback && !(row.group && groupsGiven.count(row.group))) {
      // A fallback takes the same way as typed text, with the option's name as its origin, so it
      // is converted and checked by the same rules.
      Take(row, options, SettingText{row.fallback, row.name});
    }
  }
}

// Options that mean nothing without another, or contradict one.
void CheckTogether(const std::map<const OptionRow*, SettingText>& values, const Options& options) {
  // Looks at the given values, not at the finished options: --table-format always has a value
  // there through its fallback, and that must not count as a request for a table.
  const auto given = [&](const char* name) { return values.count(OptionNamed(name)) != 0; };
  // Call it only for an option known to be given, as at throws for one that is not in the map.
  const auto origin = [&](const char* name) { return values.at(OptionNamed(name)).origin; };
  if (given("--table-format") && !given("--table"))
    throw UsageError(origin("--table-format") + " needs --table");
  if (given("--every") && !given("--csv"))
    throw UsageError(origin("--every") + " needs --csv: it thins the per-step series");
  // Asks the finished options, so a table or a seed named in the experiment file serves --resume
  // as well as one on the command line.
  if (options.resume && options.tablePath.empty())
    throw UsageError("--resume needs --table: the table of the sweep it continues");
  // A seed from the clock would match no run of the table: everything would
  // run again under new seeds, beside the old rows.
  if (options.resume && !options.seed)
    throw UsageError("--resume needs --seed: the seed of the sweep it continues");
  if (options.resume && options.overwrite)
    throw UsageError("--resume and --overwrite cannot be combined: one continues the table, the other "
                     "replaces it");
}

// A sweep too large to plan, or whose seeds would wrap, is refused before
// anything runs.
void CheckSweepSize(const std::map<const OptionRow*, SettingText>& values, const Options& options) {
  // The full factorial: 4 populations, 5 thresholds and 1 field make 20 combinations, and with
  // --runs 10 that is 200 runs. Each list was limited on its own by Items, but only here is their
  // product known.
  const auto combinations =
      static_cast<std::int64_t>(options.agents.size() * options.thresholds.size() * options.fields.size());
  if (combinations * options.runs > Options::MaxPlannedRuns)
    throw UsageError("the sweep has " + std::to_string(combinations * options.runs) + " runs; at most " +
                     std::to_string(Options::MaxPlannedRuns) + " go in one call");
  // The runs use the seeds from K to K + R - 1. The limit is lowered instead of raising the seed,
  // because an unsigned sum would wrap and pass the test: with 3 runs the largest seed allowed is
  // 2^64 - 3, and the last run gets 2^64 - 1. The lookup of the origin cannot fail, since a seed
  // is set only when one was given.
  if (options.seed && *options.seed > std::numeric_limits<std::uint64_t>::max() - (options.runs - 1))
    throw UsageError(values.at(OptionNamed("--seed")).origin + ": the seeds of " + std::to_string(options.runs) +
                     " runs would pass 2^64 - 1");
}

} // namespace

// Refers to an array that lives as long as the program, so callers may keep the span and pointers
// to its rows.
std::span<const OptionRow> OptionTable() { return kOptions; }

const char* RoleName(OptionRole role) {
  // Has no default label, so a compiler can warn about a role without a case. The empty text after
  // the switch is for values outside the enumeration.
  switch (role) {
  case OptionRole::Swept:
    return "swept";
  case OptionRole::Seed:
    return "seed";
  case OptionRole::Replicates:
    return "replicates";
  case OptionRole::Shared:
    return "shared";
  case OptionRole::RowFile:
    return "row-file";
  case OptionRole::SweepFile:
    return "sweep-file";
  case OptionRole::RunFile:
    return "run-file";
  case OptionRole::Experiment:
    return "experiment";
  case OptionRole::Conduct:
    return "conduct";
  case OptionRole::Command:
    return "command";
  }
  return "";
}

const char* KindName(ValueKind kind) {
  // Built like RoleName: a new kind needs its case here, or its name comes back empty.
  switch (kind) {
  case ValueKind::Flag:
    return "flag";
  case ValueKind::Number:
    return "number";
  case ValueKind::List:
    return "list";
  case ValueKind::Path:
    return "path";
  case ValueKind::Word:
    return "word";
  }
  return "";
}

// True for the roles whose rows in the table have a said function, and so appear in the
// provenance. --jobs, --threads and --memory have the role Conduct and are left out.
bool DecidesResults(OptionRole role) {
  return role == OptionRole::Swept || role == OptionRole::Seed || role == OptionRole::Replicates ||
         role == OptionRole::Shared;
}

// Not every path is an output in this sense: --experiment and --analyse name files to read, and
// --write-experiment has the role Command, so all three give false.
bool NamesOutput(OptionRole role) {
  return role == OptionRole::RowFile || role == OptionRole::SweepFile || role == OptionRole::RunFile;
}

// Matches the full name with its dashes; abbreviations are not accepted. The pointer is the row's
// identity throughout the parser, used for comparisons and as a map key. An unknown name gives
// null, which ReadCommandLine reports.
const OptionRow* OptionNamed(const std::string& name) {
  for (const OptionRow& row : kOptions)
    if (name == row.name) return &row;
  return nullptr;
}

// Rows without a key, such as --jobs, --resume or --help, are passed over, so they cannot be found
// this way.
const OptionRow* OptionWithKey(const std::string& key) {
  for (const OptionRow& row : kOptions)
    if (row.key && key == row.key) return &row;
  return nullptr;
}

std::string UsageText() {
  std::string text = "Usage: vicsek-szalay-run [OPTION]...\n"
                     "Runs the Vicsek-Szalay aggregation model without a window and prints one\n"
                     "summary line per run on standard output.\n";
  const Section* previous = nullptr;
  for (const Section& section : kSections) {
    text += "\n";
    // The General section has an empty title: its two options follow a blank line without a
    // heading.
    if (section.title[0]) text += std::string(section.title) + "\n";
    // A section's options follow its first title only.
    if (!previous || previous->section != section.section)
      for (const OptionRow& row : kOptions)
        if (row.section == section.section) text += OptionHelp(row);
    if (section.note) text += Filled(section.note, "  ", 2);
    previous = &section;
  }
  text += R"(
The summary line gives seed, agents, threshold, grid, steps, free (agents
still free), aggregated (cells), the measures below, and last steps_per_s
(steps over the time of setup and stepping), the only value that varies
between two runs of the same seed. Files hold no times: the same seed and
options give the same bytes. A progress bar appears on standard error when
it is a terminal.

Measures:
)";
  // Stands between the two literals so that the list of measures comes right under the heading
  // that ends the first.
  text += AnalysisHelpText();
  text += R"(
Exit status: 0 on success, 1 when an output could not be written, 2 on bad
usage or bad input, 130 or 143 when stopped by SIGINT or SIGTERM.
)";
  return text;
}

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  const std::optional<std::vector<Given>> line = ReadCommandLine(arguments, options);
  // After --help or --version the options hold only that flag beside their initial values: no
  // experiment file is read, no fallback taken and nothing checked.
  if (!line) return options;
  // --analyse returns early in the same way, with its path as the only value set.
  if (TakeAnalyse(*line, options)) return options;
  const std::map<const OptionRow*, SettingText> values = MergedValues(*line);
  // Has to come before the checks, which read the converted lists, the seed and the paths from
  // options.
  TakeValues(values, options);
  CheckTogether(values, options);
  CheckSweepSize(values, options);
  return options;
}
