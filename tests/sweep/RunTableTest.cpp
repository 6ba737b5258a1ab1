/*
 * Checks the table of runs in both directions and in both formats, CSV and JSON Lines. Rows are
 * written from hand-filled results with TableHeader and TableRow, then either taken apart cell by
 * cell or given back to ReadTable, which must restore figures, reasons and provenance. The
 * parameterised suites put both formats through the same round trip and feed ReadTable texts it
 * has to refuse, with the line number in the message. The last case covers inputs that hold no
 * table at all.
 */
#include "sweep/RunTable.h"

#include "sweep/Revision.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The measure the cases set: the last one, whatever the analysis names it.
Measure& Probe(RunResult& r) { return r.analysis.measures.back(); }
// Pairs with Probe: both take the last entry, so they agree only while an analysis lists its
// measures in the order of MeasureNames().
const std::string& ProbeName() { return MeasureNames().back(); }

// Most fields get a value of their own, so that a column filled from the wrong field shows up.
// Run, seed and the probed measure vary by case; a NaN dimension stands for a measure that could
// not be computed.
RunResult Result(std::int64_t run, std::uint64_t seed, double dimension) {
  RunResult r;
  r.run = run;
  r.combination = 2;
  r.replicate = 1;
  r.maxSteps = 1'000'000;
  r.seed = seed;
  r.agents = 2000;
  r.threshold = 7;
  r.columns = 135;
  r.rows = 135;
  r.panel = 404;
  r.steps = 1234;
  r.aggregatedCells = 1980;
  // The analysis has to come before Probe, which takes the last element of the measures and needs
  // the list to be non-empty.
  r.analysis = AnalyseField(FieldMask{3, 3, {1, 1, 0, 0, 1, 0, 0, 0, 0}});
  Probe(r).value = dimension;
  return r;
}

TEST(RunTable, CsvColumnsAreTheParametersMeasuresAndStatus) {
  const std::vector<std::string> columns = TableColumns();
  const std::string header = TableHeader(TableKind::Csv);
  EXPECT_EQ(
      header.rfind(
          "run,combination,replicate,agents,threshold,columns,rows,panel,max_steps,seed,steps,free,aggregated,", 0),
      0u);
  // The suffix is 37 characters long, its newline included, so this pins the last four columns and
  // the end of the header.
  EXPECT_EQ(header.substr(header.size() - 37), ",step_capped,status,version,revision\n");
  // The commas on both sides make this a match of a whole column name; a bare name could also be
  // found inside a longer one.
  for (const std::string& name : MeasureNames())
    EXPECT_NE(header.find("," + name + ","), std::string::npos) << name;

  RunResult capped = Result(3, 44, std::nan(""));
  capped.capped = true;
  capped.freeAgents = 12;
  std::string row = TableRow(TableKind::Csv, capped);
  ASSERT_EQ(row.back(), '\n');
  // Without this the newline would stay attached to the last cell, the revision, and its
  // comparison below would fail.
  row.pop_back();
  const std::vector<std::string> cells = CsvCells(row);
  // Fatal on a mismatch, because the loop below indexes cells by the position of each column.
  ASSERT_EQ(cells.size(), columns.size()) << row;
  std::map<std::string, std::string> byName;
  for (std::size_t i = 0; i < columns.size(); ++i)
    byName[columns[i]] = cells[i];
  EXPECT_EQ(byName["run"], "3");
  EXPECT_EQ(byName["seed"], "44");
  EXPECT_EQ(byName["free"], "12");
  EXPECT_EQ(byName["step_capped"], "1");
  EXPECT_EQ(byName["status"], "capped");
  EXPECT_EQ(byName["version"], ProgramVersion());
  EXPECT_EQ(byName["revision"], SourceRevision());
  // A measure that could not be computed is an empty cell, which pandas and R
  // read as missing.
  EXPECT_EQ(byName[ProbeName()], "");
}

TEST(RunTable, MeasuresReadBackToTheSameDouble) {
  // A value with no finite binary or decimal form: written with too few digits it would read back
  // as a neighbouring double, and the comparison is exact.
  const double dimension = 1.0 / 3.0 + 1.0;
  const RunResult r = Result(1, 5, dimension);
  const std::vector<std::string> columns = TableColumns();
  std::string csv = TableRow(TableKind::Csv, r);
  csv.pop_back();
  const std::vector<std::string> cells = CsvCells(csv);
  // A name that is not found gives columns.size() here, which the assertion on the next line turns
  // into a failure instead of a read past the end.
  const auto at = std::find(columns.begin(), columns.end(), ProbeName()) - columns.begin();
  ASSERT_LT(static_cast<std::size_t>(at), cells.size());
  EXPECT_EQ(std::stod(cells[static_cast<std::size_t>(at)]), dimension);

  const nlohmann::json row = nlohmann::json::parse(TableRow(TableKind::JsonLines, r));
  EXPECT_EQ(row[ProbeName()].get<double>(), dimension);
  EXPECT_TRUE(row["seed"].is_number_unsigned());
  EXPECT_TRUE(row["step_capped"].is_boolean());
  EXPECT_EQ(row["status"], "finished");
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items())
    keys.push_back(key);
  // nlohmann::json walks an object by key and not in the order of the text, so both lists are
  // sorted: this compares the set of names, not their order.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> sorted = columns;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
  const nlohmann::json missing =
      nlohmann::json::parse(TableRow(TableKind::JsonLines, Result(1, 5, std::nan(""))));
  EXPECT_TRUE(missing[ProbeName()].is_null());
}

class ReadsItsOwnTable : public ::testing::TestWithParam<TableKind> {};

TEST_P(ReadsItsOwnTable, RowsProvenanceAndACutLastRow) {
  const TableKind kind = GetParam();
  const Provenance provenance = ThisProgram("--agents 2000 --seed 7");
  const std::string text = ProvenanceText(kind, provenance) + TableHeader(kind) +
                           TableRow(kind, Result(1, 7, std::nan(""))) + TableRow(kind, Result(2, 8, 1.5));
  // The last argument is the name that stands in front of the line number in error messages.
  const ExistingTable read = ReadTable(kind, text, "runs");
  EXPECT_EQ(read.provenance, provenance);
  // Lines count from 1, so 0 is free to mean that no row was cut.
  EXPECT_EQ(read.cutLine, 0u);
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[0].text, TableRow(kind, Result(1, 7, std::nan(""))));
  // In CSV three lines of provenance and header come before the first row; in JSON Lines only one
  // line does.
  EXPECT_EQ(read.rows[0].line, kind == TableKind::Csv ? 4u : 2u);
  EXPECT_EQ(read.rows[0].revision, SourceRevision());
  // Their figures come back for the mean lines, every digit of a measure.
  const RunResult& back = read.rows[1].result;
  EXPECT_EQ(back.run, 2);
  EXPECT_EQ(back.steps, 1234);
  EXPECT_EQ(back.seed, 8u);
  EXPECT_EQ(back.panel, 404);
  // The measures come back from a row but the clusters themselves do not, and this flag tells
  // users of the result so.
  EXPECT_FALSE(back.clustersKnown);
  ASSERT_EQ(back.analysis.measures.size(), MeasureNames().size());
  EXPECT_EQ(back.analysis.measures.back().value, 1.5);
  EXPECT_TRUE(std::isnan(read.rows[0].result.analysis.measures.back().value));

  // A writer killed inside its last row: that row is left out, whatever
  // of it still parses.
  const ExistingTable cut = ReadTable(kind, text.substr(0, text.size() - 10), "runs");
  EXPECT_EQ(cut.rows.size(), 1u);
  // The cut is reported by the line where the dropped row starts, the same line that row had when
  // the text was whole.
  EXPECT_EQ(cut.cutLine, read.rows[1].line);
}

TEST_P(ReadsItsOwnTable, ReasonsAndTheNullModelComeBack) {
  const TableKind kind = GetParam();
  // Three cells: no range for either fit; with the null model, a disc too.
  RunResult own = Result(1, 7, 0.0);
  RunResult null = Result(2, 8, 0.0);
  null.analysis = AnalyseField(FieldMask{3, 3, {1, 1, 0, 0, 1, 0, 0, 0, 0}}, {.nullModel = true});
  const std::string text = ProvenanceText(kind, ThisProgram("--seed 7")) + TableHeader(kind) +
                           TableRow(kind, own) + TableRow(kind, null);
  const ExistingTable read = ReadTable(kind, text, "runs");
  ASSERT_EQ(read.rows.size(), 2u);
  // Compares each row with the very result it was written from, measure by measure, so a reason
  // that slipped to a neighbouring measure is caught.
  for (const auto& [written, back] :
       {std::pair(&own, &read.rows[0].result), std::pair(&null, &read.rows[1].result)}) {
    ASSERT_EQ(back->analysis.measures.size(), written->analysis.measures.size());
    for (std::size_t i = 0; i < written->analysis.measures.size(); ++i) {
      EXPECT_EQ(back->analysis.measures[i].name, written->analysis.measures[i].name);
      EXPECT_EQ(back->analysis.measures[i].reason, written->analysis.measures[i].reason)
          << written->analysis.measures[i].name;
    }
  }
  // Pins one reason as text; without it the loop above would also pass if no measure had a reason
  // at all.
  EXPECT_EQ(read.rows[0].result.analysis.measures[5].reason, "no-scaling-range");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadsItsOwnTable, ::testing::Values(TableKind::Csv, TableKind::JsonLines));

// A text to refuse, and the part of the error message that must appear, which starts with the
// table's name and the line at fault.
struct BadTable {
  TableKind kind;
  std::string text;
  std::string message;
};

class RefusesATableNotItsOwn : public ::testing::TestWithParam<BadTable> {};

TEST_P(RefusesATableNotItsOwn, SayingWhere) {
  try {
    // Reaching the next line means the text was accepted. Only TableReadError is caught, so an
    // exception of another type fails the case too.
    ReadTable(GetParam().kind, GetParam().text, "t");
    FAIL() << "read";
  } catch (const TableReadError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

std::string GoodCsv() { return TableHeader(TableKind::Csv) + TableRow(TableKind::Csv, Result(1, 7, 1.5)); }

// Every text ends in a newline, so its bad line is a complete one and not a row cut short. In the
// case with the \"x\", the substr is the row without its header, so the run cell becomes x1, which
// is no number.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusesATableNotItsOwn,
    ::testing::Values(BadTable{TableKind::Csv, "a,b,c\n1,2,3\n", "t:1: not a table of runs"},
                      BadTable{TableKind::JsonLines, "{\"provenance\": {\"program\": 1}}\n", "t:1: a provenance line"},
                      BadTable{TableKind::Csv, "# comment\nrun,seed\n", "t:2: not a table of runs"},
                      BadTable{TableKind::Csv, GoodCsv() + "1,2,3\n", "t:3: 3 values where the header has"},
                      BadTable{TableKind::Csv, GoodCsv() + "x" + GoodCsv().substr(GoodCsv().find('\n') + 1), "t:3: a parameter"},
                      BadTable{TableKind::JsonLines, "{\"run\": 1\n", "t:1: not JSON"},
                      BadTable{TableKind::JsonLines, "[1, 2]\n", "t:1: not a JSON object"},
                      BadTable{TableKind::JsonLines, "{\"run\": 1}\n", "t:1: no \"combination\""}));

TEST(RunTable, ANewTableIsEmptyAndAMissingFileToo) {
  EXPECT_TRUE(ReadTable(TableKind::Csv, "", "t").rows.empty());
  // A file that does not exist reads as one with no lines, while a path that exists but cannot be
  // read as a file throws. Otherwise an unreadable table would look like a new one.
  LineReader missing("/nonexistent-dir/none.csv");
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.Next());
  LineReader directory("/");
  EXPECT_THROW(directory.Next(), TableReadError);
}

} // namespace
