#pragma once

#include "sweep/Options.h"
#include "sweep/OutputFile.h"
#include "sweep/Scheduler.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What differs between the programs that carry out a sweep (the command
// line, the Python module): where its words go, what stops it besides a
// signal, and where its runs are carried out. Everything else a sweep does
// is RunSweep's, so that the same options make the same files everywhere.
struct SweepIo {
  // The summary and mean lines.
  std::FILE* out = stdout;
  // Problems (a run failed, an output was lost) and the progress display.
  std::FILE* err = stderr;
  // The progress display redraws one line in place when err is a terminal.
  bool errIsTerminal = false;
  // What resuming found and dropped, one message at a time.
  std::function<void(const std::string& note)> note;
  // The capped runs counted in the means (CappedRunsWarning), once at the
  // end.
  std::function<void(const std::string& warning)> warn;
  // Asked on the calling thread at least every quarter second while runs go
  // on; true stops the sweep as a signal does (the finished runs are
  // written). Null: signals alone stop it.
  std::function<bool()> interrupted;
  // Told on the calling thread as each run ends: how many of the runs to
  // make have ended, of how many; for a progress display of the caller's.
  std::function<void(std::size_t ended, std::size_t toRun)> runEnded;
  // The ranks of an MPI job, when this process is one; null, or a null
  // scheduler, for threads of this process.
  std::function<std::unique_ptr<Scheduler>(int jobs)> ranks;
  // False in a process whose outputs another one writes (an MPI rank other
  // than the first): it takes no lock on them.
  bool writer = true;
  // Makes every process that plans the runs plan them with one seed; null
  // for a process alone.
  std::function<std::uint64_t(std::uint64_t seed)> sameSeed;
};

// How a sweep ended.
struct SweepEnd {
  // The text of --plan: nothing was run or written.
  std::optional<std::string> plan;
  // False in a process that carried out runs for another one, which wrote
  // the outputs (an MPI rank); the rest then says nothing.
  bool wroteOutputs = true;
  // Stopped by a signal or by io.interrupted before all runs finished.
  bool stopped = false;
  // A run failed or an output could not be written: the problem went to err.
  bool failed = false;
  std::size_t finished = 0;
  std::size_t toRun = 0;
};

// An output that cannot be created, found before any run was made: nothing
// was run or written.
class OutputRefused : public OutputError {
public:
  using OutputError::OutputError;
};

// Carries out the sweep the options describe: the plan, the runs an earlier
// table holds left out (--resume), the runs on the scheduler, every output
// whole or not at all, the progress display, the warnings. Throws
// UsageError (outputs that would replace a file, the options' own checks),
// TableReadError (a table that cannot be resumed), OutputRefused, and
// OutputError when an output cannot be opened.
SweepEnd RunSweep(const Options& options, const SweepIo& io);
