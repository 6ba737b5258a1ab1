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

// What finished runs hold for their turn in the plan: their series rows, or
// their encoded results. Small texts wait in memory; past a budget they wait
// in closed files beside an output (dot files, removed when taken or when the
// spool goes), so a big sweep depends neither on the number of open files nor
// on the size of /tmp.
class Spool {
public:
  // The files are named ".NAME.KIND-HOST-PID-INDEX", NAME that of
  // besidePath (HiddenBeside).
  Spool(const std::string& besidePath, const std::string& kind, std::size_t memoryBudget);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // OutputError when a spool file cannot be written.
  void Hold(std::size_t index, std::string text);
  // The text held for index, which is then forgotten; OutputError when its
  // spool file cannot be read back.
  std::string Take(std::size_t index);

private:
  std::string prefix_;
  std::size_t budget_;
  std::size_t inMemory_ = 0;
  std::map<std::size_t, std::string> memory_;
  std::map<std::size_t, std::string> files_;
};
