// Whole runs of the model, timed from the setup to the step in which no agent
// walks and pooled over many seeds, for both ways of stepping the model: the
// literal step of the window (World::Step), painted where the window paints
// and not, and the fast step (FastWorld). Every figure is also given as a
// ratio to the literal step unpainted measured in the same run, which is what
// stays comparable on a busy machine. The runs of one seed are taken one
// after another for every row before the next seed, so that a noisy moment
// falls on all rows alike.
//
// Every row of a seed must end in the same step with the same aggregate; the
// program fails otherwise. The tests hold the pixels of the window's
// repainting up to painting every cell.
//
//   whole_run_bench [--field 135|512|1024|2048|4096|all] [--agents N] [--seeds N]
//                   [--first-seed S] [--steps N] [--threshold T] [--rows LIST]
//                   [--painted|--unpainted]
//
// --steps N stops every run after N steps and times the steps alone, without
// the setup (default: whole runs, setup timed, up to 512 x 512; a fixed
// number of steps on larger fields); --rows takes a comma-separated choice of
// world, world-painted, fast. The seeds are S, S + 1, ... (default 1): the
// runs a page stepped, which may cost more or less a step than others.
#include "bench/BenchWorld.h"
#include "model/FastWorld.h"
#include "model/World.h"
#include "platform/Canvas.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct FieldPlan {
  std::int32_t side;
  std::int32_t agents;
  int seeds;
  // 0: whole runs.
  std::int64_t steps;
};

// The default world and larger fields at the same kind of density. Whole
// runs on the large fields take hours, so they are measured over a fixed
// number of steps from the setup, the part where most agents still walk;
// their setups, which would outweigh so few steps, are left out of the time.
constexpr FieldPlan kFields[] = {
    {135, 2000, 30, 0},       {512, 30'000, 5, 0},       {1024, 100'000, 2, 200},
    {2048, 1'000'000, 1, 40}, {4096, 10'000'000, 1, 10},
};

enum class Row { World, WorldPainted, Fast };
constexpr Row kRows[] = {Row::World, Row::WorldPainted, Row::Fast};

const char* Key(Row row) {
  switch (row) {
  case Row::World:
    return "world";
  case Row::WorldPainted:
    return "world-painted";
  case Row::Fast:
    return "fast";
  }
  return "";
}

const char* Title(Row row) {
  switch (row) {
  case Row::World:
    return "window's step World::Step, unpainted";
  case Row::WorldPainted:
    return "window's step World::Step, painted";
  case Row::Fast:
    return "fast step FastWorld, unpainted";
  }
  return "";
}

bool Painted(Row row) { return row == Row::WorldPainted; }

struct Options {
  std::vector<FieldPlan> fields;
  std::optional<std::int32_t> agents;
  std::optional<int> seeds;
  std::uint64_t firstSeed = 1;
  std::optional<std::int64_t> steps;
  std::int32_t threshold = 7;
  std::vector<Row> rows{std::begin(kRows), std::end(kRows)};
  // Unset: the painted row up to 1024 x 1024.
  std::optional<bool> painted;
};

[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr,
               "whole_run_bench: %s\nusage: whole_run_bench [--field 135|512|1024|2048|4096|all] "
               "[--agents N] [--seeds N] [--first-seed S] [--steps N] [--threshold T] [--rows LIST] "
               "[--painted|--unpainted]\n",
               message.c_str());
  std::exit(2);
}

std::int64_t Number(const char* text, const char* option) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) Usage(std::string("not a count for ") + option + ": " + text);
  return value;
}

Options Parse(int argc, char** argv) {
  Options options;
  std::string field = "135";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--field")
      field = value();
    else if (arg == "--agents")
      options.agents =
          static_cast<std::int32_t>(std::min<std::int64_t>(Number(value(), "--agents"), 10'000'000));
    else if (arg == "--seeds")
      options.seeds = static_cast<int>(std::max<std::int64_t>(1, Number(value(), "--seeds")));
    else if (arg == "--first-seed")
      options.firstSeed = static_cast<std::uint64_t>(Number(value(), "--first-seed"));
    else if (arg == "--steps")
      options.steps = Number(value(), "--steps");
    else if (arg == "--threshold")
      options.threshold = static_cast<std::int32_t>(Number(value(), "--threshold"));
    else if (arg == "--painted")
      options.painted = true;
    else if (arg == "--unpainted")
      options.painted = false;
    else if (arg == "--rows") {
      options.rows.clear();
      std::stringstream list(value());
      for (std::string key; std::getline(list, key, ',');) {
        const auto* found =
            std::find_if(std::begin(kRows), std::end(kRows), [&](Row row) { return key == Key(row); });
        if (found == std::end(kRows)) Usage("no row named " + key);
        options.rows.push_back(*found);
      }
    } else
      Usage("unknown option " + arg);
  }
  for (const FieldPlan& plan : kFields)
    if (field == "all" || field == std::to_string(plan.side)) options.fields.push_back(plan);
  if (options.fields.empty()) Usage("no field " + field);
  return options;
}

// What a run ends with; every row of a seed must agree on it.
struct Outcome {
  std::int64_t steps = 0;
  std::int64_t aggregated = 0;
  double seconds = 0;
};

// The window's image is the panel, one pixel short of the field's last cell.
int ImageSide(std::int32_t side) { return World::CellPitch * side - 1; }

bool Ends(bool allAttached, std::int64_t step, std::int64_t limit) {
  return allAttached || (limit > 0 && step >= limit);
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::int64_t AggregatedCells(const World& world) {
  const std::vector<TCell>& cells = world.Cells.RowMajor();
  return std::count_if(cells.begin(), cells.end(), [](const TCell& cell) { return cell.GreenLevel != 0; });
}

Outcome RunWorld(const FieldPlan& plan, std::uint64_t seed, std::int32_t threshold, bool painted) {
  const std::string agents = std::to_string(plan.agents);
  const std::string thresholdText = std::to_string(threshold);
  Clock::time_point start = Clock::now();
  std::optional<TCanvas> canvas;
  if (painted) canvas.emplace(ImageSide(plan.side), ImageSide(plan.side));
  World world;
  BuildWorld(world, plan.side, plan.side, agents, seed, canvas ? &*canvas : nullptr);
  if (plan.steps > 0) start = Clock::now();
  do
    world.Step(thresholdText);
  while (!Ends(world.AllAttached, world.StepCount, plan.steps));
  Outcome outcome{world.StepCount, 0, Since(start)};
  outcome.aggregated = AggregatedCells(world);
  return outcome;
}

Outcome RunFast(const FieldPlan& plan, std::uint64_t seed, std::int32_t threshold) {
  Clock::time_point start = Clock::now();
  FastWorld fast(plan.side, plan.side, plan.agents, seed);
  if (plan.steps > 0) start = Clock::now();
  do
    fast.Step(threshold);
  while (!Ends(fast.AllAttached(), fast.StepCount(), plan.steps));
  return {fast.StepCount(), fast.AggregatedCount(), Since(start)};
}

Outcome Run(Row row, const FieldPlan& plan, std::uint64_t seed, std::int32_t threshold) {
  switch (row) {
  case Row::World:
  case Row::WorldPainted:
    return RunWorld(plan, seed, threshold, Painted(row));
  case Row::Fast:
    return RunFast(plan, seed, threshold);
  }
  throw std::logic_error("no such row");
}

struct Total {
  std::int64_t steps = 0;
  double seconds = 0;
};

int Measure(const Options& options, FieldPlan plan) {
  if (options.agents) plan.agents = *options.agents;
  if (options.seeds) plan.seeds = *options.seeds;
  if (options.steps) plan.steps = *options.steps;
  const bool painted = options.painted.value_or(plan.side <= 1024);
  std::vector<Row> rows;
  for (const Row row : options.rows)
    if (painted || !Painted(row)) rows.push_back(row);

  std::printf("\n%d x %d cells, %d agents, threshold %d, %d seeds from %llu, %s\n", plan.side, plan.side,
              plan.agents, options.threshold, plan.seeds, static_cast<unsigned long long>(options.firstSeed),
              plan.steps == 0 ? "whole runs from the setup to the step in which no agent walks, setup timed"
                              : ("not whole runs: at most " + std::to_string(plan.steps) +
                                 " steps from the setup, setup not timed")
                                    .c_str());
  if (!painted) std::printf("painted rows left out (--painted to take them)\n");
  std::fflush(stdout);

  std::vector<Total> totals(std::size(kRows));
  for (int s = 0; s < plan.seeds; ++s) {
    const std::uint64_t seed = options.firstSeed + static_cast<std::uint64_t>(s);
    std::optional<Outcome> first;
    for (const Row row : rows) {
      Outcome outcome = Run(row, plan, seed, options.threshold);
      if (!first) first = outcome;
      if (outcome.steps != first->steps || outcome.aggregated != first->aggregated) {
        std::printf("MISMATCH seed %llu: %s ends after %lld steps with %lld aggregated cells, %s after %lld "
                    "with %lld\n",
                    static_cast<unsigned long long>(seed), Key(row), static_cast<long long>(outcome.steps),
                    static_cast<long long>(outcome.aggregated), Key(rows.front()),
                    static_cast<long long>(first->steps), static_cast<long long>(first->aggregated));
        return 1;
      }
      Total& total = totals[static_cast<std::size_t>(row)];
      total.steps += outcome.steps;
      total.seconds += outcome.seconds;
    }
  }

  std::printf("%-40s %10s %10s %12s %14s\n", "row", "steps", "seconds", "steps/s", "time x literal");
  const Total& baseline = totals[static_cast<std::size_t>(Row::World)];
  for (const Row row : rows) {
    const Total& total = totals[static_cast<std::size_t>(row)];
    char ratio[32] = "-";
    if (baseline.seconds > 0) std::snprintf(ratio, sizeof ratio, "%.3f", total.seconds / baseline.seconds);
    std::printf("%-40s %10lld %10.3f %12.0f %14s\n", Title(row), static_cast<long long>(total.steps),
                total.seconds, static_cast<double>(total.steps) / total.seconds, ratio);
  }
  std::printf("(time x literal: against the window's step unpainted; all rows agree on every seed's steps "
              "and aggregate)\n");
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  for (const FieldPlan& plan : options.fields)
    if (const int failed = Measure(options, plan); failed != 0) return failed;
  return 0;
}
