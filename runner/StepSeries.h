#pragma once

#include "runner/Experiment.h"

#include <cstddef>
#include <map>
#include <string>

// The per-step series as CSV: provenance comment lines ("# ..."), a header,
// then one row per recorded step of every run. Each row carries its run's
// place and parameters, so the series of two sweeps read one after the
// other (read_csv(comment='#')) make one table.
std::string SeriesHeader(const std::string& provenance);
std::string SeriesRows(const RunResult& result);

// The rows of an earlier series at path, for a resumed sweep to keep: empty
// when there is no file. TableReadError when it is not a series this
// program wrote.
std::string EarlierSeriesRows(const std::string& path);

// Series waiting for the runs before them in the plan. Small ones wait in
// memory; past a budget they wait in closed files beside the output (dot
// files, removed when taken or when the spool goes), so a big sweep depends
// neither on the number of open files nor on the size of /tmp.
class SeriesSpool {
public:
  SeriesSpool(std::string besidePath, std::size_t memoryBudget);
  ~SeriesSpool();
  SeriesSpool(const SeriesSpool&) = delete;
  SeriesSpool& operator=(const SeriesSpool&) = delete;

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
