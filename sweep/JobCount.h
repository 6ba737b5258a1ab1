#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct RunPlan;

// How many runs go side by side: as asked, else the CPUs this process may
// use (see AvailableCpus); never more than there are runs; fewer when that
// many runs would not fit in memory together (the budget, or three quarters
// of the memory when it is 0). requested 0 means "not asked".
int JobsForSweep(int requested, std::int64_t runs, double peakBytesOfRun, double budgetBytes = 0.0);

// The memory the system could give this process now without swapping
// (MemAvailable), else the free pages; 0 when neither is known.
double AvailableMemoryBytes();

// A run refused before any started: it would need more memory than there is.
class MemoryRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// Refuses a run that needs more bytes than the limit (0: than the memory
// free), saying which run needs how much against what. A run that cannot
// have its memory is refused before any starts, rather than failing after
// hours or taking the machine's memory from the other processes.
void CheckRunFits(const RunPlan& run, double neededBytes, std::int64_t limitBytes);

// What one run holds at its peak, from above: the fast world that places and
// steps the population with the field's bits and the canvas of its picture
// (0 pixels for none) beside it, or the analysis once the world is gone.
double PeakBytesOfRun(std::int32_t columns, std::int32_t rows, std::int32_t agents, double picturePixels);

// How many threads step one run's world: as asked, else, on fields of at
// least 1024 x 1024 cells, the CPUs this process may use shared out among
// the jobs running side by side; smaller fields step on one thread, where
// handing a step out costs more than it saves. requested 0 means "not asked".
int ThreadsForRun(int requested, int jobs, std::int32_t columns, std::int32_t rows);
