// --resume over tables and series as a killed job, a second submission or a
// hand edit leaves them, run as a user would run it: exit status, message,
// and both files afterwards. A resume that is accepted must end with the
// files of the sweep run through; one that is refused leaves them as they
// were.
#include "RunnerProcess.h"
#include "sweep/Options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>

namespace {

const std::vector<std::string> kSweepOf = {"--cells", "20",    "--agents", "30,40", "--seed",
                                           "1",       "--table", "t.csv",    "--csv", "s.csv"};
std::vector<std::string> Sweep(int runs) { return With(kSweepOf, {"--runs", std::to_string(runs)}); }
const std::vector<std::string> kSweep = Sweep(3);

// The lines of a text, each with its newline, and back.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size() - 1);
    lines.push_back(text.substr(from, end + 1 - from));
    from = end + 1;
  }
  return lines;
}

std::string Concatenated(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line;
  return text;
}

// The line of the table that holds run `run` (CSV: the first cell).
std::size_t LineOfRun(const std::vector<std::string>& lines, const std::string& run) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(run + ",", 0) == 0 || lines[i].rfind("{\"run\":" + run + ",", 0) == 0) return i;
  ADD_FAILURE() << "no run " << run;
  return 0;
}

struct ResumeCase {
  std::string name;
  // The sweep that writes the files first, run through.
  std::vector<std::string> first = kSweep;
  // What the kill or the hand edit did to them.
  std::function<void(std::string& table, std::string& series)> edit = [](std::string&, std::string&) {};
  // The resume, --resume added.
  std::vector<std::string> resume = kSweep;
  int exitCode = 0;
  // A part of standard error; empty: nothing on it.
  std::string err{};
};

std::ostream& operator<<(std::ostream& out, const ResumeCase& c) { return out << c.name; }

class ResumeCases : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeCases, ExitMessageAndFiles) {
  const ResumeCase& c = GetParam();
  ScratchDirectory directory("resume" + c.name);
  const ProcessResult first = RunRunner(directory, c.first);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::string table = directory.Read("t.csv");
  std::string series = directory.Has("s.csv") ? directory.Read("s.csv") : "";
  c.edit(table, series);
  directory.Put("t.csv", table);
  if (directory.Has("s.csv")) directory.Put("s.csv", series);

  const ProcessResult resumed = RunRunner(directory, With(c.resume, {"--resume"}));
  EXPECT_EQ(resumed.exitCode, c.exitCode) << resumed.err;
  if (c.err.empty()) {
    EXPECT_EQ(resumed.err, "");
  } else {
    EXPECT_NE(resumed.err.find(c.err), std::string::npos) << resumed.err;
  }
  for (const std::string& name : directory.Names())
    EXPECT_NE(name[0], '.') << "a temporary or spool file was left: " << name;
  if (c.exitCode != 0) {
    EXPECT_EQ(directory.Read("t.csv"), table) << "a refused resume touched the table";
    if (directory.Has("s.csv")) {
      EXPECT_EQ(directory.Read("s.csv"), series) << "and the series";
    }
    EXPECT_EQ(resumed.out, "");
    return;
  }
  // Every run once, and exactly the files of the resumed command run
  // through, row for row.
  ScratchDirectory through("through" + c.name);
  ASSERT_EQ(RunRunner(through, c.resume).exitCode, 0);
  std::vector<std::string> want = Split(through.Read("t.csv"));
  std::vector<std::string> got = Split(directory.Read("t.csv"));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  if (through.Has("s.csv")) {
    want = Split(through.Read("s.csv"));
    got = Split(directory.Read("s.csv"));
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(got == want) << got.size() << " series lines where the sweep run through has " << want.size();
  }
}

// Replaces the first occurrence of `from` in the line of run `run`.
std::function<void(std::string&, std::string&)> EditRow(const std::string& run, const std::string& from,
                                                         const std::string& to) {
  return [=](std::string& table, std::string&) {
    std::vector<std::string> lines = Split(table);
    std::string& line = lines[LineOfRun(lines, run)];
    const std::size_t at = line.find(from);
    ASSERT_NE(at, std::string::npos) << line;
    line.replace(at, from.size(), to);
    table = Concatenated(lines);
  };
}

const std::vector<std::string> kJsonLines = With(kSweep, {"--table-format", "jsonl"});
std::vector<std::string> WithSeed(std::vector<std::string> arguments, const std::string& seed) {
  *(std::find(arguments.begin(), arguments.end(), "--seed") + 1) = seed;
  return arguments;
}
const std::vector<std::string> kPanels = {"--panel", "404,405,406", "--agents", "2000", "--seed", "2",
                                          "--runs",  "2",           "--table",  "t.csv"};

INSTANTIATE_TEST_SUITE_P(
    Runner, ResumeCases,
    ::testing::Values(
        // A job killed while it wrote the table's last row: the cut row is
        // dropped and its run done once.
        ResumeCase{.name = "CutLastRow",
                   .edit = [](std::string& table, std::string&) { table.resize(table.size() - 10); },
                   .err = "t.csv:9: the last row is cut short"},
        ResumeCase{.name = "CutLastJsonRow",
                   .first = kJsonLines,
                   .edit = [](std::string& table, std::string&) { table.resize(table.size() - 10); },
                   .resume = kJsonLines,
                   .err = "t.csv:7: the last row is cut short"},
        ResumeCase{.name = "CutLastSeriesRow",
                   .edit = [](std::string&, std::string& series) { series.resize(series.size() - 3); },
                   .err = "s.csv: 1 run of the table without its whole series"},
        // Killed after the table's checkpoint and before the series': the
        // runs the series lacks run again.
        ResumeCase{.name = "SeriesBehindTheTable",
                   .edit =
                       [](std::string&, std::string& series) {
                         std::vector<std::string> lines = Split(series);
                         lines.erase(std::remove_if(lines.begin(), lines.end(),
                                                    [](const std::string& line) {
                                                      return line.rfind("5,", 0) == 0 || line.rfind("6,", 0) == 0;
                                                    }),
                                     lines.end());
                         series = Concatenated(lines);
                       },
                   .err = "s.csv: 2 runs of the table without their whole series"},
        ResumeCase{.name = "SeriesAheadOfTheTable",
                   .edit =
                       [](std::string& table, std::string&) {
                         std::vector<std::string> lines = Split(table);
                         lines.pop_back();
                         table = Concatenated(lines);
                       },
                   .err = "rows of runs the table does not hold dropped"},
        // More replicates extend the sweep: the runs keep their numbers.
        ResumeCase{.name = "MoreReplicates",
                   .first = Sweep(2),
                   .resume = Sweep(5)},
        // What thins the series is no part of the table's sweep: a table
        // resumes without its series, and a series only with its own.
        ResumeCase{.name = "EveryLeftOutWithTheSeries",
                   .first = With(kSweep, {"--every", "2"}),
                   .resume = {"--cells", "20", "--agents", "30,40", "--seed", "1", "--table", "t.csv", "--runs",
                              "3"}},
        ResumeCase{.name = "ASeriesOfAnotherEvery",
                   .first = With(kSweep, {"--every", "2"}),
                   .resume = With(kSweep, {"--every", "3"}),
                   .exitCode = 2,
                   .err = "cannot resume: s.csv:2: the series is of another sweep: --every 2 there, 3 here"},
        // Killed, or short of disk, before its header was whole: the table
        // starts anew, its series' rows are dropped and every run runs.
        ResumeCase{.name = "ACutHeader",
                   .edit = [](std::string& table, std::string&) { table.resize(40); },
                   .err = "t.csv:1: the header is cut short"},
        ResumeCase{.name = "AJsonLinesTableResumedAsCsv",
                   .first = kJsonLines,
                   .exitCode = 2,
                   .err = "(it is JSON Lines: give --table-format jsonl)"},
        ResumeCase{.name = "ACsvTableResumedAsJsonLines",
                   .resume = kJsonLines,
                   .exitCode = 2,
                   .err = "(it is CSV: resume without --table-format jsonl)"},
        ResumeCase{.name = "LinesEndingInCrLf",
                   .edit =
                       [](std::string& table, std::string&) {
                         std::string crlf;
                         for (const char c : table)
                           crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                         table = crlf;
                       },
                   .exitCode = 2,
                   .err = "(its lines end in CR LF"},
        ResumeCase{.name = "MoreClustersThanCellsAggregated",
                   .edit =
                       [](std::string& table, std::string&) {
                         std::vector<std::string> lines = Split(table);
                         std::string& line = lines[LineOfRun(lines, "2")];
                         // The 14th cell: clusters, after aggregated.
                         std::size_t at = 0;
                         for (int cell = 0; cell < 13; ++cell)
                           at = line.find(',', at) + 1;
                         line.replace(at, line.find(',', at) - at, "999");
                         table = Concatenated(lines);
                       },
                   .exitCode = 2,
                   .err = "clusters 999 is not between 0 and "},
        ResumeCase{.name = "FewerReplicates",
                   .resume = Sweep(2),
                   .exitCode = 2,
                   .err = "cannot resume: t.csv:2: the table is of another sweep: --runs 3 there, 2 here"},
        ResumeCase{.name = "AnotherThreshold",
                   .resume = With(kSweep, {"--threshold", "5"}),
                   .exitCode = 2,
                   .err = "t.csv:2: the table is of another sweep: --threshold 7 there, 5 here"},
        // A flag is read as a flag: the table's null-model figures would
        // stand beside runs without them.
        ResumeCase{.name = "WithoutTheNullModel",
                   .first = With(kSweep, {"--null-model"}),
                   .exitCode = 2,
                   .err = "t.csv:2: the table is of another sweep: --null-model true there, none here"},
        ResumeCase{.name = "AnotherSeedInJsonLines",
                   .first = kJsonLines,
                   .resume = WithSeed(kJsonLines, "2"),
                   .exitCode = 2,
                   .err = "t.csv:1: the table is of another sweep: --seed 1 there, 2 here"},
        ResumeCase{.name = "AnotherRevision",
                   .edit =
                       [](std::string& table, std::string&) {
                         const std::size_t at = table.find(", revision ") + 11;
                         table.replace(at, table.find(',', at) - at, "0123abc");
                       },
                   .exitCode = 2,
                   .err = "t.csv:1: written by vicsek-szalay-run 1.0.0 revision 0123abc"},
        ResumeCase{.name = "ARowOfAnotherRevision",
                   .edit = EditRow("3", ",finished,1.0.0,", ",finished,0.9.0,"),
                   .exitCode = 2,
                   .err = "t.csv:6: a row of version 0.9.0"},
        // Three panels of one grid are three combinations, told apart by
        // the panel column.
        ResumeCase{.name = "PanelsOfOneGrid",
                   .first = kPanels,
                   .edit =
                       [](std::string& table, std::string&) {
                         std::vector<std::string> lines = Split(table);
                         lines.resize(4);
                         table = Concatenated(lines);
                       },
                   .resume = kPanels},
        // Hand edits.
        ResumeCase{.name = "ADuplicatedRow",
                   .edit = [](std::string& table,
                              std::string&) { table += Split(table)[LineOfRun(Split(table), "2")]; },
                   .exitCode = 2,
                   .err = "cannot resume: t.csv:10: run 2 again (first at line 5)"},
        ResumeCase{.name = "NegativeSteps",
                   .edit =
                       [](std::string& table, std::string&) {
                         std::vector<std::string> lines = Split(table);
                         std::string& line = lines[LineOfRun(lines, "4")];
                         // run,combination,replicate,agents,threshold,columns,rows,panel,max_steps,seed,steps
                         std::size_t at = 0;
                         for (int comma = 0; comma < 10; ++comma)
                           at = line.find(',', at) + 1;
                         line.replace(at, line.find(',', at) - at, "-5");
                         table = Concatenated(lines);
                       },
                   .exitCode = 2,
                   .err = "cannot resume: t.csv:7: steps -5 is not between 0 and 1000000"},
        ResumeCase{.name = "CappedFlagOnAFinishedRun",
                   .edit = EditRow("1", ",0,finished,", ",1,finished,"),
                   .exitCode = 2,
                   .err = "cannot resume: t.csv:4: step_capped 1 with status finished"},
        ResumeCase{.name = "ASeedOutsideThePlan",
                   .edit = EditRow("1", ",1000000,1,", ",1000000,9,"),
                   .exitCode = 2,
                   .err = "cannot resume: t.csv:4: seed 9, but run 1 of this sweep has 1"}),
    [](const ::testing::TestParamInfo<ResumeCase>& test) { return test.param.name; });

// A row that is not the plan's run of its number in a column the plan
// decides (the run's place in it, the columns the option table gives its
// options) is refused naming the column, whatever option decides it.
std::vector<ResumeCase> PlannedColumnCases() {
  std::vector<std::string> columns{"combination"};
  for (const OptionRow& row : OptionTable()) {
    std::istringstream names(row.columns ? row.columns : "");
    for (std::string name; names >> name;)
      if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
  }
  std::vector<ResumeCase> cases;
  for (const std::string& column : columns)
    cases.push_back({.name = "AnotherValueIn_" + column,
                     .edit =
                         [column](std::string& table, std::string&) {
                           std::vector<std::string> lines = Split(table);
                           // The header is the line that starts with "run,".
                           const std::string& header = lines[LineOfRun(lines, "run")];
                           std::size_t index = 0;
                           for (std::size_t at = 0; header.compare(at, column.size() + 1, column + ",") != 0;
                                at = header.find(',', at) + 1)
                             ++index;
                           std::string& line = lines[LineOfRun(lines, "4")];
                           std::size_t at = 0;
                           for (std::size_t comma = 0; comma < index; ++comma)
                             at = line.find(',', at) + 1;
                           line.insert(line.find(',', at), "9");
                           table = Concatenated(lines);
                         },
                     .exitCode = 2,
                     .err = "cannot resume: t.csv:7: " + column + " "});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Columns, ResumeCases, ::testing::ValuesIn(PlannedColumnCases()),
                         [](const ::testing::TestParamInfo<ResumeCase>& test) { return test.param.name; });

} // namespace
