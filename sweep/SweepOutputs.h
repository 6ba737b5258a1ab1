#pragma once

#include "sweep/OutputFile.h"
#include "sweep/RunTable.h"
#include "sweep/StepSeries.h"
#include "sweep/Summary.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The writing side of a sweep: it sees outcomes only, never where they ran.
// Summary lines, series rows and table rows go out in plan order whatever
// order the runs finish in, so the same sweep gives the same bytes with any
// number of jobs or processes. They stream out as their turn comes and the
// mean lines are running sums, so what is kept is only what waits for its
// turn (series beyond a budget in spool files), never the sweep.
class SweepOutputs {
public:
  struct Settings {
    // Empty for none.
    std::string tablePath;
    TableKind tableKind = TableKind::Csv;
    // The table's provenance (ProvenanceText of its kind).
    std::string tableProvenance;
    std::string seriesPath;
    // The series' comment lines.
    std::string seriesProvenance;
    // Empty for none: the summary file, one row per combination.
    std::string summaryPath;
    // Its comment lines (CSV only).
    std::string summaryProvenance;
    // Capped runs are left out of the mean lines and the summary file.
    bool excludeCapped = false;
    // Told, at the end, of capped runs counted in the means all the same
    // (CappedRunsWarning); null: nobody is.
    std::function<void(const std::string& warning)> warn;
    // Rows of an earlier series kept ahead of this sweep's (--resume).
    std::string earlierSeries;
    // Rows of an earlier table kept ahead of this sweep's (--resume).
    std::vector<std::string> existingRows;
    // The runs of this plan that an earlier table holds, by plan index:
    // they count in the mean lines.
    std::vector<std::pair<std::size_t, RunResult>> earlierResults;
    // How often the series and then the table become their targets while
    // the sweep goes on (OutputFile::Publish), so that a job killed outright
    // loses little of them.
    std::chrono::seconds checkpoint{10};
    // Series waiting for their turn beyond this go to spool files.
    std::size_t seriesMemory = std::size_t{256} << 20;
    // And results, beside the table or else the series when one is a file.
    std::size_t resultMemory = std::size_t{64} << 20;
  };
  // A combination of parameters: what its mean lines say it is.
  struct Combination {
    std::string label;
    // Mean lines are printed for combinations of several replicates.
    std::int32_t replicates = 1;
  };

  // runs: the number of runs in the plan; willRun: the plan indices that
  // will be run (the others were done before). Opens the table's and the
  // series' temporary files: OutputError when that cannot be done.
  SweepOutputs(Settings settings, std::vector<Combination> combinations, std::size_t runs,
               const std::vector<std::size_t>& willRun, std::FILE* out, std::FILE* err);
  ~SweepOutputs();

  // One outcome as a scheduler delivers it.
  void Deliver(std::size_t index, const std::string& outcome);
  // Time for the checkpoint, if due.
  void Tick(std::chrono::steady_clock::time_point now);
  // Writes what is left: the finished runs that still waited, the mean
  // lines, and completes the table and the series. After an interruption
  // the runs that never finished are left out, and with none finished
  // nothing is written.
  void Finish(bool interrupted);

  std::size_t Finished() const { return finished_; }
  std::size_t ToRun() const { return toRun_; }
  // An output could not be written or a run failed: exit status 1.
  bool Failed() const { return failed_; }

private:
  enum class State : std::uint8_t { Skipped, Waiting, Arrived, Failed, Written };

  void Release();
  // Into the sums of the run's combination.
  void Count(const RunResult& result);
  void WriteRun(std::size_t index);
  // The buffered series rows, then the table rows, into their files.
  void Flush();
  void Print(const std::string& line);
  void Report(const std::string& message);
  void Report(const OutputError& error);
  // Reports the error of an output and gives it up.
  void Drop(std::unique_ptr<OutputFile>& file, const OutputError& error);

  Settings settings_;
  std::vector<Combination> combinations_;
  std::FILE* out_;
  std::FILE* err_;
  std::vector<State> states_;
  // Finished runs waiting for their turn, encoded without their series.
  std::unique_ptr<Spool> waiting_;
  // Runs of an earlier table, for the sums when their turn comes.
  std::map<std::size_t, RunResult> earlier_;
  std::vector<CombinationSums> sums_;
  // A run of each combination, for its parameters.
  std::vector<RunResult> firsts_;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::size_t toRun_ = 0;
  bool failed_ = false;
  bool stdoutLost_ = false;
  std::chrono::steady_clock::time_point lastCheckpoint_;
  std::unique_ptr<OutputFile> table_;
  std::string tableBuffer_;
  std::unique_ptr<OutputFile> series_;
  std::string seriesBuffer_;
  std::unique_ptr<Spool> spool_;
};

// "N capped runs are counted in the means as they ended; --exclude-capped
// leaves them out".
std::string CappedRunsWarning(std::size_t capped);
