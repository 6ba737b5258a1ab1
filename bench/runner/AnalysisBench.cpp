// Time and working memory of the analysis of a field: an aggregate of the
// default world, and fields of random cells. bytes_per_cell is the most the
// analysis holds resident at once beyond its input, its result included,
// over the field's cells: the peak resident size since the benchmark began
// against the size before it (Linux; 0 elsewhere), so that the labels on
// huge pages count as the heap does.
#include "analysis/Analysis.h"
#include "analysis/Growth.h"
#include "analysis/KnownShapes.h"
#include "analysis/Labelling.h"
#include "analysis/LargestCluster.h"
#include "analysis/Sandbox.h"
#include "model/FastWorld.h"
#include "sweep/Experiment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// The process's resident bytes: now (VmRSS) or at the peak (VmHWM).
std::int64_t Resident(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string name; status >> name;) {
    std::int64_t kibibytes = 0;
    if (name == key + ":" && status >> kibibytes) return kibibytes * 1024;
  }
  return 0;
}

// The peak starts again from what is resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

FieldMask DefaultAggregate(std::int32_t threshold) {
  RunPlan plan;
  plan.threshold = threshold;
  plan.seed = 1;
  plan.maxSteps = 100'000'000;
  FieldMask field;
  RunExperiment(plan,
                {.finish = [&](const FastWorld& world, const RunResult&) { field = AggregateMask(world); }});
  return field;
}

void BM_AnalyseDefaultAggregate(benchmark::State& state) {
  const FieldMask field = DefaultAggregate(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(AnalyseField(field));
}
BENCHMARK(BM_AnalyseDefaultAggregate)->Arg(3)->Arg(7)->Arg(11)->Unit(benchmark::kMicrosecond);

// Random cells: the percentage given of them set, analysed on the threads
// given. Half of them make one cluster that spans the torus; 15 % makes the
// most clusters, and so the most working memory beside the labels.
FieldMask RandomField(std::int32_t side, double percent) {
  FieldMask field{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side)};
  std::mt19937 random(1);
  std::bernoulli_distribution on(percent / 100.0);
  for (std::uint8_t& cell : field.cells)
    cell = on(random) ? 1 : 0;
  return field;
}

void BM_AnalyseRandomField(benchmark::State& state) {
  const FieldMask field =
      RandomField(static_cast<std::int32_t>(state.range(0)), static_cast<double>(state.range(1)));
  ResetPeak();
  const std::int64_t before = Resident("VmRSS");
  const AnalysisOptions options{.threads = static_cast<int>(state.range(2))};
  for (auto _ : state)
    benchmark::DoNotOptimize(AnalyseField(field, options));
  state.counters["bytes_per_cell"] =
      static_cast<double>(Resident("VmHWM") - before) / static_cast<double>(field.cells.size());
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(field.cells.size()) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalyseRandomField)
    ->ArgsProduct({{135, 1024, 4096}, {50}, {1}})
    ->Args({4096, 15, 1})
    ->ArgsProduct({{4096}, {15, 50}, {2, 4, 8}})
    ->ArgNames({"side", "percent", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Lattice DLA grown faster than known_shapes::Dla, for masses it would take
// minutes over: a walker whose 3 x 3 blocks of 2^j cells round it are all
// empty jumps 2^j - 1 cells in a random direction, and steps one cell at a
// time only beside the cluster. The shape is DLA's, not the reference's.
known_shapes::Shape JumpingDla(unsigned seed, std::size_t cells) {
  constexpr int kLevels = 7;
  const std::int64_t grid = 8192;
  const std::int64_t centre = grid / 2;
  // blocks[j]: the cluster's cells in each block of 2^j x 2^j.
  std::vector<std::vector<std::uint32_t>> blocks(kLevels);
  for (int j = 0; j < kLevels; ++j)
    blocks[static_cast<std::size_t>(j)].resize(static_cast<std::size_t>((grid >> j) * (grid >> j)));
  const auto taken = [&](std::int64_t c, std::int64_t r) {
    return blocks[0][static_cast<std::size_t>(r * grid + c)] != 0;
  };
  const auto take = [&](std::int64_t c, std::int64_t r) {
    for (int j = 0; j < kLevels; ++j)
      ++blocks[static_cast<std::size_t>(j)][static_cast<std::size_t>((r >> j) * (grid >> j) + (c >> j))];
  };
  // The widest empty 3 x 3 of blocks round (c, r), as its level.
  const auto room = [&](std::int64_t c, std::int64_t r) {
    int free = 0;
    for (int j = 1; j < kLevels; ++j) {
      const std::int64_t side = grid >> j;
      const std::int64_t bc = c >> j;
      const std::int64_t br = r >> j;
      for (std::int64_t dr = -1; dr <= 1; ++dr)
        for (std::int64_t dc = -1; dc <= 1; ++dc)
          if (blocks[static_cast<std::size_t>(j)][static_cast<std::size_t>((br + dr) * side + bc + dc)] != 0)
            return free;
      free = j;
    }
    return free;
  };
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> turn(0.0, 2.0 * std::numbers::pi);
  take(centre, centre);
  known_shapes::Shape shape{{0, 0}};
  double reach = 0.0;
  // Blocks round a walker beside the cluster stay on the grid.
  while (shape.size() < cells && reach + 200.0 < static_cast<double>(centre)) {
    double angle = turn(random);
    std::int64_t c = centre + std::lround((reach + 5.0) * std::cos(angle));
    std::int64_t r = centre + std::lround((reach + 5.0) * std::sin(angle));
    for (;;) {
      const double distance = std::hypot(static_cast<double>(c - centre), static_cast<double>(r - centre));
      if (distance > 3.0 * reach + 100.0) {
        angle = turn(random);
        c = centre + std::lround((reach + 5.0) * std::cos(angle));
        r = centre + std::lround((reach + 5.0) * std::sin(angle));
        continue;
      }
      const double jump = distance > reach + 4.0 ? distance - reach - 2.0
                                                 : static_cast<double>((std::int64_t{1} << room(c, r)) - 1);
      if (jump >= 1.0) {
        angle = turn(random);
        c += std::lround(jump * std::cos(angle));
        r += std::lround(jump * std::sin(angle));
        continue;
      }
      if (taken(c + 1, r) || taken(c - 1, r) || taken(c, r + 1) || taken(c, r - 1)) {
        take(c, r);
        shape.emplace_back(c - centre, r - centre);
        reach = std::max(reach, distance);
        break;
      }
      const std::uint64_t way = random() % 4;
      c += way == 0 ? 1 : way == 1 ? -1 : 0;
      r += way == 2 ? 1 : way == 3 ? -1 : 0;
    }
  }
  return shape;
}

// Lattice DLA of the mass given, on a field four times its reach across: the
// correlation dimension takes every one of its cells as a centre. The
// heavier ones grown with jumps; each grown once for all the benchmarks.
const FieldMask& DlaField(std::size_t mass) {
  static std::map<std::size_t, FieldMask> grown;
  if (const auto found = grown.find(mass); found != grown.end()) return found->second;
  const known_shapes::Shape shape = mass <= 50000 ? known_shapes::Dla(1, mass) : JumpingDla(1, mass);
  std::int64_t reach = 0;
  for (const auto& [c, r] : shape)
    reach = std::max({reach, std::abs(c), std::abs(r)});
  const auto side = static_cast<std::int32_t>(4 * reach + 16);
  return grown[mass] = known_shapes::Placed(side, shape, side / 2, side / 2);
}

void BM_AnalyseDla(benchmark::State& state) {
  const FieldMask& field = DlaField(static_cast<std::size_t>(state.range(0)));
  const AnalysisOptions options{.threads = static_cast<int>(state.range(1))};
  for (auto _ : state)
    benchmark::DoNotOptimize(AnalyseField(field, options));
  state.counters["side"] = field.columns;
}
BENCHMARK(BM_AnalyseDla)
    ->ArgsProduct({{50000, 300000}, {1, 8}})
    ->ArgNames({"cells", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The correlation dimension alone, of the largest cluster as the analysis
// holds it: the DLA of 300,000 cells (0) or the half-full 4096 x 4096 field,
// whose cluster wraps round both axes (1).
void BM_CorrelationDimension(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  const FieldBits field(state.range(0) == 0 ? DlaField(300000) : RandomField(4096, 50));
  analysis::Labelling labels = analysis::Label(field, threads);
  std::uint32_t largest = 0;
  for (std::uint32_t p = 0; p < labels.patches.size(); ++p)
    if (labels.up[p] == p && labels.patches[p].mass > labels.patches[largest].mass) largest = p;
  const analysis::Cluster c = labels.At(largest);
  // Round a square field the analysis' stand-in for the radius of gyration.
  const double scale = c.Wraps() ? 0.25 * field.Columns() : c.RadiusOfGyration();
  const analysis::Largest cluster(labels, largest, field, threads);
  for (auto _ : state)
    benchmark::DoNotOptimize(analysis::Correlation(cluster, scale, threads));
  state.counters["cells"] = static_cast<double>(cluster.Mass());
}
BENCHMARK(BM_CorrelationDimension)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"wrapping", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The largest cluster through a run, as the runner works it out after the
// run for the growth law without a series: its size at each step where the
// aggregate has grown by 2^(1/8) from 10 cells on, and at the last, on the
// given threads, against the world's steps themselves (steps_ns_per_cell).
// Per cell added.
void BM_FollowLargestThroughARun(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  const auto agents = static_cast<std::int32_t>(state.range(1));
  const std::int64_t steps = state.range(2);
  const auto threads = static_cast<int>(state.range(3));
  std::vector<std::int32_t> joined;
  std::vector<std::size_t> counts;
  const auto started = std::chrono::steady_clock::now();
  FastWorld world(side, side, agents, 11);
  world.SetThreads(threads);
  double next = 10.0;
  do {
    world.Step(7);
    const std::vector<std::int32_t>& added = world.AggregatedInLastStep();
    joined.insert(joined.end(), added.begin(), added.end());
    const auto cells = static_cast<double>(joined.size());
    if (cells >= next || world.FreeCount() == 0 || world.StepCount() == steps) counts.push_back(joined.size());
    while (next <= cells)
      next *= 1.0905077326652577;
  } while (world.FreeCount() > 0 && world.StepCount() < steps);
  const double stepping = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto cells = static_cast<std::int64_t>(joined.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(LargestAsItGrew(side, side, joined, counts, threads));
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(cells) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["steps_ns_per_cell"] = stepping * 1e9 / static_cast<double>(cells);
}
BENCHMARK(BM_FollowLargestThroughARun)
    ->Args({135, 2000, 1'000'000, 1})
    ->Args({1024, 200'000, 50, 1})
    ->Args({1024, 200'000, 400, 1})
    ->Args({4096, 10'000'000, 31, 1})
    ->Args({4096, 10'000'000, 31, 8})
    ->ArgNames({"side", "agents", "steps", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
