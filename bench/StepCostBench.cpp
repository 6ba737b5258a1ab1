// The fast step's cost per free agent and step as the field outgrows the
// caches, at the default world's density (2000 agents on 135 x 135 cells),
// and the resident memory of stepping one large world alone.
//
//   step_cost_bench [--sides LIST] [--rounds N] [--steps N] [--threads N]
//   step_cost_bench --peak SIDE AGENTS STEPS [--threads N]
//
// The first form takes every side in turn within a round, so that a noisy
// moment falls on all of them alike, and prints per side the median over the
// rounds of the nanoseconds per free agent and step, and that median against
// the first side's. Setup is not timed. The second form places and steps one
// world and prints the setup's and the steps' seconds and the process's peak
// resident memory: the step's own, with no analysis beside it.
#include "model/FastWorld.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kDefaultDensity = 2000.0 / (135.0 * 135.0);

[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr,
               "step_cost_bench: %s\nusage: step_cost_bench [--sides LIST] [--rounds N] [--steps N] [--threads N]\n"
               "       step_cost_bench --peak SIDE AGENTS STEPS [--threads N]\n",
               message.c_str());
  std::exit(2);
}

std::int64_t Number(const std::string& text, const char* what) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1) Usage(std::string(what) + " needs a positive whole number");
  return value;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PeakMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

std::int32_t AgentsFor(std::int32_t side) {
  return static_cast<std::int32_t>(kDefaultDensity * static_cast<double>(side) * side + 0.5);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Nanoseconds per free agent and step over steps steps from a fresh setup.
double CostOf(std::int32_t side, std::int64_t steps, int threads, std::uint64_t seed) {
  FastWorld world(side, side, AgentsFor(side), seed, FastWorld::kRebasePeriod, FastWorld::Layout::BySize, threads);
  std::int64_t agentSteps = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t s = 0; s < steps && world.FreeAgents() > 0; ++s) {
    agentSteps += world.FreeAgents();
    world.Step(7);
  }
  return Seconds(start) * 1e9 / static_cast<double>(std::max<std::int64_t>(agentSteps, 1));
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::int32_t> sides = {1024, 2048, 4096};
  std::int64_t rounds = 5;
  std::int64_t steps = 40;
  int threads = 1;
  std::vector<std::int64_t> peak;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--sides") {
      sides.clear();
      std::stringstream list(value());
      for (std::string side; std::getline(list, side, ',');)
        sides.push_back(static_cast<std::int32_t>(Number(side, "--sides")));
    } else if (arg == "--rounds") {
      rounds = Number(value(), "--rounds");
    } else if (arg == "--steps") {
      steps = Number(value(), "--steps");
    } else if (arg == "--threads") {
      threads = static_cast<int>(Number(value(), "--threads"));
    } else if (arg == "--peak") {
      for (const char* what : {"SIDE", "AGENTS", "STEPS"})
        peak.push_back(Number(value(), what));
    } else {
      Usage("unknown argument " + arg);
    }
  }
  if (!peak.empty()) {
    const auto start = std::chrono::steady_clock::now();
    FastWorld world(static_cast<std::int32_t>(peak[0]), static_cast<std::int32_t>(peak[0]),
                    static_cast<std::int32_t>(peak[1]), 1, FastWorld::kRebasePeriod, FastWorld::Layout::BySize,
                    threads);
    const double setup = Seconds(start);
    const auto stepping = std::chrono::steady_clock::now();
    for (std::int64_t s = 0; s < peak[2]; ++s)
      world.Step(7);
    const double stepped = Seconds(stepping);
    std::printf("%lld x %lld cells, %lld agents, %d threads: setup %.3f s, %.4f s per step, peak resident %.0f MB\n",
                static_cast<long long>(peak[0]), static_cast<long long>(peak[0]), static_cast<long long>(peak[1]),
                world.Threads(), setup, stepped / static_cast<double>(peak[2]), PeakMb());
    return 0;
  }
  std::vector<std::vector<double>> costs(sides.size());
  for (std::int64_t round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < sides.size(); ++k)
      costs[k].push_back(CostOf(sides[k], steps, threads, static_cast<std::uint64_t>(round + 1)));
  std::printf("side      agents  ns/agent-step  x first   (median of %lld rounds, %lld steps, %d threads)\n",
              static_cast<long long>(rounds), static_cast<long long>(steps), threads);
  const double first = Median(costs[0]);
  for (std::size_t k = 0; k < sides.size(); ++k) {
    const double cost = Median(costs[k]);
    std::printf("%5d %11d %14.2f %8.2f\n", sides[k], AgentsFor(sides[k]), cost, cost / first);
  }
  return 0;
}
