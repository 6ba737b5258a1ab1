// Long runs: the default world stepped for minutes with the window's step and
// ten million times with the headless fast step, and aggregates grown far past
// the 32-bit range of a cell's count. Every run checks as it goes that the
// counts are exact or stop at the top of their range (never wrap), that the
// step count and its label stay right, and reports the step rate and the
// resident memory at start and end. A field of 8192 x 8192 cells at the
// default density is stepped by the window's step and by the fast one, on one
// thread and on four, and compared cell by cell and agent by agent.
//
//   soak [--literal-seconds=S | --literal-steps=N] [--fast-steps=N] [--grown-steps=N] [--compare-steps=N]
//   [--setups=N] [--large-steps=N]
//
// Exits non-zero when a check fails.
#include "bench/BenchWorld.h"
#include "model/FastWorld.h"
#include "model/World.h"
#include "platform/IntegerText.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kStateMax = std::numeric_limits<std::int32_t>::max();

int failures = 0;

void Expect(bool ok, const std::string& what) {
  if (ok) return;
  if (++failures <= 20) std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return value;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The step label as a decimal string counted up digit by digit, so that it is
// checked against something other than the number conversion that made it.
class DecimalCounter {
public:
  void Increment() {
    for (auto digit = digits_.rbegin(); digit != digits_.rend(); ++digit) {
      if (*digit != '9') {
        ++*digit;
        return;
      }
      *digit = '0';
    }
    digits_.insert(digits_.begin(), '1');
  }
  const std::string& Text() const { return digits_; }

private:
  std::string digits_ = "0";
};

struct Host : StepHost {
  std::int64_t Disabled = 0;
  std::string Caption;
  void DisableTimer() override { ++Disabled; }
  void SetStepsCaption(const std::string& caption) override { Caption = caption; }
};

void BuildSingleCell(World& world, Host* host) {
  world.FixedSeed = 3;
  world.Attach(nullptr, nullptr, host);
  world.CreateGrid(1, 1);
  world.CreateCells();
  world.CreateAgents("2000");
}

// What must hold after any completed step, whatever its length.
void ExpectConsistent(const World& world, const char* run) {
  std::size_t registered = 0;
  for (const TCell& cell : world.Cells.RowMajor()) {
    registered += cell.AgentIndices.size();
    Expect(cell.GreenLevel == 0 || cell.GreenLevel == 255, std::string(run) + ": GreenLevel 0 or 255");
    Expect(cell.State >= 0, std::string(run) + ": a count turned negative");
    if (cell.GreenLevel == 0)
      Expect(cell.State == static_cast<std::int32_t>(cell.AgentIndices.size()),
             std::string(run) + ": open cell State equals its registrations");
  }
  Expect(registered == world.Agents.size(), std::string(run) + ": every agent registered once");
}

void ExpectSame(const World& a, const World& b, const char* run) {
  Expect(a.StepCount == b.StepCount && a.FreeCount == b.FreeCount && a.AllAttached == b.AllAttached,
         std::string(run) + ": step counts");
  bool agents = a.Agents.size() == b.Agents.size();
  for (std::size_t i = 0; agents && i < a.Agents.size(); ++i)
    agents = a.Agents[i].Moving == b.Agents[i].Moving && a.Agents[i].PositionX == b.Agents[i].PositionX &&
             a.Agents[i].PositionY == b.Agents[i].PositionY;
  Expect(agents, std::string(run) + ": agents");
  bool cells = true;
  for (std::size_t i = 0; cells && i < a.Cells.RowMajor().size(); ++i) {
    const TCell& x = a.Cells.RowMajor()[i];
    const TCell& y = b.Cells.RowMajor()[i];
    cells = x.State == y.State && x.GreenLevel == y.GreenLevel && x.NeighbourSum == y.NeighbourSum &&
            x.AgentIndices == y.AgentIndices;
  }
  Expect(cells, std::string(run) + ": cells");
}

void Report(const char* run, std::int64_t steps, double seconds, long rssStart, long rssEnd) {
  std::printf("%-34s %12lld steps %9.1f s %10.0f steps/s %8.2f us/step  RSS %ld -> %ld KiB\n", run,
              static_cast<long long>(steps), seconds, steps / seconds, 1e6 * seconds / steps, rssStart,
              rssEnd);
  std::fflush(stdout);
}

// The window's step on the default world, for a fixed time: its label is
// checked on every step.
void LiteralDefault(double budget, std::int64_t stepLimit) {
  World world;
  Host host;
  BuildWorld(world, 135, 135, "2000", 1, nullptr, &host);
  DecimalCounter label;
  const long rssStart = RssKiB();
  long rssWarm = rssStart, rssMax = rssStart;
  const auto start = Clock::now();
  std::int64_t steps = 0, allAttachedAt = 0;
  double walkingSeconds = 0;
  while (stepLimit > 0 ? steps < stepLimit : Seconds(start) < budget) {
    for (int i = 0; i < 100; ++i) {
      world.Step("7");
      ++steps;
      label.Increment();
      Expect(world.StepCount == steps, "literal: StepCount counts");
      Expect(host.Caption == label.Text(), "literal: the step label reads the step count");
      if (world.AllAttached && allAttachedAt == 0) allAttachedAt = steps;
    }
    // The cells' registration lists reach their size while agents walk; from
    // then on memory must stay where it is.
    if (steps == 2000) {
      walkingSeconds = Seconds(start);
      rssWarm = rssMax = RssKiB();
    }
    if (steps % 100'000 == 0) rssMax = std::max(rssMax, RssKiB());
  }
  const double seconds = Seconds(start);
  ExpectConsistent(world, "literal");
  if (walkingSeconds > 0) Report("window step, steps 1-2000", 2000, walkingSeconds, rssStart, rssWarm);
  Report("window step, default world", steps, seconds, rssStart, RssKiB());
  std::printf("  every agent attached at step %lld; RSS after step 2000 %ld KiB, highest sampled %ld KiB\n",
              static_cast<long long>(allAttachedAt), rssWarm, rssMax);
}

// Ten million steps of the default world with the fast step, which must first
// agree with the window's step over a stretch, and whose aggregated counts
// must then grow exactly by their attached agents in every step.
void FastDefault(std::int64_t total, std::int64_t compareSteps) {
  World world;
  BuildWorld(world, 135, 135, "2000", 2);
  {
    World literal = world;
    FastWorld fast(world);
    for (std::int64_t i = 0; i < compareSteps; ++i) {
      literal.Step("7");
      fast.Step(7);
    }
    World copy = literal;
    fast.CopyTo(copy);
    ExpectSame(literal, copy, "fast step against the window's step");
  }
  World literal = world;
  FastWorld fast(world);
  const long rssWarm = RssKiB();
  // From the first step after which nobody walks, each aggregated cell gains
  // exactly its attached agents per step.
  std::int64_t settledAt = -1;
  std::vector<std::int64_t> settledStates;
  std::vector<std::int64_t> attached;
  long rssMax = rssWarm;
  const auto start = Clock::now();
  for (std::int64_t step = fast.StepCount() + 1; step <= total; ++step) {
    fast.Step(7);
    if (fast.StepCount() != step) Expect(false, "fast: StepCount counts");
    if (settledAt < 0 && fast.FreeAgents() == 0) {
      settledAt = step;
      const std::vector<TAgent> agents = fast.Agents();
      attached.assign(static_cast<std::size_t>(fast.Columns()) * fast.Rows(), 0);
      for (const TAgent& agent : agents)
        ++attached[static_cast<std::size_t>((2 * agent.PositionY - 1) / 6) * fast.Columns() +
                   (2 * agent.PositionX - 1) / 6];
      for (std::int32_t r = 0; r < fast.Rows(); ++r)
        for (std::int32_t c = 0; c < fast.Columns(); ++c)
          settledStates.push_back(fast.State(c, r));
    }
    if (step % 1'000'000 == 0) rssMax = std::max(rssMax, RssKiB());
  }
  const double seconds = Seconds(start);
  Report("fast step, default world", fast.StepCount(), seconds, rssWarm, RssKiB());
  std::printf("  every agent attached at step %lld; highest RSS sampled %ld KiB\n",
              static_cast<long long>(settledAt), rssMax);

  Expect(settledAt > 0, "fast: the default world settles");
  std::int64_t largest = 0, total64 = 0;
  for (std::int32_t r = 0; settledAt > 0 && r < fast.Rows(); ++r)
    for (std::int32_t c = 0; c < fast.Columns(); ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * fast.Columns() + c;
      const std::int64_t exact = settledStates[i] + attached[i] * (fast.StepCount() - settledAt);
      Expect(fast.State(c, r) == std::min(exact, kStateMax), "fast: aggregated counts grow by their agents");
      largest = std::max<std::int64_t>(largest, fast.State(c, r));
      total64 += fast.State(c, r);
    }
  std::printf("  largest cell count %lld, all counts together %lld\n", static_cast<long long>(largest),
              static_cast<long long>(total64));

  // The window takes over where the fast step left off: label and count go on.
  Host host;
  World after = literal;
  fast.CopyTo(after);
  after.Attach(nullptr, nullptr, &host);
  ExpectConsistent(after, "after the fast run");
  after.Step("7");
  Expect(after.StepCount == total + 1, "the window's step goes on counting after the fast run");
  Expect(host.Caption == std::to_string(total + 1), "the label after the fast run");
  ExpectConsistent(after, "after the fast run");
}

// One cell, two thousand agents: all attach in the first step and the cell's
// count grows by 2000 per step, past 2^31 after about 1.07 million steps, and
// its neighbourhood sum (nine times the count on a one-cell torus) long before.
void GrownSingleCell(std::int64_t steps, std::int64_t fastSteps) {
  World world;
  Host host;
  BuildSingleCell(world, &host);
  DecimalCounter label;
  const long rssStart = RssKiB();
  const auto start = Clock::now();
  std::int64_t saturatedAt = 0;
  for (std::int64_t step = 1; step <= steps; ++step) {
    world.Step("7");
    label.Increment();
    const TCell& cell = std::as_const(world).Cells.At(0, 0);
    const std::int64_t exact = 2000 * step;
    if (cell.State != std::min(exact, kStateMax)) Expect(false, "one cell: the count is exact or at the top");
    if (cell.NeighbourSum != std::min(9 * std::int64_t{cell.State}, kStateMax))
      Expect(false, "one cell: the neighbourhood sum is exact or at the top");
    if (host.Caption != label.Text()) Expect(false, "one cell: the step label");
    if (saturatedAt == 0 && cell.State == kStateMax) saturatedAt = step;
  }
  Report("window step, one cell, 2000 agents", steps, Seconds(start), rssStart, RssKiB());
  if (saturatedAt > 0)
    std::printf("  count at the top of its range from step %lld on\n", static_cast<long long>(saturatedAt));
  Expect(steps < 1'073'742 || saturatedAt == 1'073'742, "one cell: stops at the top at step 1073742");

  World fastStart;
  BuildSingleCell(fastStart, nullptr);
  FastWorld fast(fastStart);
  const auto fastBegin = Clock::now();
  for (std::int64_t step = 1; step <= fastSteps; ++step)
    fast.Step(7);
  Report("fast step, one cell, 2000 agents", fastSteps, Seconds(fastBegin), rssStart, RssKiB());
  Expect(fast.State(0, 0) == std::min(2000 * fastSteps, kStateMax), "one cell, fast: the count");
  World copy = fastStart;
  fast.CopyTo(copy);
  Expect(copy.Cells.At(0, 0).NeighbourSum == std::min(9 * std::int64_t{copy.Cells.At(0, 0).State}, kStateMax),
         "one cell, fast: the neighbourhood sum");
}

// The settled default world with every aggregated count set just below the
// top: a few steps take them all there, and neither step may wrap.
void GrownDefault() {
  World world;
  BuildWorld(world, 135, 135, "2000", 4);
  do
    world.Step("7");
  while (!world.AllAttached);
  std::int64_t grown = 0;
  for (std::int32_t r = 0; r < world.GridRows; ++r)
    for (std::int32_t c = 0; c < world.GridColumns; ++c)
      if (std::as_const(world).Cells.At(c, r).GreenLevel == 255) {
        world.Cells.At(c, r).State = kStateMax - 3;
        ++grown;
      }
  Expect(grown > 0, "grown default world: the world has aggregated");
  FastWorld fast(world);
  World literal = world;
  for (int i = 0; i < 100; ++i) {
    literal.Step("7");
    fast.Step(7);
  }
  ExpectConsistent(literal, "grown default world");
  for (const TCell& cell : literal.Cells.RowMajor())
    if (cell.GreenLevel == 255)
      Expect(cell.State == kStateMax, "grown default world: counts stop at the top");
  World copy = literal;
  fast.CopyTo(copy);
  ExpectSame(literal, copy, "grown default world, fast step against the window's step");
  std::printf("grown default world: %lld aggregated cells set to 2^31 - 4, at the top after %lld steps\n",
              static_cast<long long>(grown), static_cast<long long>(literal.StepCount - world.StepCount));
}

// "new Setup" over and over, good texts and refused ones, a step after each:
// the resident memory after the first thousand setups and after the last
// must be the same, give or take the allocator's slack.
void SetupChurn(std::int64_t setups) {
  const char* const texts[] = {"2000", "", "500", "10000001", "abc", "0", "-7", "$7D0"};
  World world;
  BuildWorld(world, 135, 135, "2000", 5);
  long rssWarm = RssKiB();
  const auto start = Clock::now();
  for (std::int64_t i = 0; i < setups; ++i) {
    const char* text = texts[i % std::size(texts)];
    try {
      world.NewSetup(text);
    } catch (const EConvertError&) {
    } catch (const EPopulationTooLarge&) {
    }
    try {
      world.Step(i % 5 == 0 ? "x" : "7");
    } catch (const EConvertError&) {
    }
    if (i + 1 == 1000) rssWarm = RssKiB();
  }
  const double seconds = Seconds(start);
  std::printf("%-34s %12lld setups %8.1f s  RSS after 1000 setups %ld KiB, after %lld %ld KiB\n",
              "new Setup churn, default world", static_cast<long long>(setups), seconds, rssWarm,
              static_cast<long long>(setups), RssKiB());
}

// The large field: a fresh setup of the fast step in cell order, and the
// window's step from the same seed; 0 steps leaves it out.
void LargeField(std::int64_t steps) {
  if (steps <= 0) return;
  constexpr std::int32_t kSide = 8192;
  constexpr std::int32_t kAgents = 7'360'000;
  const long rssStart = RssKiB();
  World literal;
  BuildWorld(literal, kSide, kSide, std::to_string(kAgents), 8192);
  FastWorld single(kSide, kSide, kAgents, 8192);
  FastWorld shared(kSide, kSide, kAgents, 8192, FastWorld::kRebasePeriod, FastWorld::Layout::BySize, 4);
  const auto start = Clock::now();
  for (std::int64_t step = 0; step < steps; ++step) {
    literal.Step("7");
    single.Step(7);
    shared.Step(7);
    Expect(single.FreeCount() == literal.FreeCount && shared.FreeCount() == literal.FreeCount &&
               single.FreeAgents() == shared.FreeAgents() &&
               single.AggregatedInLastStep() == shared.AggregatedInLastStep(),
           "8192 x 8192: the free agents and the new cells of step " + std::to_string(step + 1));
  }
  const double seconds = Seconds(start);
  bool cells = true;
  for (std::int32_t r = 0; cells && r < kSide; ++r)
    for (std::int32_t c = 0; cells && c < kSide; ++c) {
      const TCell& cell = std::as_const(literal).Cells.At(c, r);
      cells = single.State(c, r) == cell.State && shared.State(c, r) == cell.State &&
              single.Aggregated(c, r) == (cell.GreenLevel != 0) && shared.Aggregated(c, r) == (cell.GreenLevel != 0);
    }
  Expect(cells, "8192 x 8192: every cell");
  for (const FastWorld* fast : {&single, &shared}) {
    const std::vector<TAgent> agents = fast->Agents();
    bool same = agents.size() == literal.Agents.size();
    for (std::size_t i = 0; same && i < agents.size(); ++i)
      same = agents[i].Moving == literal.Agents[i].Moving && agents[i].PositionX == literal.Agents[i].PositionX &&
             agents[i].PositionY == literal.Agents[i].PositionY && agents[i].Heading == literal.Agents[i].Heading;
    Expect(same, "8192 x 8192: every agent");
  }
  Report("8192 x 8192, both steps, 3 worlds", steps, seconds, rssStart, RssKiB());
}

std::int64_t Option(int argc, char** argv, const std::string& name, std::int64_t fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--" + name + "=", 0) == 0) return std::atoll(arg.c_str() + name.size() + 3);
  }
  return fallback;
}

} // namespace

int main(int argc, char** argv) {
  const auto literalSeconds = static_cast<double>(Option(argc, argv, "literal-seconds", 120));
  // A step count (a multiple of 100) instead of the time: --literal-steps=10000000 takes about ten minutes.
  const std::int64_t literalSteps = Option(argc, argv, "literal-steps", 0);
  const std::int64_t fastSteps = Option(argc, argv, "fast-steps", 10'000'000);
  const std::int64_t grownSteps = Option(argc, argv, "grown-steps", 2'000'000);
  const std::int64_t compareSteps = Option(argc, argv, "compare-steps", 20'000);
  const std::int64_t setups = Option(argc, argv, "setups", 100'000);
  const std::int64_t largeSteps = Option(argc, argv, "large-steps", 12);

  LiteralDefault(literalSeconds, literalSteps);
  FastDefault(fastSteps, compareSteps);
  GrownSingleCell(grownSteps, fastSteps);
  GrownDefault();
  SetupChurn(setups);
  LargeField(largeSteps);
  if (failures > 0) {
    std::printf("soak: %d checks failed\n", failures);
    return 1;
  }
  std::printf("soak: all checks passed\n");
  return 0;
}
