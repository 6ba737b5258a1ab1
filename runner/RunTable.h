#pragma once

#include "runner/Experiment.h"
#include "runner/Plan.h"

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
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
// JSON Lines: one object per row with the same keys; null for such a
// measure, true/false for the flag.
enum class TableKind { Csv, JsonLines };

// A table that cannot be resumed from: unreadable, of other columns, a row
// that is not one of ours. The message says which line.
class TableReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What makes two runs the same run: its parameters and seed. With the
// program's revision it decides what --resume can skip.
struct RunIdentity {
  std::int64_t agents = 0;
  std::int64_t threshold = 0;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t maxSteps = 0;
  std::uint64_t seed = 0;
  auto operator<=>(const RunIdentity&) const = default;
};

RunIdentity IdentityOf(const RunResult& result);
RunIdentity IdentityOf(const RunPlan& run);

// The column names, in order.
std::vector<std::string> TableColumns();

// The header line (CSV only; empty for JSON Lines) and one row, each ending
// in a newline.
std::string TableHeader(TableKind kind);
std::string TableRow(TableKind kind, const RunResult& result);

// A table read back for --resume.
struct ExistingTable {
  // Every row as it was, in its order, whatever revision wrote it.
  std::vector<std::string> rows;
  // The runs complete in it by this revision of the program, and their
  // figures and measures as the table has them (no clusters).
  std::set<RunIdentity> complete;
  std::vector<RunResult> results;
};

// Reads a table this program wrote; TableReadError otherwise.
ExistingTable ReadTable(TableKind kind, const std::string& text, const std::string& name);

// The table as it grows: the rows read back first, as they were, then the
// rows of this sweep's runs in plan order, whatever order they finished in.
class RunTable {
public:
  // provenance: comment lines for a CSV table, each "# ...\n".
  RunTable(TableKind kind, std::string provenance, std::vector<std::string> existingRows);

  void Add(const RunResult& result);
  // The whole table, for a file written in one go.
  std::string Text() const;

private:
  TableKind kind_;
  std::string provenance_;
  std::vector<std::string> existing_;
  std::map<std::int64_t, std::string> added_;
};

// The table file for --resume: empty when there is none yet, so the same
// command starts a sweep and resumes it. TableReadError when it cannot be
// read or is not ours.
ExistingTable ReadTableFile(TableKind kind, const std::string& path);
