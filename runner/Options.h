#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Bad usage: an unknown option, a missing or malformed value. what() is the
// whole message for stderr.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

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

  bool help = false;
  std::string agentsText = "2000";
  std::string thresholdText = "7";
  // Converted from the texts above.
  std::int32_t agents = 2000;
  std::int32_t threshold = 7;
  // The field, and the size of the window's canvas that shows it.
  std::int32_t columns = 135;
  std::int32_t rows = 135;
  std::int32_t canvasWidth = 404;
  std::int32_t canvasHeight = 404;
  std::optional<std::uint64_t> seed;
  std::int64_t maxSteps = DefaultStepCap;
  std::int32_t runs = 1;
  // 0: as many as the machine has cores, at most one per run.
  std::int32_t jobs = 0;
  std::string csvPath;
  std::string pngPath;
  // How the field was given, for the provenance.
  std::string fieldOption = "--panel 404";
};

// Parses the command line after the program name. Throws UsageError,
// EConvertError (a bad --agents or --threshold text) or EPopulationTooLarge.
Options ParseOptions(const std::vector<std::string>& arguments);

// The options that decide the outcome, in a fixed form for the provenance
// lines: the same for every spelling of the same experiment, and without the
// output paths and --jobs, which change nothing in the results.
std::string DescribeOptions(const Options& options, std::uint64_t firstSeed);

// With several runs each writes its own PNG: the seed goes before the
// extension ("field.png" becomes "field-42.png").
std::string PngPathForRun(const Options& options, std::uint64_t seed);

extern const char* const UsageText;
