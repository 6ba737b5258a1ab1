#pragma once

#include "sweep/Scheduler.h"

#include <cstdint>
#include <memory>

// The runner as one rank of an MPI job, when an MPI launcher (mpirun,
// mpiexec, srun) started it; a plain process otherwise, exactly as without
// MPI. Every rank reads the same options and plans the same runs; the
// first rank alone prints and writes the table, the summaries and the
// series, so the standard output and standard error of the other ranks go
// to /dev/null, and what they have to say travels in the runs' outcomes.
// The first rank's standard output goes to the launcher through a thread
// that never makes the program wait, even where the launcher has stopped
// reading.
class MpiLaunch {
public:
  // Make it in main, before the options are read and before any thread
  // starts. When MPI cannot start, says why and ends the process (status 1).
  MpiLaunch(int& argc, char**& argv);
  // Hands the launcher the output still due (waiting up to ten seconds
  // for it to take it) and ends MPI; after a lost rank it leaves that to the
  // launcher, which is ending the job anyway, rather than wait for ranks
  // that are gone.
  ~MpiLaunch();
  MpiLaunch(const MpiLaunch&) = delete;
  MpiLaunch& operator=(const MpiLaunch&) = delete;
};

// The runs spread over the ranks, jobs threads on this one; null when the
// process is no rank of an MPI job.
std::unique_ptr<Scheduler> MakeMpiScheduler(int jobs);

// False on an MPI rank other than the first, which writes the outputs.
bool WritesOutputsHere();

// The first rank's value on every rank (a seed from the clock), the value
// itself outside an MPI job. Every rank calls it at the same point.
std::uint64_t SameOnEveryRank(std::uint64_t value);
