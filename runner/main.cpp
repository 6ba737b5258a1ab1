// vicsek-szalay-run: the model without a window, for experiments. This file
// only wires the units together: the options and the plan of runs, a
// scheduler to carry the runs out, and the outputs that receive them.
#include "platform/Exception.h"
#include "platform/Random.h"
#include "runner/SavedField.h"
#include "sweep/ExperimentFile.h"
#include "sweep/Interruption.h"
#include "sweep/JobCount.h"
#include "sweep/OneRun.h"
#include "sweep/Options.h"
#include "sweep/OutputFile.h"
#include "sweep/Plan.h"
#include "sweep/PlanText.h"
#include "sweep/ProgressDisplay.h"
#include "sweep/Revision.h"
#include "sweep/RunTable.h"
#include "sweep/StepSeries.h"
#include "sweep/SweepOutputs.h"
#include "sweep/ThreadScheduler.h"
#ifdef VSM_MPI
#include "runner/MpiLaunch.h"
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";

// The one place that chooses where runs are carried out.
std::unique_ptr<Scheduler> MakeScheduler(int jobs) {
#ifdef VSM_MPI
  if (std::unique_ptr<Scheduler> ranks = MakeMpiScheduler(jobs)) return ranks;
#endif
  return std::make_unique<ThreadScheduler>(jobs);
}

// Every process that carries out runs of the plan plans with the same seed.
std::uint64_t FirstSeed(const Options& options) {
  const std::uint64_t seed = options.seed ? *options.seed : TRandom().SeedFromClock();
#ifdef VSM_MPI
  return SameOnEveryRank(seed);
#else
  return seed;
#endif
}

// The end of a program whose standard output cannot take what it promised.
bool StandardOutputWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (errno == EPIPE) return false;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram, std::strerror(errno));
  return false;
}

int PrintAndCheck(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return StandardOutputWritten() ? 0 : 1;
}

int Sweep(const Options& options) {
  const std::uint64_t firstSeed = FirstSeed(options);
  const ExperimentPlan plan = MakePlan(options, firstSeed);
  const TableKind tableKind =
      options.tableFormat == TableFormat::JsonLines ? TableKind::JsonLines : TableKind::Csv;

  const Provenance provenance = ThisProgram(plan.provenance);

  SweepOutputs::Settings settings;
  std::vector<bool> done(plan.runs.size(), false);
  if (options.resume) {
    ResumePoint point = FindResumePoint(plan, tableKind, provenance, options.tablePath, options.csvPath);
    for (const std::string& note : point.notes)
      std::fprintf(stderr, "%s: %s\n", kProgram, note.c_str());
    for (const auto& [index, result] : point.done)
      done[index] = true;
    settings.existingRows = std::move(point.tableRows);
    settings.earlierSeries = std::move(point.seriesRows);
    // The runs done before count in the mean lines of their combinations.
    settings.earlierResults = std::move(point.done);
  }
  std::vector<std::size_t> order;
  for (const std::size_t index : plan.startOrder)
    if (!done[index]) order.push_back(index);

  double peak = 0.0;
  for (const std::size_t index : order) {
    const RunPlan& run = plan.runs[index];
    const double pixels =
        options.pngPath.empty() ? 0.0 : static_cast<double>(run.canvasWidth) * run.canvasHeight;
    peak = std::max(peak, PeakBytesOfRun(run.columns, run.rows, run.agents, pixels));
  }
  const int jobs = JobsForSweep(options.jobs, static_cast<std::int64_t>(order.size()), peak);
  if (options.planOnly) return PrintAndCheck(PlanText(plan, order, jobs, options.maxSteps));
  CheckNothingReplaced(options);

  // A path that cannot be written costs no run.
  try {
    for (const std::string& path : SweepFiles(options))
      CheckCanCreate(path);
    if (!plan.runs.empty())
      for (const std::string& path : RunFiles(options, plan, plan.runs.front()))
        CheckCanCreate(path);
  } catch (const OutputError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 2;
  }
  std::vector<std::string> targets = SweepFiles(options);
  for (const RunPlan& run : plan.runs)
    for (std::string& path : RunFiles(options, plan, run))
      targets.push_back(std::move(path));
  RemoveStaleTemporaries(targets);

  settings.tablePath = options.tablePath;
  settings.tableKind = tableKind;
  settings.tableProvenance = ProvenanceText(tableKind, provenance);
  settings.summaryPath = options.summaryPath;
  settings.summaryProvenance = ProvenanceText(
      SummaryFile::FormatFor(options.summaryPath) == SummaryFile::Format::JsonLines ? TableKind::JsonLines
                                                                                      : TableKind::Csv,
      provenance);
  settings.excludeCapped = options.excludeCapped;
  settings.seriesPath = options.csvPath;
  settings.seriesProvenance = ProvenanceText(TableKind::Csv, provenance);
  std::vector<SweepOutputs::Combination> combinations;
  for (const Combination& c : plan.combinations)
    combinations.push_back({CombinationLabel(c), plan.replicates});

  std::unique_ptr<Scheduler> scheduler = MakeScheduler(jobs);
  std::unique_ptr<SweepOutputs> outputs;
  if (scheduler->WritesOutputs())
    outputs = std::make_unique<SweepOutputs>(std::move(settings), std::move(combinations), plan.runs.size(),
                                             order, stdout, stderr);
  std::vector<ProgressDisplay::Run> expected(plan.runs.size());
  for (const std::size_t index : order) {
    const std::int32_t combination = plan.runs[index].combination;
    expected[index] = {combination, ExpectedSeconds(plan.combinations[static_cast<std::size_t>(combination)],
                                                    options.maxSteps)};
  }
  ProgressDisplay progress(stderr, ProgressDisplay::ModeFor(isatty(STDERR_FILENO) == 1, options.progress),
                           std::move(expected), order, jobs, ProgressDisplay::Clock::now());
  // Each run's own time, taken where it runs (0 for runs on other ranks);
  // read once its outcome has been handed over.
  std::vector<double> runSeconds(plan.runs.size(), 0.0);
  scheduler->Execute(
      order,
      [&](std::size_t index) {
        RunPlan run = plan.runs[index];
        run.threads = ThreadsForRun(options.threads, jobs, run.columns, run.rows);
        const auto start = ProgressDisplay::Clock::now();
        std::string outcome = CarryOutRun(plan, options, run);
        runSeconds[index] = std::chrono::duration<double>(ProgressDisplay::Clock::now() - start).count();
        return outcome;
      },
      [&](std::size_t index, std::string outcome) {
        if (!outputs) return;
        progress.Clear();
        progress.RunEnded(index, runSeconds[index], ProgressDisplay::Clock::now());
        outputs->Deliver(index, outcome);
      },
      [&] {
        if (!outputs) return;
        const auto now = ProgressDisplay::Clock::now();
        outputs->Tick(now);
        progress.Update(now);
      },
      StopRequested);
  if (!outputs) return 0;
  progress.Finish(ProgressDisplay::Clock::now());
  outputs->Finish(StopRequested());

  const int signal = StopSignal();
  if (signal == SIGPIPE) EndAsKilledBy(SIGPIPE);
  if (signal != 0) {
    std::fprintf(stderr, "%s: stopped by %s: %zu of %zu runs finished\n", kProgram,
                 signal == SIGINT ? "SIGINT" : "SIGTERM", outputs->Finished(), outputs->ToRun());
    return 128 + signal;
  }
  return outputs->Failed() ? 1 : 0;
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
  } catch (const OutputError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 1;
  }
}
