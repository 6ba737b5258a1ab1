// The reference ensemble the analysis calibrates its dimensions against:
// lattice DLA grown by known_shapes::Dla, a dozen seeds at each of a ladder
// of masses, each measured as a run's largest cluster is, and the radius of
// gyration of each (the ensemble dimension's reference). Writes the table
// analysis/DlaReference.inc holds (scripts/dla-reference.sh):
//
//   dla_reference [largest mass]
//
// Rows up to the largest mass only (all without it): the same rows, to the
// bit, as the full table's, so that a test can grow the small ones again.
#include "analysis/Analysis.h"
#include "analysis/KnownShapes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace known_shapes;

constexpr std::int64_t kMasses[] = {10, 20, 40, 100, 250, 500, 1000, 2000, 5000, 10000, 20000, 50000};
constexpr unsigned kFirstSeed = 1001;
constexpr unsigned kSeeds = 12;
// The three dimensions, then the log of the radius of gyration.
const char* const kEstimators[] = {"mass_dimension", "box_dimension", "correlation_dimension", "largest_rg"};
constexpr int kCount = 4;

struct Figures {
  double values[kCount] = {std::nan(""), std::nan(""), std::nan(""), std::nan("")};
};

Figures Measured(std::int64_t mass, unsigned seed) {
  const Shape shape = Dla(seed, static_cast<std::size_t>(mass));
  std::int64_t reach = 0;
  for (const auto& [c, r] : shape)
    reach = std::max({reach, std::abs(c), std::abs(r)});
  // Room all round, so that no window meets the cluster's other side.
  const auto side = static_cast<std::int32_t>(4 * reach + 16);
  const FieldAnalysis analysis = AnalyseField(Placed(side, shape, side / 2, side / 2));
  Figures figures;
  for (const Measure& m : analysis.measures)
    for (int e = 0; e < kCount; ++e)
      if (m.name == kEstimators[e]) figures.values[e] = e == kCount - 1 ? std::log(m.value) : m.value;
  return figures;
}

} // namespace

int main(int argc, char** argv) {
  const std::int64_t largest = argc > 1 ? std::atoll(argv[1]) : kMasses[std::size(kMasses) - 1];
  std::vector<std::pair<std::int64_t, unsigned>> jobs;
  for (const std::int64_t mass : kMasses)
    if (mass <= largest)
      for (unsigned s = 0; s < kSeeds; ++s)
        jobs.emplace_back(mass, kFirstSeed + s);
  std::vector<Figures> results(jobs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  // Eight at most: the machine is shared.
  for (unsigned t = 0; t < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++t)
    threads.emplace_back([&] {
      for (std::size_t j; (j = next++) < jobs.size();)
        results[j] = Measured(jobs[j].first, jobs[j].second);
    });
  for (std::thread& t : threads)
    t.join();

  std::printf("// Lattice DLA (known_shapes::Dla, seeds %u to %u) measured by the analysis:\n"
              "// mass, then per estimator (mass_dimension, box_dimension,\n"
              "// correlation_dimension) the seeds that gave a figure, the figures' mean\n"
              "// and their standard deviation, and the same of the log of the radius of\n"
              "// gyration. Made by scripts/dla-reference.sh; not to be edited by hand.\n",
              kFirstSeed, kFirstSeed + kSeeds - 1);
  for (std::size_t row = 0; row < jobs.size(); row += kSeeds) {
    std::printf("{%lld", static_cast<long long>(jobs[row].first));
    for (int e = 0; e < kCount; ++e) {
      std::vector<double> values;
      for (std::size_t j = row; j < row + kSeeds; ++j)
        if (!std::isnan(results[j].values[e])) values.push_back(results[j].values[e]);
      double mean = 0.0;
      for (const double v : values)
        mean += v;
      mean /= static_cast<double>(values.size());
      double squares = 0.0;
      for (const double v : values)
        squares += (v - mean) * (v - mean);
      const bool enough = values.size() >= 2;
      std::printf(", {%zu, %s, %s}", values.size(), enough ? std::to_string(mean).c_str() : "NAN",
                  enough ? std::to_string(std::sqrt(squares / static_cast<double>(values.size() - 1))).c_str()
                         : "NAN");
    }
    std::printf("},\n");
  }
  return 0;
}
