#pragma once

#include <cstdint>

// How many runs go side by side: as asked, else the CPUs this process may
// use (see AvailableCpus); never more than there are runs; fewer when that
// many runs would not fit in memory together (three quarters of it are
// theirs). requested 0 means "not asked".
int JobsForSweep(int requested, std::int64_t runs, double peakBytesOfRun);

// What one run holds at its peak, from above: the fast world that places and
// steps the population, then the analysis beside it and the canvas of its
// picture (0 pixels for none).
double PeakBytesOfRun(std::int32_t columns, std::int32_t rows, std::int32_t agents, double picturePixels);

// How many threads step one run's world: as asked, else, on fields of at
// least 1024 x 1024 cells, the CPUs this process may use shared out among
// the jobs running side by side; smaller fields step on one thread, where
// handing a step out costs more than it saves. requested 0 means "not asked".
int ThreadsForRun(int requested, int jobs, std::int32_t columns, std::int32_t rows);
