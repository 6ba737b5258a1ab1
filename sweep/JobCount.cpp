#include "sweep/JobCount.h"

#include "sweep/CpuCount.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

double PeakBytesOfRun(std::int32_t columns, std::int32_t rows, std::int32_t agents, double picturePixels) {
  // A cell's count, flags and linear State (13 bytes), then the analysis's
  // mask, labels and table of sums; an agent's place in the free list, its
  // index and turn, the cell it can be the first to register in, its place
  // among the stopped and in a lane's list of them, and in the sort's list.
  constexpr double kPerCell = 13.0 + 10.0;
  constexpr double kPerAgent = 8.0 + 4.0 + 1.0 + 4.0 + 8.0 + 8.0 + 8.0;
  const double cells = static_cast<double>(columns) * rows;
  return cells * kPerCell + std::max(agents, 0) * kPerAgent + 4.0 * picturePixels + (1 << 20);
}

int JobsForSweep(int requested, std::int64_t runs, double peakBytesOfRun) {
  std::int64_t jobs = requested > 0 ? requested : AvailableCpus();
  jobs = std::max<std::int64_t>(1, std::min(jobs, runs));
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0 && peakBytesOfRun > 0) {
    const double budget = 0.75 * static_cast<double>(pages) * static_cast<double>(pageSize);
    const double fit = std::floor(budget / peakBytesOfRun);
    jobs = fit < 1.0 ? 1 : std::min<std::int64_t>(jobs, static_cast<std::int64_t>(std::min(fit, 1e9)));
  }
  return static_cast<int>(jobs);
}

int ThreadsForRun(int requested, int jobs, std::int32_t columns, std::int32_t rows) {
  if (requested > 0) return requested;
  constexpr std::int64_t kLargeField = 1024 * 1024;
  if (static_cast<std::int64_t>(columns) * rows < kLargeField) return 1;
  return std::max(1, AvailableCpus() / std::max(jobs, 1));
}
