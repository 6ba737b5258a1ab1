#pragma once

#include "sweep/Experiment.h"
#include "sweep/Plan.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The table of runs: one row per finished run with its place in the sweep,
// every parameter, the seed, its figures, every measure of the analysis, the
// step cap flag, its status and the version and revision of the program that
// ran it. No times: the same sweep gives the same bytes.
//
// CSV: provenance comment lines starting with "#" (the program, its
// revision, the random generator, the options), a header line, then plain
// rows (no quoting: every value is a number or a word), so that
// read_csv(comment='#') in pandas and read.csv(comment.char = "#") in R take
// it. An empty cell is a measure that could not be computed.
// JSON Lines: the provenance as one object {"provenance": {...}} on the
// first line, then one object per row with the same keys as the CSV
// columns; null for such a measure, true/false for the flag.
enum class TableKind { Csv, JsonLines };

// A table that cannot be resumed from: unreadable, of other columns, a row
// that is not one of ours, of another revision or another sweep. The
// message says which line.
class TableReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Who wrote a table or series and for which sweep.
struct Provenance {
  // "vicsek-szalay-run VERSION".
  std::string program;
  std::string revision;
  std::string generator;
  // DescribeOptions of the sweep.
  std::string options;
  bool operator==(const Provenance&) const = default;
};

// This program's, for the sweep the options describe.
Provenance ThisProgram(std::string options);

// The provenance as a file of the kind begins: two "# " lines for CSV (the
// series too), one {"provenance": {...}} line for JSON Lines.
std::string ProvenanceText(TableKind kind, const Provenance& provenance);

// The column names, in order.
std::vector<std::string> TableColumns();

// The header line (CSV only; empty for JSON Lines) and one row, each ending
// in a newline.
std::string TableHeader(TableKind kind);
std::string TableRow(TableKind kind, const RunResult& result);

// Each run's clusters, in a file beside the table, for the figures over all
// clusters of a combination when a resumed sweep counts runs of an earlier
// one: the table's figures alone cannot give them. CSV: the provenance
// lines, a header, then one row per run: its number, its count of clusters,
// and each cluster as mass:radius_of_gyration (the radius exact; "nan" for
// a cluster that wraps all the way round), separated by spaces.
std::string ClustersHeader(const std::string& provenance);
std::string ClustersRow(const RunResult& result);

// A row of clusters as ClustersRow wrote it, without its newline.
struct ClustersRead {
  std::int64_t run = 0;
  std::vector<ClusterShape> clusters;
};
// nullopt for a line that is not such a row.
std::optional<ClustersRead> ReadClustersRow(const std::string& row);

// One row of a table read back.
struct ReadRow {
  // 1-based line in the file.
  std::size_t line = 0;
  // As it was, newline included.
  std::string text;
  // Its figures and measures as the table has them (no clusters).
  RunResult result;
  std::string version;
  std::string revision;
};

// A table read back for --resume.
struct ExistingTable {
  // Empty when the file has none (a table of no rows may lack it).
  std::optional<Provenance> provenance;
  // Every row, in its order.
  std::vector<ReadRow> rows;
  // The line of a last row cut short (no newline: the writer was killed
  // while writing it), which is left out of rows; 0 when there was none.
  std::size_t cutLine = 0;
};

// Reads a table this program wrote; TableReadError otherwise.
ExistingTable ReadTable(TableKind kind, const std::string& text, const std::string& name);

// Reads back one row of a table this program wrote at a time, as a resumed
// sweep counts its earlier runs when their turn comes, so that it keeps no
// run of the table in memory.
class TableRowReader {
public:
  explicit TableRowReader(TableKind kind, std::string name);
  ~TableRowReader();
  TableRowReader(const TableRowReader&) = delete;
  TableRowReader& operator=(const TableRowReader&) = delete;
  // The row without its newline: its figures as the table has them, without
  // clusters. TableReadError for a line that is not a row.
  RunResult Read(const std::string& row);

private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// A file read one line at a time, with where each line lies, so that a
// table or a series of any size is read in the memory of its longest line.
class LineReader {
public:
  // A missing file has no lines; TableReadError when it cannot be read.
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Exists() const { return file_ != nullptr; }
  // To the next line; false at the end. TableReadError when reading fails.
  bool Next();
  // The line without its newline.
  const std::string& Line() const { return line_; }
  // From 1.
  std::size_t Number() const { return number_; }
  // Where it begins, and its length with its newline.
  std::uint64_t Offset() const { return offset_; }
  std::uint64_t Length() const { return length_; }
  // False for a last line without its newline: its writer was killed while
  // writing it.
  bool Whole() const { return whole_; }

private:
  std::string path_;
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::string line_;
  std::size_t number_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  bool whole_ = true;
};

// Where a run's rows lie in an earlier file that a resumed sweep keeps.
struct KeptRows {
  // The run's plan index.
  std::size_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// What a resumed sweep keeps of an earlier table or series.
struct EarlierFile {
  std::string path;
  bool exists = false;
  // The rows kept, in the file's order, a run's neighbouring rows together.
  std::vector<KeptRows> rows;
  // The new rows go on in the file itself, which is first cut to `keep`
  // bytes (a last line cut short goes, and rows dropped at its end): it
  // holds its header and nothing dropped before that. False: the rows kept
  // are copied into a new file.
  bool inPlace = false;
  std::uint64_t keep = 0;
};

// Where --resume takes up a sweep: what its table (and series) already hold
// of the plan.
struct ResumePoint {
  EarlierFile table;
  // Without --csv, no file.
  EarlierFile series;
  // The table's clusters (ClustersRow) of the runs done; without the file,
  // no file.
  EarlierFile clusters;
  // What was dropped and why, for standard error.
  std::vector<std::string> notes;
};

// Refuses, with TableReadError naming the file and line, a table written by
// another revision of the program, a table of another sweep (what differs
// is named; a sweep with more replicates than the table's is the same
// sweep extended), and a row that is not the plan's run of its number: a
// parameter or seed that differs, a run twice, figures no run can give. A
// cut last row is dropped (its run runs again), and with seriesPath a run is
// done only when the series holds its rows up to its last step: a run the
// table holds but the series lacks runs again, and series rows of runs not
// done are dropped. Both files are read a line at a time: what is kept of
// them is where their rows lie (table.rows are the runs done). With
// clustersPath, the rows of the runs done are kept (clusters.rows) and the
// others dropped; a file of clusters of another sweep, or with a row that is
// not one, is refused as a table would be.
ResumePoint FindResumePoint(const ExperimentPlan& plan, TableKind kind, const Provenance& now,
                            const std::string& tablePath, const std::string& seriesPath,
                            const std::string& clustersPath = {});
