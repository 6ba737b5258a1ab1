// What the runner does when it is interrupted, loses its standard output or
// cannot write a file, run as a user would run it: exit status, message, and
// the state of every file afterwards.
#include "RunnerProcess.h"
#include "sweep/Options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

namespace {

// Three quick runs of thresholds 7, 6 and 5, first in the plan, and three of
// thresholds 97 to 99, which never end: with four jobs the quick ones finish
// one after another on one thread, longest expected first and so in plan
// order, each line on its own, while the others go on until they are
// stopped.
const std::vector<std::string> kMixedSweep = {"--cells",   "30",         "--agents", "60",    "--threshold",
                                              "7,6,5,97,98,99", "--steps", "1000000000", "--seed", "1",
                                              "--jobs",    "4",          "--table",  "t.csv", "--csv",
                                              "s.csv",     "--png",      "p.png"};
// Two runs that end at once: at threshold 0 every agent attaches in the
// first step.
const std::vector<std::string> kSmallSweep = {"--cells", "10",     "--agents", "5",      "--threshold",
                                              "0",       "--seed", "1",        "--runs", "2"};
// Quick runs whose lines are far more than a pipe holds: however late the
// reader goes away, some line is written after it went. With a few lines only
// all of them may be in the pipe already, and a runner whose other runs never
// end would then wait for ever.
const std::vector<std::string> kManyLinesSweep = {"--cells", "30",    "--agents", "60",    "--threshold", "5",
                                                  "--runs",  "300",   "--seed",   "1",     "--jobs",      "4",
                                                  "--table", "t.csv", "--csv",    "s.csv", "--png",       "p.png"};

struct FailureCase {
  std::string name{};
  std::map<std::string, std::string> before{};
  std::vector<std::string> arguments{};
  ProcessSetup::Output output = ProcessSetup::Output::File;
  // Sent once this many summary lines came (through a pipe), or with 0 as
  // soon as the series' temporary file exists.
  int signal = 0;
  std::size_t linesBeforeSignal = 0;
  // The reader of standard output goes away after its first line.
  bool closeAfterFirstLine = false;
  long openFiles = 0;

  std::optional<int> exitCode{};
  int killedBy = 0;
  // The whole of standard error, or a part of it when errContains.
  std::string err{};
  bool errContains = false;
  // Rows the table holds afterwards; nullopt: no table is expected. With
  // tableRowsAtMost, the fewest: runs that finish while the sweep is being
  // stopped belong in the table too, and how many do depends on timing.
  std::optional<std::size_t> tableRows{};
  std::optional<std::size_t> tableRowsAtMost{};
  std::vector<std::string> unchanged{};
  std::vector<std::string> absent{};
  // Files of the directory other than the ones put there before.
  std::optional<std::size_t> newFiles{};
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

std::vector<std::string> DataRows(const std::string& csv) {
  std::vector<std::string> rows = Rows(csv);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

std::size_t Commas(const std::string& line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
}

class FailureCases : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureCases, ExitMessageAndFiles) {
  const FailureCase& c = GetParam();
  ScratchDirectory directory(c.name);
  for (const auto& [name, bytes] : c.before)
    directory.Put(name, bytes);

  ProcessSetup setup;
  setup.stdout_ = c.output;
  setup.openFiles = c.openFiles;
  std::size_t lines = 0;
  int child = 0;
  if (c.signal != 0 && c.linesBeforeSignal > 0) {
    setup.whileRunning = [&](int pid) { child = pid; };
    setup.onLine = [&](const std::string&) {
      if (++lines == c.linesBeforeSignal) kill(child, c.signal);
      return true;
    };
  } else if (c.signal != 0) {
    setup.whileRunning = [&](int pid) {
      // Polled, not timed: the runs have started once the series is open.
      for (bool open = false; !open; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        for (const std::string& name : directory.Names())
          open = open || name.rfind(".s.csv.tmp-", 0) == 0;
      kill(pid, c.signal);
    };
  }
  if (c.closeAfterFirstLine) setup.onLine = [](const std::string&) { return false; };

  const ProcessResult result = RunRunner(directory, c.arguments, setup);

  if (c.exitCode) {
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exitCode, *c.exitCode) << result.err;
  }
  if (c.killedBy) {
    EXPECT_EQ(result.signal, c.killedBy) << result.err;
  }
  if (c.errContains) {
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  } else {
    EXPECT_EQ(result.err, c.err);
  }

  for (const std::string& name : c.unchanged)
    EXPECT_EQ(directory.Read(name), c.before.at(name)) << name << " was touched";
  for (const std::string& name : c.absent)
    EXPECT_FALSE(directory.Has(name)) << name;
  // The clusters of the table's runs stay beside it for a resume while runs
  // of its plan are missing; nothing else hidden does.
  const std::string clusters = ".t.csv.clusters";
  std::size_t added = 0;
  for (const std::string& name : directory.Names()) {
    if (name == clusters) continue;
    EXPECT_NE(name[0], '.') << "a temporary or spool file was left: " << name;
    added += c.before.count(name) ? 0 : 1;
  }
  if (c.newFiles) {
    EXPECT_EQ(added, *c.newFiles) << ::testing::PrintToString(directory.Names());
  }

  if (!c.tableRows) return;
  ASSERT_TRUE(directory.Has("t.csv"));
  const std::vector<std::string> rows = DataRows(directory.Read("t.csv"));
  if (c.tableRowsAtMost) {
    EXPECT_GE(rows.size(), *c.tableRows) << directory.Read("t.csv");
    EXPECT_LE(rows.size(), *c.tableRowsAtMost) << directory.Read("t.csv");
  } else {
    EXPECT_EQ(rows.size(), *c.tableRows) << directory.Read("t.csv");
  }
  const std::vector<std::string> table = LinesOf(directory.Read("t.csv"));
  for (const std::string& row : rows)
    EXPECT_EQ(Commas(row), Commas(table[2])) << "a cut row: " << row;
  const auto runsOf = [](const std::vector<std::string>& of) {
    std::set<std::string> runs;
    for (const std::string& line : of)
      runs.insert(line.substr(0, line.find(',')));
    return runs;
  };
  if (directory.Has(clusters)) {
    const std::vector<std::string> ofClusters = LinesOf(directory.Read(clusters));
    ASSERT_GE(ofClusters.size(), 3u) << directory.Read(clusters);
    EXPECT_EQ(runsOf({ofClusters.begin() + 3, ofClusters.end()}), runsOf(rows)) << directory.Read(clusters);
  }

  // Every run in the table is whole everywhere: its picture, its series to
  // its last step; the runs that did not finish left nothing.
  if (!directory.Has("s.csv")) return;
  std::set<std::string> tableRuns;
  for (const std::string& row : rows)
    tableRuns.insert(row.substr(0, row.find(',')));
  std::set<std::string> seriesRuns;
  for (const std::string& row : DataRows(directory.Read("s.csv")))
    seriesRuns.insert(row.substr(0, row.find(',')));
  EXPECT_EQ(seriesRuns, tableRuns);
  std::size_t pictures = 0;
  for (const std::string& name : directory.Names())
    pictures += name.rfind("p-", 0) == 0 && !c.before.count(name) ? 1 : 0;
  EXPECT_EQ(pictures, rows.size());
}

INSTANTIATE_TEST_SUITE_P(
    Runner, FailureCases,
    ::testing::Values(
        FailureCase{.name = "SigintMidSweep",
                    .before = {{"t.csv", "old table\n"}, {"p-a60-t99-c30-s1.png", "old picture"}},
                    .arguments = With(kMixedSweep, {"--overwrite"}),
                    .output = ProcessSetup::Output::Pipe,
                    .signal = SIGINT,
                    .linesBeforeSignal = 3,
                    .exitCode = 130,
                    .err = "vicsek-szalay-run: stopped by SIGINT: 3 of 6 runs finished\n",
                    .tableRows = 3,
                    // The picture of a run that never finished is the old one.
                    .unchanged = {"p-a60-t99-c30-s1.png"},
                    .absent = {"p-a60-t98-c30-s1.png"},
                    .newFiles = 4},
        FailureCase{.name = "SigtermMidSweep",
                    .arguments = kMixedSweep,
                    .output = ProcessSetup::Output::Pipe,
                    .signal = SIGTERM,
                    .linesBeforeSignal = 3,
                    .exitCode = 143,
                    .err = "vicsek-szalay-run: stopped by SIGTERM: 3 of 6 runs finished\n",
                    .tableRows = 3,
                    .newFiles = 5},
        FailureCase{.name = "SigintBeforeAnyRunFinished",
                    .before = {{"t.csv", "old table\n"}, {"s.csv", "old series\n"}},
                    .arguments = {"--cells", "30", "--agents", "60", "--threshold", "99", "--steps",
                                  "1000000000", "--runs", "2", "--jobs", "2", "--table", "t.csv", "--csv",
                                  "s.csv", "--png", "p.png", "--overwrite"},
                    .signal = SIGINT,
                    .exitCode = 130,
                    .err = "vicsek-szalay-run: stopped by SIGINT: 0 of 2 runs finished\n",
                    .unchanged = {"t.csv", "s.csv"},
                    .newFiles = 0},
        // Without --resume or --overwrite an existing table or series is
        // never started over: a sweep stopped early would shorten it.
        FailureCase{.name = "ExistingOutputsNeitherResumedNorOverwritten",
                    .before = {{"t.csv", "old table\n"}, {"s.csv", "old series\n"}},
                    .arguments = With(kSmallSweep, {"--table", "t.csv", "--csv", "s.csv"}),
                    .exitCode = 2,
                    .err = "vicsek-szalay-run: --table 't.csv' exists: --resume continues the sweep it holds, "
                           "--overwrite replaces it\nTry 'vicsek-szalay-run --help' for more information.\n",
                    .unchanged = {"t.csv", "s.csv"},
                    .newFiles = 0},
        FailureCase{.name = "ExistingSeriesNeitherResumedNorOverwritten",
                    .before = {{"s.csv", "old series\n"}},
                    .arguments = With(kSmallSweep, {"--csv", "s.csv"}),
                    .exitCode = 2,
                    .err = "--csv 's.csv' exists",
                    .errContains = true,
                    .unchanged = {"s.csv"},
                    .newFiles = 0},
        FailureCase{.name = "ReaderGoneAfterTheFirstLine",
                    .arguments = kManyLinesSweep,
                    .output = ProcessSetup::Output::Pipe,
                    .closeAfterFirstLine = true,
                    .killedBy = SIGPIPE,
                    .err = "",
                    // The first run printed and the one whose line found no
                    // reader finished; the others may have finished while
                    // a line waited for room in the pipe.
                    .tableRows = 2,
                    .tableRowsAtMost = 300},
        FailureCase{.name = "StandardOutputFull",
                    .arguments = With(kSmallSweep, {"--table", "t.csv"}),
                    .output = ProcessSetup::Output::DevFull,
                    .exitCode = 1,
                    .err = "vicsek-szalay-run: cannot write standard output: No space left on device\n",
                    .tableRows = 2},
        FailureCase{.name = "StandardOutputClosed",
                    .arguments = With(kSmallSweep, {"--table", "t.csv"}),
                    .output = ProcessSetup::Output::Closed,
                    .exitCode = 1,
                    .err = "vicsek-szalay-run: cannot write standard output: Bad file descriptor\n",
                    .absent = {"t.csv"}},
        FailureCase{.name = "FewOpenFiles",
                    .arguments = {"--cells", "12", "--agents", "20", "--seed", "1", "--runs", "60", "--jobs",
                                  "4", "--table", "t.csv", "--csv", "s.csv", "--png", "p.png"},
                    .openFiles = 12,
                    .exitCode = 0,
                    .err = "",
                    .tableRows = 60},
        FailureCase{.name = "SamePathTwice",
                    .arguments = {"--cells", "10", "--agents", "5", "--csv", "same.out", "--png", "same.out"},
                    .exitCode = 2,
                    .err = "name the same file",
                    .errContains = true,
                    .newFiles = 0},
        FailureCase{.name = "OneFileByTwoNames",
                    .before = {{"a.csv", "keep\n"}},
                    .arguments = With(kSmallSweep, {"--table", "a.csv", "--csv", "./a.csv"}),
                    .exitCode = 2,
                    .err = "name the same file",
                    .errContains = true,
                    .unchanged = {"a.csv"},
                    .newFiles = 0},
        FailureCase{.name = "SeriesOnAFullDevice",
                    .arguments = With(kSmallSweep, {"--csv", "/dev/full"}),
                    .exitCode = 1,
                    .err = "vicsek-szalay-run: cannot write '/dev/full': No space left on device\n",
                    .newFiles = 0},
        FailureCase{.name = "BadUsageTouchesNoOutput",
                    .before = {{"t.csv", "precious\n"}},
                    .arguments = {"--table", "t.csv", "--runs", "0"},
                    .exitCode = 2,
                    .err = "--runs: '0'",
                    .errContains = true,
                    .unchanged = {"t.csv"},
                    .newFiles = 0},
        FailureCase{.name = "TableInAMissingDirectory",
                    .arguments = With(kSmallSweep, {"--table", "nodir/t.csv"}),
                    .exitCode = 2,
                    .err = "vicsek-szalay-run: cannot write 'nodir/t.csv': No such file or directory\n",
                    .newFiles = 0}),
    [](const ::testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

// A file the option table says a sweep reads or writes: the file an option
// names, or the second file it writes beside that one.
struct TableFile {
  const OptionRow* row;
  bool beside;
};

// "--write-experiment" as "WriteExperiment".
std::string CaseName(const TableFile& file) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(file.row->name).substr(2)) {
    if (c == '-') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return file.beside ? name + "Beside" : name;
}

// Every two files of the table's experiment and output roles on one name,
// the second spelled another way: refused before anything runs, the
// experiment file untouched and nothing created. Made from the table, so an
// output added to it is checked against every other without a new case.
std::vector<FailureCase> CollisionCases() {
  std::vector<TableFile> files;
  for (const OptionRow& row : OptionTable()) {
    if (!NamesOutput(row.role) && row.role != OptionRole::Experiment) continue;
    files.push_back({&row, false});
    if (row.beside) files.push_back({&row, true});
  }
  // One run of the sweep, so that a file of each run is the name given.
  const std::string experiment = "cells = 10\nagents = 5\nthreshold = 0\nseed = 1\n";
  const std::vector<std::string> oneRun = {"--cells", "10", "--agents", "5", "--threshold", "0", "--seed", "1"};
  std::vector<FailureCase> cases;
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (files[i].row == files[j].row) continue;
      const char* beside = files[i].beside ? files[i].row->beside : files[j].beside ? files[j].row->beside : nullptr;
      const std::string shared = std::string("shared") + (beside ? beside : ".out");
      FailureCase c{.name = "Collision" + CaseName(files[i]) + "And" + CaseName(files[j]),
                    .arguments = oneRun,
                    .exitCode = 2,
                    .err = "name the same file",
                    .errContains = true,
                    .newFiles = 0};
      for (const std::size_t k : {i, j}) {
        const TableFile& file = files[k];
        const std::string spelled = k == i ? shared : "./" + shared;
        c.arguments = With(c.arguments, {file.row->name, file.beside ? "./shared.pbm" : spelled});
        if (file.row->role == OptionRole::Experiment) {
          c.before[shared] = experiment;
          c.unchanged.push_back(shared);
        }
      }
      cases.push_back(c);
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Outputs, FailureCases, ::testing::ValuesIn(CollisionCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

} // namespace
