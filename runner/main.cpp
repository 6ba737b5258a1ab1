// vicsek-szalay-run: the model without a window, for experiments. This file
// reads the command line, hands the sweep to RunSweep (or answers --help,
// --version, --analyse, --write-experiment itself) and turns how it ended
// into the exit status.
#include "platform/Exception.h"
#include "platform/Random.h"
#include "runner/SavedField.h"
#include "sweep/ExperimentFile.h"
#include "sweep/Interruption.h"
#include "sweep/JobCount.h"
#include "sweep/Options.h"
#include "sweep/OutputFile.h"
#include "sweep/Revision.h"
#include "sweep/RunSweep.h"
#include "sweep/RunTable.h"
#ifdef VSM_MPI
#include "runner/MpiLaunch.h"
#endif

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";

// The end of a program whose standard output cannot take what it promised.
bool StandardOutputWritten() {
  // Buffered text can fail as late as the flush, while the stream's error flag remembers a write
  // that failed earlier; both have to be good.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  // A reader that went away gets no message, but the caller still learns of the failure.
  if (errno == EPIPE) return false;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram, std::strerror(errno));
  return false;
}

// Gives the exit status. The result of fputs need not be looked at, since a failed write leaves
// the stream's error flag set for the check.
int PrintAndCheck(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return StandardOutputWritten() ? 0 : 1;
}

// The sweep on the standard streams, as one rank of an MPI job where a
// launcher started it.
int Sweep(const Options& options) {
  SweepIo io;
  io.errIsTerminal = isatty(STDERR_FILENO) == 1;
  io.note = [](const std::string& note) { std::fprintf(stderr, "%s: %s\n", kProgram, note.c_str()); };
  io.warn = [](const std::string& warning) {
    std::fprintf(stderr, "%s: warning: %s\n", kProgram, warning.c_str());
  };
#ifdef VSM_MPI
  io.ranks = MakeMpiScheduler;
  io.sameSeed = SameOnEveryRank;
  io.writer = WritesOutputsHere();
#endif
  const SweepEnd end = RunSweep(options, io);
  if (end.plan) return PrintAndCheck(*end.plan);
  if (!end.wroteOutputs) return 0;
  const int signal = StopSignal();
  if (signal == SIGPIPE) EndAsKilledBy(SIGPIPE);
  if (signal != 0) {
    std::fprintf(stderr, "%s: stopped by %s: %zu of %zu runs finished\n", kProgram,
                 signal == SIGINT ? "SIGINT" : "SIGTERM", end.finished, end.toRun);
    return 128 + signal;
  }
  return end.failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  InstallInterruptionHandlers();
  // A closed standard output would hand its number to the next file opened,
  // and the summary lines would go into an output file: nothing runs.
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
#ifdef VSM_MPI
  const MpiLaunch mpi(argc, argv);
#endif
  Options options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Exception& error) {
    // As the window's error box shows it: the message and a full stop.
    std::fprintf(stderr, "%s.\n", error.Message().c_str());
    return 2;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, error.what(), kProgram);
    return 2;
  }
  if (options.help) return PrintAndCheck(UsageText());
  if (options.version)
    return PrintAndCheck(ProgramAndVersion() + "\nrevision " + SourceRevision() + "\nrandom generator " +
                         RandomGeneratorName() + "\n");
  if (!options.analysePath.empty()) {
    const SavedFieldAnalysis analysed = AnalyseSavedField(options.analysePath);
    if (analysed.status != 0) {
      std::fprintf(stderr, "%s: %s\n", kProgram, analysed.error.c_str());
      return analysed.status;
    }
    return PrintAndCheck(analysed.text);
  }
  try {
    if (!options.writeExperimentPath.empty()) {
      WriteWholeFile(options.writeExperimentPath, FormatExperiment(options.settings));
      return 0;
    }
    return Sweep(options);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, error.what(), kProgram);
    return 2;
  } catch (const TableReadError& error) {
    std::fprintf(stderr, "%s: cannot resume: %s\n", kProgram, error.what());
    return 2;
  } catch (const OutputRefused& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 2;
  } catch (const MemoryRefused& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 2;
  } catch (const OutputError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 1;
  }
}
