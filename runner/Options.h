#pragma once

#include <cstdint>
#include <optional>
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

// The settings an experiment file holds, as texts: lists and ranges stay as
// they were typed, so "$1F" stays "$1F" when the file is written again.
struct ExperimentSettings {
  std::optional<SettingText> agents;
  std::optional<SettingText> threshold;
  std::optional<SettingText> cells;
  std::optional<SettingText> panel;
  std::optional<SettingText> seed;
  std::optional<SettingText> steps;
  std::optional<SettingText> runs;
  std::optional<SettingText> every;
  std::optional<SettingText> table;
  std::optional<SettingText> tableFormat;
  std::optional<SettingText> csv;
  std::optional<SettingText> png;
  std::optional<SettingText> state;
};

// Every setting of an experiment: its option on the command line, its key in
// an experiment file, and whether it is a word or a file name rather than a
// value (a file may give a value as an integer). In the order a written
// experiment file lists them: the model, the replicates, the outputs.
struct SettingName {
  const char* option;
  const char* key;
  std::optional<SettingText> ExperimentSettings::*member;
  bool word;
};

inline constexpr SettingName SettingNames[] = {
    {"--agents", "agents", &ExperimentSettings::agents, false},
    {"--threshold", "threshold", &ExperimentSettings::threshold, false},
    {"--cells", "cells", &ExperimentSettings::cells, false},
    {"--panel", "panel", &ExperimentSettings::panel, false},
    {"--steps", "steps", &ExperimentSettings::steps, false},
    {"--seed", "seed", &ExperimentSettings::seed, false},
    {"--runs", "runs", &ExperimentSettings::runs, false},
    {"--table", "table", &ExperimentSettings::table, true},
    {"--table-format", "table_format", &ExperimentSettings::tableFormat, true},
    {"--csv", "csv", &ExperimentSettings::csv, true},
    {"--every", "every", &ExperimentSettings::every, false},
    {"--png", "png", &ExperimentSettings::png, true},
    {"--state", "state", &ExperimentSettings::state, true},
};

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
};

enum class TableFormat { Csv, JsonLines };

struct Options {
  // A safety net for runs that never end, such as a threshold no
  // neighbourhood can exceed; a default run of the window ends after about a
  // thousand steps.
  static constexpr std::int64_t DefaultStepCap = 1'000'000;
  static constexpr std::int64_t MaxSteps = 1'000'000'000'000;
  // Keeps one run's field, the literal world that places its population
  // included, within about a gigabyte.
  static constexpr std::int32_t MaxCells = 4096;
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
  std::vector<PopulationItem> agents{{"2000", 2000}};
  std::vector<std::int32_t> thresholds{7};
  std::vector<FieldSize> fields{FieldSize{}};
  std::optional<std::uint64_t> seed;
  std::int64_t maxSteps = DefaultStepCap;
  // Replicates of every combination.
  std::int32_t runs = 1;
  // 0: the CPUs this process may use, at most one per run.
  std::int32_t jobs = 0;
  // Threads stepping one world; 0: the runner's default.
  std::int32_t threads = 0;
  // The per-step series keeps every N-th step, and always the last.
  std::int64_t every = 1;
  std::string csvPath;
  std::string pngPath;
  std::string tablePath;
  TableFormat tableFormat = TableFormat::Csv;
  std::string statePath;
  bool resume = false;
  // Replace an existing table or series rather than refuse it.
  bool overwrite = false;
  bool progress = false;
  std::string experimentPath;
  std::string writeExperimentPath;
  std::string analysePath;
};

// Parses the command line after the program name; with --experiment, the
// file's settings come first and the command line overrides them. Throws
// UsageError, EConvertError (a bad --agents or --threshold item, the message
// naming the option and the item), EPopulationTooLarge, or the experiment
// file's errors (UsageError, with the file and line).
Options ParseOptions(const std::vector<std::string>& arguments);

// The text of --help; its paragraph on the measures comes from the analysis.
std::string UsageText();
