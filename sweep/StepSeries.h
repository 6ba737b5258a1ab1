#pragma once

#include "sweep/Experiment.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The per-step series as CSV: provenance comment lines ("# ..."), a header,
// then one row per recorded step of every run. Each row carries its run's
// place and parameters, so the series of two sweeps read one after the
// other (read_csv(comment='#')) make one table.
std::string SeriesHeader(const std::string& provenance);
std::string SeriesRows(const RunResult& result);

// One row of an earlier series, as --resume reads it back.
struct SeriesRowRead {
  // 1-based line in the file.
  std::size_t line = 0;
  std::int64_t run = 0;
  // The run's place and parameters as the row names them, in the columns'
  // order: combination, replicate, agents, threshold, columns, rows.
  std::int64_t parameters[6] = {};
  std::uint64_t seed = 0;
  std::int64_t step = 0;
};

// The lines of an earlier series one at a time, for a resumed sweep.
class SeriesParser {
public:
  explicit SeriesParser(std::string name) : name_(std::move(name)) {}
  // A whole line without its newline; the row it is, if it is one.
  // TableReadError, naming the line, when it is not a series this program
  // wrote.
  std::optional<SeriesRowRead> Line(const std::string& line, std::size_t number);
  // Whether the lines ahead of the rows are all there.
  bool Headed() const { return headed_; }

private:
  std::string name_;
  bool headed_ = false;
};

// What finished runs hold for their turn in the plan: their series rows (of
// a series sent to a device or a pipe), or their encoded results. Small texts
// wait in memory; past a budget they are appended to one hidden file beside an
// output (emptied whenever nothing waits in it, removed when the spool goes),
// so a big sweep depends neither on the size of /tmp nor on a file per run.
// A sweep with no file output spools to a file without a name in the
// temporary directory, which the kernel removes however the process ends.
class Spool {
public:
  // The file is named ".NAME.KIND-HOST-PID-0", NAME that of besidePath
  // (HiddenBeside); an empty besidePath: in $TMPDIR, else /tmp, unnamed.
  Spool(const std::string& besidePath, const std::string& kind, std::size_t memoryBudget);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // OutputError when the spool file cannot be written.
  void Hold(std::size_t index, std::string text);
  // The text held for index, which is then forgotten; OutputError when the
  // spool file cannot be read back.
  std::string Take(std::size_t index);

private:
  std::string path_;
  bool unnamed_;
  int descriptor_ = -1;
  std::uint64_t end_ = 0;
  std::size_t budget_;
  std::size_t inMemory_ = 0;
  std::map<std::size_t, std::string> memory_;
  // Where each text past the budget lies in the file.
  std::map<std::size_t, std::pair<std::uint64_t, std::size_t>> inFile_;
};
