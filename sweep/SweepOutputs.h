#pragma once

#include "sweep/FiniteSize.h"
#include "sweep/OutputFile.h"
#include "sweep/RunTable.h"
#include "sweep/StepSeries.h"
#include "sweep/Summary.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The writing side of a sweep: it sees outcomes only, never where they ran.
// A run's table row and series rows reach their files the moment it ends,
// in whatever order the runs end, so that a job killed outright keeps every
// run it finished; a sweep that comes to its end leaves both files in plan
// order, so the same sweep gives the same bytes with any number of jobs or
// processes. Summary lines and the mean lines go out in plan order (the
// means are running sums), and so do the rows of a device or a pipe, which
// cannot be reordered afterwards: what is kept is only what waits for its
// turn (beyond a budget in spool files), never the sweep.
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
    // Empty for none: each run's clusters beside the table (ClustersRow),
    // with the series' comment lines.
    std::string clustersPath;
    // Empty for none: the summary file, one row per combination.
    std::string summaryPath;
    // Its comment lines (CSV only).
    std::string summaryProvenance;
    // Capped runs are left out of the mean lines and the summary file.
    bool excludeCapped = false;
    // Told, at the end, of capped runs counted in the means all the same
    // (CappedRunsWarning); null: nobody is.
    std::function<void(const std::string& warning)> warn;
    // What this sweep keeps of an earlier table, its clusters and series
    // (--resume): it goes on in them, or copies the rows kept into new ones.
    // The runs of the earlier table count in the mean lines and the summary,
    // each read back from the table (and its clusters from beside it) when
    // its turn in plan order comes.
    EarlierFile earlierTable;
    EarlierFile earlierSeries;
    EarlierFile earlierClusters;
    // How often the series and then the table reach the disk itself
    // (fsync) while the sweep goes on, so that a machine that goes down
    // loses little of them; a process killed loses nothing that was written.
    std::chrono::seconds checkpoint{10};
    // Series waiting for their turn (on a device or a pipe) beyond this go
    // to spool files.
    std::size_t seriesMemory = std::size_t{256} << 20;
    // And results, beside the table or else the series when one is a file.
    std::size_t resultMemory = std::size_t{64} << 20;
  };
  // The combinations of parameters, described without an object for each:
  // a plan of a million combinations keeps none.
  struct Combinations {
    std::size_t count = 0;
    // Mean lines are printed for combinations of several replicates.
    std::int32_t replicates = 1;
    // What the mean lines say combination c (0-based) is.
    std::function<std::string(std::size_t c)> label;
    // The runs are replicate after replicate, every combination in each, as
    // a plan has them: once the runs up to a combination's last one are in,
    // its figures are final and its sums go. False: all at the end.
    bool replicateMajor = false;
    // In a sweep that varies the field's side: how many sides each group of
    // combinations that differ only in it holds (the field changes fastest,
    // so a group's combinations are consecutive), each combination's side,
    // and what a group's limit line calls it ("agents=2000 threshold=7
    // cells=64,128,256"). 0: no groups.
    std::size_t groupSize = 0;
    std::function<std::int32_t(std::size_t c)> side = {};
    std::function<std::string(std::size_t group)> groupLabel = {};
  };

  // runs: the number of runs in the plan; willRun: the plan indices that
  // will be run (the others were done before). Opens the table's and the
  // series' temporary files: OutputError when that cannot be done.
  SweepOutputs(Settings settings, Combinations combinations, std::size_t runs,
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

  // The table or the series, and where each run's rows lie in it, so that
  // it can be put in plan order at the end.
  struct RowFile {
    std::unique_ptr<OutputFile> file;
    // A device or a pipe: rows go in plan order, as their turn comes.
    bool inPlace = false;
    // Bytes not yet handed to the file.
    std::string buffer;
    // The provenance and the header, ahead of the rows of a file written
    // anew.
    std::string header;
    // The file's length, the buffer's bytes included.
    std::uint64_t size = 0;
    struct Segment {
      std::size_t index;
      std::uint64_t offset;
      std::uint64_t length;
    };
    // Each run's rows, in the file's order.
    std::vector<Segment> segments;
    // False when the file is to be written anew at the end: its rows are out
    // of plan order, or it has an earlier sweep's header.
    bool inPlanOrder = true;

    void Add(std::size_t index, std::string_view rows);
    void Note(std::size_t index, std::uint64_t offset, std::uint64_t length);
  };

  void Release();
  // Into the sums: a run of the earlier table, read back.
  void CountEarlier(std::size_t index);
  // Into the sums of the run's combination.
  void Count(const RunResult& result);
  // The mean lines and summary row of the combinations whose runs are all
  // in (all of them: at the end), in combination order.
  void Settle(bool all);
  // The limit line and the summary rows of the size group that ends with
  // this combination.
  void EndSizeGroup(std::size_t group);
  void WriteRun(std::size_t index);
  // The buffered series rows and clusters, then the table rows, into their
  // files.
  void Flush();
  // The runs so far where a kill leaves them: in the files themselves.
  void Keep();
  void Open(RowFile& output, const std::string& path, std::string header, const EarlierFile& earlier);
  // The file in plan order (when it is not), then in place.
  void Complete(RowFile& output);
  void Print(const std::string& line);
  void Report(const std::string& message);
  void Report(const OutputError& error);
  // Reports the error of an output and gives it up.
  void Drop(RowFile& output, const OutputError& error);

  Settings settings_;
  Combinations combinations_;
  std::FILE* out_;
  std::FILE* err_;
  std::vector<State> states_;
  // Finished runs waiting for their turn, encoded without their series.
  std::unique_ptr<Spool> waiting_;
  // Where the runs of an earlier table and their clusters lie in the files,
  // by plan index, and the next of each to count.
  std::vector<RowFile::Segment> earlierRows_;
  std::vector<RowFile::Segment> earlierClusters_;
  std::size_t earlierRowAt_ = 0;
  std::size_t earlierClustersAt_ = 0;
  std::unique_ptr<TableRowReader> earlierReader_;
  // The sums of a combination while its runs come in, and a run of it for
  // its parameters; none before its first run and after its last.
  struct Sums {
    CombinationSums sums;
    RunResult first;
  };
  std::vector<std::unique_ptr<Sums>> sums_;
  // Combinations before this one are settled: their mean lines and summary
  // row made, in combination order.
  std::size_t settled_ = 0;
  // The size group settling: its extrapolation so far, and its summary rows,
  // which carry it and so wait for its last combination.
  struct SizeGroup {
    SizeExtrapolation extrapolation;
    std::vector<std::pair<RunResult, CombinationSummary>> rows;
  };
  SizeGroup sizeGroup_;
  std::vector<std::string> meanLines_;
  std::optional<SummaryFile> summaryFile_;
  std::size_t cappedInMeans_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::size_t toRun_ = 0;
  bool failed_ = false;
  bool stdoutLost_ = false;
  std::chrono::steady_clock::time_point lastCheckpoint_;
  bool published_ = false;
  RowFile table_;
  RowFile series_;
  RowFile clusters_;
  // Series of a device or a pipe waiting for their turn.
  std::unique_ptr<Spool> spool_;
};

// "N capped runs are counted in the means as they ended; --exclude-capped
// leaves them out".
std::string CappedRunsWarning(std::size_t capped);
