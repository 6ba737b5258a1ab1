#include "sweep/JobCount.h"

#include "sweep/CpuCount.h"
#include "sweep/Plan.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

double PeakBytesOfRun(std::int32_t columns, std::int32_t rows, std::int32_t agents, double picturePixels) {
  // A cell's count and flags and its linear State (9 bytes), and at the end
  // the field as bits beside them; an agent's place in the free list, its
  // index and its byte of heading, the cell it can be the first to register
  // in, its place among the stopped and in a lane's list of them, and in the
  // sort's list. The analysis comes once the world is let go: its labels,
  // the largest cluster's table and bits, the null model's fields.
  constexpr double kStepPerCell = 9.0 + 1.0 / 8.0;
  constexpr double kAnalysisPerCell = 10.0;
  constexpr double kPerAgent = 8.0 + 4.0 + 1.0 + 4.0 + 8.0 + 8.0 + 8.0;
  const double cells = static_cast<double>(columns) * rows;
  return std::max(cells * kStepPerCell + std::max(agents, 0) * kPerAgent + 4.0 * picturePixels,
                  cells * kAnalysisPerCell) +
         (1 << 20);
}

int JobsForSweep(int requested, std::int64_t runs, double peakBytesOfRun, double budgetBytes) {
  std::int64_t jobs = requested > 0 ? requested : AvailableCpus();
  jobs = std::max<std::int64_t>(1, std::min(jobs, runs));
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (((pages > 0 && pageSize > 0) || budgetBytes > 0) && peakBytesOfRun > 0) {
    const double budget = budgetBytes > 0 ? budgetBytes
                                          : 0.75 * static_cast<double>(pages) * static_cast<double>(pageSize);
    const double fit = std::floor(budget / peakBytesOfRun);
    jobs = fit < 1.0 ? 1 : std::min<std::int64_t>(jobs, static_cast<std::int64_t>(std::min(fit, 1e9)));
  }
  return static_cast<int>(jobs);
}

double AvailableMemoryBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kibibytes = 0.0;
  std::string unit;
  while (meminfo >> key >> kibibytes >> unit)
    if (key == "MemAvailable:") return kibibytes * 1024.0;
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
}

void CheckRunFits(const RunPlan& run, double neededBytes, std::int64_t limitBytes) {
  const double limit = limitBytes > 0 ? static_cast<double>(limitBytes) : AvailableMemoryBytes();
  if (limit <= 0.0 || neededBytes <= limit) return;
  const auto gigabytes = [](double bytes) {
    constexpr double kMebibyte = 1024.0 * 1024.0;
    char text[32];
    if (bytes < 1024.0 * kMebibyte)
      std::snprintf(text, sizeof text, "%.0f MiB", bytes / kMebibyte);
    else
      std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * kMebibyte));
    return std::string(text);
  };
  throw MemoryRefused("a run of " + std::to_string(run.columns) + "x" + std::to_string(run.rows) + " cells and " +
                      std::to_string(run.agents) + " agents needs about " + gigabytes(neededBytes) +
                      ", more than the " + gigabytes(limit) +
                      (limitBytes > 0 ? " that --memory allows" : " of memory free"));
}

int ThreadsForRun(int requested, int jobs, std::int32_t columns, std::int32_t rows) {
  if (requested > 0) return requested;
  constexpr std::int64_t kLargeField = 1024 * 1024;
  if (static_cast<std::int64_t>(columns) * rows < kLargeField) return 1;
  return std::max(1, AvailableCpus() / std::max(jobs, 1));
}
