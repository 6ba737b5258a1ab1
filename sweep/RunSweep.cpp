#include "sweep/RunSweep.h"

#include "platform/Random.h"
#include "sweep/Interruption.h"
#include "sweep/JobCount.h"
#include "sweep/OneRun.h"
#include "sweep/Plan.h"
#include "sweep/PlanText.h"
#include "sweep/ProgressDisplay.h"
#include "sweep/RunOutcome.h"
#include "sweep/RunTable.h"
#include "sweep/SweepOutputs.h"
#include "sweep/ThreadScheduler.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The runs of the plan still to make, in the order they start, and what the
// outputs keep of an earlier sweep.
struct Remaining {
  std::vector<std::size_t> order;
  SweepOutputs::Settings settings;
};

Remaining RemainingRuns(const Options& options, const ExperimentPlan& plan, TableKind tableKind,
                        const Provenance& provenance, const SweepIo& io) {
  Remaining remaining;
  std::vector<bool> done(plan.Runs(), false);
  // Only the process that writes reads the table: another rank, started
  // late, would find it already growing under the writer's hands.
  if (options.resume && io.writer) {
    ResumePoint point = FindResumePoint(plan, tableKind, provenance, options.tablePath, options.csvPath,
                                        ClustersPathForTable(options.tablePath));
    for (const std::string& note : point.notes)
      io.note(note);
    for (const KeptRows& rows : point.table.rows)
      done[rows.index] = true;
    remaining.settings.earlierTable = std::move(point.table);
    remaining.settings.earlierSeries = std::move(point.series);
    remaining.settings.earlierClusters = std::move(point.clusters);
  }
  for (std::size_t k = 0; k < plan.Runs(); ++k)
    if (const std::size_t index = plan.StartAt(k); !done[index]) remaining.order.push_back(index);
  return remaining;
}

// The run of the plan that takes the most memory, and how much.
struct Peak {
  double bytes = 0.0;
  std::optional<RunPlan> run;
};

Peak LargestRun(const Options& options, const ExperimentPlan& plan, const std::vector<std::size_t>& order) {
  Peak peak;
  // Every run of a combination takes as much: one look at each that runs.
  std::vector<bool> seen(plan.Combinations(), false);
  for (const std::size_t index : order) {
    const std::size_t c = plan.CombinationOf(index);
    if (seen[c]) continue;
    seen[c] = true;
    const Combination combination = plan.CombinationAt(c);
    const FieldSize& field = combination.field;
    const double pixels =
        options.pngPath.empty() ? 0.0 : static_cast<double>(field.canvasWidth) * field.canvasHeight;
    const double bytes = PeakBytesOfRun(field.columns, field.rows, combination.agents.count, pixels);
    if (bytes > peak.bytes) peak = {bytes, plan.RunAt(index)};
  }
  return peak;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string TimingsText(const RunResult::Timings& t) {
  return "setup_s=" + SecondsText(t.setup) + " steps_s=" + SecondsText(t.steps) +
         " analysis_s=" + SecondsText(t.analysis) + " outputs_s=" + SecondsText(t.outputs);
}

// One sweep at a time writes a table, a series or a summary, from the look
// at what an earlier one left to the last rename.
std::vector<std::unique_ptr<OutputLock>> LockOutputs(const Options& options) {
  std::vector<std::unique_ptr<OutputLock>> locks;
  try {
    for (const std::string& path : SweepFiles(options))
      locks.push_back(std::make_unique<OutputLock>(path));
  } catch (const OutputError& error) {
    throw OutputRefused(error.what(), error.Error());
  }
  return locks;
}

// A path that cannot be written costs no run; temporaries of killed sweeps
// writing the same files go.
void PrepareOutputs(const Options& options, const ExperimentPlan& plan) {
  try {
    for (const std::string& path : SweepFiles(options))
      CheckCanCreate(path);
    if (plan.Runs() > 0)
      for (const std::string& path : RunFiles(options, plan, plan.RunAt(0)))
        CheckCanCreate(path);
  } catch (const OutputError& error) {
    throw OutputRefused(error.what(), error.Error());
  }
  std::vector<std::string> targets = SweepFiles(options);
  if (const std::string clusters = ClustersPathForTable(options.tablePath); !clusters.empty())
    targets.push_back(clusters);
  for (std::size_t index = 0; index < plan.Runs(); ++index)
    for (std::string& path : RunFiles(options, plan, plan.RunAt(index)))
      targets.push_back(std::move(path));
  RemoveStaleTemporaries(targets);
}

void NameOutputs(SweepOutputs::Settings& settings, const Options& options, TableKind tableKind,
                 const Provenance& provenance) {
  settings.tablePath = options.tablePath;
  settings.tableKind = tableKind;
  settings.tableProvenance = ProvenanceText(tableKind, provenance);
  settings.summaryPath = options.summaryPath;
  // The summary's figures depend on --exclude-capped too, which no run does.
  Provenance ofSummary = provenance;
  if (options.excludeCapped) ofSummary.options += " --exclude-capped";
  settings.summaryProvenance = ProvenanceText(
      SummaryFile::FormatFor(options.summaryPath) == SummaryFile::Format::JsonLines ? TableKind::JsonLines
                                                                                    : TableKind::Csv,
      ofSummary);
  settings.excludeCapped = options.excludeCapped;
  settings.seriesPath = options.csvPath;
  settings.clustersPath = ClustersPathForTable(options.tablePath);
  settings.seriesProvenance = ProvenanceText(TableKind::Csv, provenance);
}

// A sweep that varies --cells has its combinations in groups that differ
// only in the side.
void SizeGroups(const ExperimentPlan& plan, SweepOutputs::Combinations& combinations) {
  const std::vector<FieldSize>& fields = plan.fields;
  const bool varies = std::any_of(fields.begin(), fields.end(), [&](const FieldSize& field) {
    return field.GivenAsCells() && field != fields.front();
  });
  if (!varies) return;
  combinations.groupSize = fields.size();
  combinations.side = [&plan](std::size_t c) { return plan.fields[c % plan.fields.size()].columns; };
  combinations.groupLabel = [&plan](std::size_t group) {
    const Combination first = plan.CombinationAt(group * plan.fields.size());
    std::string sides;
    for (const FieldSize& field : plan.fields)
      sides += (sides.empty() ? "" : ",") + std::to_string(field.columns);
    return "agents=" + std::to_string(first.agents.count) + " threshold=" + std::to_string(first.threshold) +
           " cells=" + sides;
  };
}

SweepOutputs::Combinations Combinations(const ExperimentPlan& plan) {
  SweepOutputs::Combinations combinations{
      plan.Combinations(), plan.replicates,
      [&plan](std::size_t c) { return CombinationLabel(plan.CombinationAt(c)); }, true};
  SizeGroups(plan, combinations);
  return combinations;
}

ProgressDisplay MakeProgress(const Options& options, const ExperimentPlan& plan,
                             const std::vector<std::size_t>& order, int jobs, const SweepIo& io) {
  const ProgressDisplay::Mode mode = ProgressDisplay::ModeFor(io.errIsTerminal, options.progress);
  const auto now = ProgressDisplay::Clock::now();
  // A display that shows nothing keeps no figure for each run.
  if (mode == ProgressDisplay::Mode::Off) return ProgressDisplay(io.err, mode, {}, {}, jobs, now);
  std::vector<ProgressDisplay::Run> expected(plan.Runs());
  std::vector<double> ofCombination(plan.Combinations(), -1.0);
  for (const std::size_t index : order) {
    const std::size_t combination = plan.CombinationOf(index);
    if (ofCombination[combination] < 0.0)
      ofCombination[combination] = ExpectedSeconds(plan.CombinationAt(combination), options.maxSteps);
    expected[index] = {static_cast<std::int32_t>(combination), ofCombination[combination]};
  }
  return ProgressDisplay(io.err, mode, std::move(expected), order, jobs, now);
}

// The one place that chooses where runs are carried out.
std::unique_ptr<Scheduler> MakeScheduler(const SweepIo& io, int jobs) {
  if (io.ranks)
    if (std::unique_ptr<Scheduler> ranks = io.ranks(jobs)) return ranks;
  return std::make_unique<ThreadScheduler>(jobs);
}

// Every process that carries out runs of the plan plans with the same seed.
std::uint64_t FirstSeed(const Options& options, const SweepIo& io) {
  std::uint64_t firstSeed = options.seed ? *options.seed : TRandom().SeedFromClock();
  if (io.sameSeed) firstSeed = io.sameSeed(firstSeed);
  return firstSeed;
}

// A resume with nothing left to run leaves an existing summary as it is:
// nothing new would be in it, and the clusters beside the table went when
// its last run came in, so its ensemble could not be computed again.
void KeepFinishedSummary(SweepOutputs::Settings& settings, const Options& options,
                         const std::vector<std::size_t>& order) {
  struct stat summary {};
  if (options.resume && order.empty() && stat(settings.summaryPath.c_str(), &summary) == 0 &&
      S_ISREG(summary.st_mode))
    settings.summaryPath.clear();
}

// What the runs share while the scheduler carries them out: where their
// outcomes go, the progress shown, and the times --timings sums.
class Execution {
public:
  Execution(const Options& options, const ExperimentPlan& plan, const std::vector<std::size_t>& order, int jobs,
            const SweepIo& io, SweepOutputs* outputs)
      : options_(options), plan_(plan), order_(order), jobs_(jobs), io_(io), outputs_(outputs),
        progress_(MakeProgress(options, plan, order, jobs, io)), runSeconds_(plan.Runs(), 0.0),
        began_(ProgressDisplay::Clock::now()) {}

  // On the thread the scheduler gives the run.
  std::string CarryOut(std::size_t index) {
    RunPlan run = plan_.RunAt(index);
    run.threads = ThreadsForRun(options_.threads, jobs_, run.columns, run.rows);
    const auto start = ProgressDisplay::Clock::now();
    std::string outcome = CarryOutRun(plan_, options_, run);
    runSeconds_[index] = std::chrono::duration<double>(ProgressDisplay::Clock::now() - start).count();
    return outcome;
  }

  void Delivered(std::size_t index, const std::string& outcome) {
    if (!outputs_) return;
    progress_.Clear();
    progress_.RunEnded(index, runSeconds_[index], ProgressDisplay::Clock::now());
    if (options_.timings) ReportTimings(outcome);
    TimeOutputs([&] { outputs_->Deliver(index, outcome); });
    if (io_.runEnded) io_.runEnded(++ended_, order_.size());
  }

  void Tick() {
    if (!outputs_) return;
    if (io_.interrupted && !StopRequested() && io_.interrupted()) RequestStop();
    const auto now = ProgressDisplay::Clock::now();
    outputs_->Tick(now);
    progress_.Update(now);
  }

  void Finish(SweepEnd& end) {
    progress_.Finish(ProgressDisplay::Clock::now());
    end.stopped = StopRequested();
    TimeOutputs([&] { outputs_->Finish(end.stopped); });
    if (options_.timings)
      std::fprintf(
          io_.err, "timings runs=%zu %s wall_s=%s\n", timed_, TimingsText(sum_).c_str(),
          SecondsText(std::chrono::duration<double>(ProgressDisplay::Clock::now() - began_).count()).c_str());
    end.failed = outputs_->Failed();
    end.finished = outputs_->Finished();
    end.toRun = outputs_->ToRun();
  }

private:
  void ReportTimings(const std::string& outcome) {
    const RunOutcome decoded = DecodeOutcome(outcome);
    if (decoded.kind != RunOutcome::Kind::Finished) return;
    const RunResult::Timings& t = decoded.result.timings;
    std::fprintf(io_.err, "timings run=%lld %s\n", static_cast<long long>(decoded.result.run),
                 TimingsText(t).c_str());
    sum_.setup += t.setup;
    sum_.steps += t.steps;
    sum_.analysis += t.analysis;
    sum_.outputs += t.outputs;
    ++timed_;
  }

  // The sweep's own writing counts among the outputs' time.
  template <typename Write> void TimeOutputs(Write&& write) {
    const auto from = ProgressDisplay::Clock::now();
    write();
    sum_.outputs += std::chrono::duration<double>(ProgressDisplay::Clock::now() - from).count();
  }

  const Options& options_;
  const ExperimentPlan& plan_;
  const std::vector<std::size_t>& order_;
  int jobs_;
  const SweepIo& io_;
  SweepOutputs* outputs_;
  ProgressDisplay progress_;
  // Each run's own time, taken where it runs (0 for runs on other ranks);
  // read once its outcome has been handed over.
  std::vector<double> runSeconds_;
  std::size_t ended_ = 0;
  // With --timings: the runs' own times summed, the sweep's writing in the
  // outputs.
  RunResult::Timings sum_;
  std::size_t timed_ = 0;
  ProgressDisplay::Clock::time_point began_;
};

} // namespace

SweepEnd RunSweep(const Options& options, const SweepIo& io) {
  const ExperimentPlan plan = MakePlan(options, FirstSeed(options, io));
  const TableKind tableKind =
      options.tableFormat == TableFormat::JsonLines ? TableKind::JsonLines : TableKind::Csv;
  const Provenance provenance = ThisProgram(plan.provenance);

  const std::vector<std::unique_ptr<OutputLock>> locks =
      options.planOnly || !io.writer ? std::vector<std::unique_ptr<OutputLock>>() : LockOutputs(options);
  Remaining remaining = RemainingRuns(options, plan, tableKind, provenance, io);
  const std::vector<std::size_t>& order = remaining.order;
  const Peak peak = LargestRun(options, plan, order);
  const int jobs = JobsForSweep(options.jobs, static_cast<std::int64_t>(order.size()), peak.bytes,
                                static_cast<double>(options.memory));
  SweepEnd end;
  if (options.planOnly) {
    end.plan = PlanText(plan, order, jobs, options.maxSteps);
    return end;
  }
  if (peak.run) CheckRunFits(*peak.run, peak.bytes, options.memory);
  // A rank that writes nothing has nothing to check: the writer puts the
  // table in place at its first finished run, which a rank started later
  // would take for a table of another sweep.
  if (io.writer) {
    CheckNothingReplaced(options);
    PrepareOutputs(options, plan);
  }

  SweepOutputs::Settings& settings = remaining.settings;
  NameOutputs(settings, options, tableKind, provenance);
  KeepFinishedSummary(settings, options, order);
  settings.warn = io.warn;
  std::unique_ptr<Scheduler> scheduler = MakeScheduler(io, jobs);
  std::unique_ptr<SweepOutputs> outputs;
  try {
    if (scheduler->WritesOutputs())
      outputs = std::make_unique<SweepOutputs>(std::move(settings), Combinations(plan), plan.Runs(), order,
                                               io.out, io.err);
  } catch (const OutputError&) {
    // Stopped while a pipe waited for its reader: no run was made.
    if (!StopRequested()) throw;
    end.stopped = true;
    end.toRun = order.size();
    return end;
  }
  Execution execution(options, plan, order, jobs, io, outputs.get());
  scheduler->Execute(
      order, [&](std::size_t index) { return execution.CarryOut(index); },
      [&](std::size_t index, std::string outcome) { execution.Delivered(index, outcome); },
      [&] { execution.Tick(); }, StopRequested);
  end.wroteOutputs = outputs != nullptr;
  if (!outputs) return end;
  execution.Finish(end);
  return end;
}
