#include "runner/Options.h"

#include "model/World.h"
#include "platform/IntegerText.h"

#include <charconv>
#include <limits>

const char* const UsageText =
    R"(Usage: vicsek-szalay-run [OPTION]...
Runs the Vicsek-Szalay aggregation model without a window and prints one
summary line per run on standard output.

Model:
  --agents TEXT      population size, read like the window's field (default 2000)
  --threshold TEXT   a cell aggregates when its 3x3 sum exceeds this (default 7)
  --panel PIXELS     outer size of the drawing panel; the field gets PIXELS/3
                     cells per side, rounded, as in the window (default 404)
  --cells N          an N x N field instead (1 to 4096); its picture is the
                     canvas of the panel 3N-1 pixels wide, so --cells 135
                     paints what --panel 404 paints
  --seed K           seed of the random source; taken from the clock and
                     printed when not given
  --steps MAX        stop after MAX steps even if agents are still free
                     (default 1000000, a safety cap; a run normally stops at
                     the first step in which no agent walks)
Replicates:
  --runs R           R runs with the seeds K, K+1, ..., K+R-1, in parallel,
                     followed by lines with their mean and standard deviation
  --jobs J           run at most J at once (default: one per core); fewer
                     when that many would not fit in memory together
Outputs:
  --csv FILE         free agents and aggregated cells per step, one row per
                     step and run: run,seed,step,free_agents,aggregated_cells;
                     free_agents counts the agents that walked in that step,
                     the value the window's chart plots
  --png FILE         the field after the last step, the same pixels as the
                     window's canvas; with several runs FILE-SEED.png each
  --help             show this text and exit

The summary line gives seed, agents, threshold, grid, steps, free (agents
still free), aggregated (cells), clusters (8-connected on the torus), largest
(cells of the largest cluster), dimension and dimension_se (box-counting
dimension and the standard error of its slope), boxes (the box sizes fitted:
those that tile the field at least twice along each side, and how many), and
last steps_per_s (steps over the time of setup and stepping), the only value
that varies between two runs of the same seed. CSV and PNG files hold no
times: the same seed and options give the same bytes. A progress bar appears
on standard error when it is a terminal.

Exit status: 0 on success, 1 when an output could not be written, 2 on bad
usage or bad input.
)";

namespace {

std::int64_t WholeNumber(const std::string& option, const std::string& text, std::int64_t low,
                         std::int64_t high) {
  std::int64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || value < low || value > high)
    throw UsageError(option + ": '" + text + "' is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  return value;
}

std::uint64_t Seed(const std::string& text) {
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end)
    throw UsageError("--seed: '" + text + "' is not a whole number from 0 to " +
                     std::to_string(std::numeric_limits<std::uint64_t>::max()));
  return value;
}

} // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  std::optional<std::string> panel;
  std::optional<std::string> cells;
  std::optional<std::string> seed;
  std::optional<std::string> steps;
  std::optional<std::string> runs;
  std::optional<std::string> jobs;
  struct Known {
    const char* name;
    std::string* text;
    std::optional<std::string>* optional;
  };
  const Known known[] = {
      {"--agents", &options.agentsText, nullptr},
      {"--threshold", &options.thresholdText, nullptr},
      {"--panel", nullptr, &panel},
      {"--cells", nullptr, &cells},
      {"--seed", nullptr, &seed},
      {"--steps", nullptr, &steps},
      {"--runs", nullptr, &runs},
      {"--jobs", nullptr, &jobs},
      {"--csv", &options.csvPath, nullptr},
      {"--png", &options.pngPath, nullptr},
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
    if (argument.rfind("--", 0) != 0 || argument == "--")
      throw UsageError("unexpected argument '" + argument + "'");
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const Known* option = nullptr;
    for (const Known& k : known)
      if (name == k.name) option = &k;
    if (!option) throw UsageError("unknown option '" + name + "'");
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 == arguments.size()) throw UsageError(name + " needs a value");
      value = arguments[++i];
    }
    if ((option->text == &options.csvPath || option->text == &options.pngPath) && value.empty())
      throw UsageError(name + " needs a file name");
    if (option->text) *option->text = value;
    if (option->optional) *option->optional = value;
  }

  // The texts are converted the way the window converts its fields.
  options.agents = World::PopulationSize(options.agentsText);
  options.threshold = StrToInt(options.thresholdText);

  if (panel && cells) throw UsageError("--panel and --cells cannot be combined");
  if (cells) {
    const auto n = static_cast<std::int32_t>(WholeNumber("--cells", *cells, 1, Options::MaxCells));
    options.columns = options.rows = n;
    options.canvasWidth = options.canvasHeight = World::CellPitch * n - 1;
    options.fieldOption = "--cells " + std::to_string(n);
  } else if (panel) {
    const auto pixels =
        static_cast<std::int32_t>(WholeNumber("--panel", *panel, 2, 3 * Options::MaxCells + 1));
    options.columns = options.rows = World::GridSizeForPixels(pixels);
    options.canvasWidth = options.canvasHeight = pixels;
    options.fieldOption = "--panel " + std::to_string(pixels);
  }
  if (seed) options.seed = Seed(*seed);
  if (steps) options.maxSteps = WholeNumber("--steps", *steps, 0, Options::MaxSteps);
  if (runs) options.runs = static_cast<std::int32_t>(WholeNumber("--runs", *runs, 1, Options::MaxRuns));
  if (jobs) options.jobs = static_cast<std::int32_t>(WholeNumber("--jobs", *jobs, 1, 1024));
  if (options.seed && *options.seed > std::numeric_limits<std::uint64_t>::max() - (options.runs - 1))
    throw UsageError("--seed: the seeds of " + std::to_string(options.runs) + " runs would pass 2^64 - 1");
  return options;
}

std::string DescribeOptions(const Options& options, std::uint64_t firstSeed) {
  std::string text = "--agents " + std::to_string(options.agents) + " --threshold " +
                     std::to_string(options.threshold) + " " + options.fieldOption + " --seed " +
                     std::to_string(firstSeed) + " --steps " + std::to_string(options.maxSteps);
  if (options.runs > 1) text += " --runs " + std::to_string(options.runs);
  return text;
}

std::string PngPathForRun(const Options& options, std::uint64_t seed) {
  if (options.runs == 1) return options.pngPath;
  const std::string& path = options.pngPath;
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  if (!hasExtension) return path + "-" + std::to_string(seed);
  return path.substr(0, dot) + "-" + std::to_string(seed) + path.substr(dot);
}
