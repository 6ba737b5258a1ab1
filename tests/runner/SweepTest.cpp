// Sweeps run as a user runs them: the table, the series, resume, final
// states and their analysis, from the built executable.
#include "RunnerProcess.h"
#include "analysis/Analysis.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace {

// Expands to twelve runs: populations 40 and 60, thresholds 5 and 7 (from 5 to 7 in steps of 2),
// and three replicates whose seeds count up from 3. Changing any of these values breaks the row
// counts and the index arithmetic in the tests that use it.
const std::vector<std::string> kSweep = {"--agents", "40,60",  "--threshold", "5:7:2",  "--cells",
                                         "24",       "--seed", "3",           "--runs", "3"};

// Cuts at every comma and knows no quoting, so a quoted cell holding a comma would fall apart.
// Empty cells are kept: "a,,b" gives three cells, "a," gives two, and an empty line gives one
// empty cell.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t from = 0;
  for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
    cells.push_back(line.substr(from, comma - from));
  cells.push_back(line.substr(from));
  return cells;
}

// The rows of a CSV as maps from the header's names.
std::vector<std::map<std::string, std::string>> Records(const std::string& csv) {
  const std::vector<std::string> rows = Rows(csv);
  std::vector<std::map<std::string, std::string>> records;
  if (rows.empty()) return records;
  const std::vector<std::string> names = Split(rows[0]);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> cells = Split(rows[i]);
    // A row of the wrong width fails the test but does not stop the reading. The loop below then
    // pairs only the cells that have a name, so a short row lacks its last keys and a later at()
    // on them throws.
    EXPECT_EQ(cells.size(), names.size()) << rows[i];
    std::map<std::string, std::string> record;
    for (std::size_t j = 0; j < names.size() && j < cells.size(); ++j)
      record[names[j]] = cells[j];
    records.push_back(record);
  }
  return records;
}

// The first pass, with one job, fills the map, and the pass with five jobs is compared against it
// byte for byte. Row order therefore counts too: runs that end out of order under five jobs must
// still be written in the order of one job.
TEST(Sweep, TheSameBytesWhateverTheNumberOfJobs) {
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "5"}) {
    for (const char* format : {"csv", "jsonl"}) {
      ScratchDirectory directory(std::string("jobs") + jobs + format);
      const ProcessResult result = RunRunner(
          directory,
          With(kSweep, {"--jobs", jobs, "--table", "t", "--table-format", format, "--csv", "s.csv"}));
      ASSERT_EQ(result.exitCode, 0) << result.err;
      const std::map<std::string, std::string> files{{"out", WithoutRates(result.out)},
                                                     {"table", directory.Read("t")},
                                                     {"series", directory.Read("s.csv")}};
      for (const auto& [name, bytes] : files) {
        // The format is part of the key because the table differs between csv and jsonl by design.
        // Only outputs of the same format are compared, across the two job counts.
        const std::string key = std::string(format) + name;
        if (!first.count(key))
          first[key] = bytes;
        else
          EXPECT_TRUE(first[key] == bytes) << key << " differs with --jobs " << jobs;
      }
    }
  }
  // Twelve runs: 2 populations x 2 thresholds x 3 replicates.
  EXPECT_EQ(Records(first["csvtable"]).size(), 12u);
  // JSON Lines: the provenance line, then the rows.
  const std::vector<std::string> jsonl = LinesOf(first["jsonltable"]);
  ASSERT_EQ(jsonl.size(), 13u);
  EXPECT_EQ(jsonl[0].rfind("{\"provenance\":{", 0), 0u) << jsonl[0];
}

// One thread gives the reference and four threads must reproduce it in all four files. The run
// lasts only four steps, but --every 1 asks for a series row at each of them, so a difference
// shows at the step where it arises and not just in the final state.
TEST(Sweep, AWorldSteppedOnSeveralThreadsGivesTheSameBytes) {
  // Enough free agents that every step is shared out among the threads.
  const std::vector<std::string> run = {"--cells", "1024",   "--agents", "140000",  "--steps",
                                        "4",       "--seed", "9",        "--every", "1"};
  std::map<std::string, std::string> first;
  for (const char* threads : {"1", "4"}) {
    ScratchDirectory directory(std::string("threads") + threads);
    const ProcessResult result = RunRunner(
        directory, With(run, {"--threads", threads, "--table", "t", "--csv", "s.csv", "--state", "end.pbm"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::map<std::string, std::string> files{{"table", directory.Read("t")},
                                                   {"series", directory.Read("s.csv")},
                                                   {"mask", directory.Read("end.pbm")},
                                                   {"agents", directory.Read("end.agents.csv")}};
    for (const auto& [name, bytes] : files) {
      // Two empty strings would compare equal, so an output that was not written must fail here
      // instead of passing as identical.
      ASSERT_FALSE(bytes.empty()) << name;
      if (!first.count(name))
        first[name] = bytes;
      else
        EXPECT_TRUE(first[name] == bytes) << name << " differs with --threads " << threads;
    }
  }
}

// Checks the table against values computed from the row index, then against the printed summary
// lines. The index arithmetic relies on four combinations per replicate, as the sweep's two
// populations and two thresholds give.
TEST(Sweep, TheTableHoldsEveryParameterSeedAndMeasure) {
  ScratchDirectory directory("table");
  const ProcessResult result = RunRunner(directory, With(kSweep, {"--table", "t.csv"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto records = Records(directory.Read("t.csv"));
  ASSERT_EQ(records.size(), 12u);
  const std::vector<std::string> lines = LinesOf(result.out);
  // Replicate after replicate, agents changing slowest within each;
  // replicate i has seed 3 + i.
  for (std::size_t i = 0; i < records.size(); ++i) {
    // For example, i = 6 is run 7: 6 % 4 = 2 makes it combination 3 with 60 agents, the even index
    // gives threshold 5, and 6 / 4 = 1 gives seed 4 and replicate 2.
    const auto& r = records[i];
    EXPECT_EQ(r.at("run"), std::to_string(i + 1));
    EXPECT_EQ(r.at("combination"), std::to_string(1 + i % 4));
    EXPECT_EQ(r.at("agents"), i % 4 < 2 ? "40" : "60");
    EXPECT_EQ(r.at("threshold"), i % 2 == 0 ? "5" : "7");
    EXPECT_EQ(r.at("seed"), std::to_string(3 + i / 4));
    EXPECT_EQ(r.at("replicate"), std::to_string(1 + i / 4));
    EXPECT_EQ(r.at("columns"), "24");
    EXPECT_EQ(r.at("panel"), "71");
    EXPECT_EQ(r.at("status"), "finished");
    EXPECT_EQ(r.at("step_capped"), "0");
    // The summary line says the same as the row, measure for measure.
    const auto fields = Fields(lines[i]);
    EXPECT_EQ(fields.at("steps"), r.at("steps"));
    EXPECT_EQ(fields.at("seed"), r.at("seed"));
    for (const auto& [name, value] : fields) {
      // Skips fields the table has no column for and measures printed as n/a, which std::stod
      // below could not parse. The status is text as well and has been checked above.
      if (!r.count(name) || name == "status" || value == "n/a") continue;
      // Reasons are words, not numbers, so they must match exactly and never reach the numeric
      // comparison.
      if (name.ends_with("_reason")) {
        EXPECT_EQ(value, r.at(name)) << name;
        continue;
      }
      // The line rounds to its decimals; the table keeps every digit.
      const std::size_t dot = value.find('.');
      // Counts the digits after the point to find how far rounding may move the value. For "0.25"
      // the point is at 1 and the size is 4, so there are 2 decimals and the tolerance is 0.005.
      // The added 1e-12 leaves room for floating-point error when a value lies right on the half.
      const int decimals = dot == std::string::npos ? 0 : static_cast<int>(value.size() - dot - 1);
      EXPECT_NEAR(std::stod(value), std::stod(r.at(name)), 0.5 * std::pow(10.0, -decimals) + 1e-12) << name;
    }
  }
  // Per combination: mean, sd, se and the ensemble line.
  EXPECT_EQ(lines.size(), 12u + 4u * 4u);
  // The twelve run lines come first, so index 12 is the first summary line: the mean of the first
  // combination, 40 agents at threshold 5.
  EXPECT_EQ(lines[12].rfind("mean agents=40 threshold=5 grid=24x24 runs=3 capped=0 ", 0), 0u) << lines[12];
}

TEST(Sweep, TheNullModelStandsBesideEveryRun) {
  ScratchDirectory directory("null");
  const ProcessResult result = RunRunner(directory, With(kSweep, {"--table", "t.csv", "--null-model"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto records = Records(directory.Read("t.csv"));
  ASSERT_EQ(records.size(), 12u);
  const std::vector<std::string> lines = LinesOf(result.out);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto fields = Fields(lines[i]);
    // The fields are a map, so a count of 1 only says that the name is present. Every measure must
    // be printed for each run once the null model is asked for, whatever its value.
    for (const std::string& name : MeasureNames(true))
      EXPECT_EQ(fields.count(name), 1u) << name;
    // As many cells as the run aggregated, in one disc.
    EXPECT_EQ(records[i].at("disc_largest"), records[i].at("aggregated"));
    EXPECT_EQ(records[i].at("disc_clusters"), "1");
  }
}

// Twelve short runs on two threads.
const std::vector<std::string> kStoppedSweep = {"--agents", "100,150", "--threshold", "4,5", "--cells", "50",
                                                "--seed",   "3",       "--runs",      "3",   "--jobs",  "2"};

// Stops the sweep with SIGINT as the process starts its n-th run, for each n
// of `stops` in turn, resuming it each time; the runs still in progress then
// are cut short. The table and the series must end as the uninterrupted
// ones, row for row after sorting.
std::vector<std::string> StoppedAndResumed(const std::string& tag, const std::vector<int>& stops,
                                           const std::string& format) {
  ScratchDirectory directory(tag);
  // All starts share one command line, --resume included, so the very first start must accept it
  // as well, before there are any runs to skip.
  const std::vector<std::string> arguments =
      With(kStoppedSweep, {"--table", "t.csv", "--table-format", format, "--csv", "s.csv", "--resume"});
  bool first = true;
  for (const int run : stops) {
    ProcessSetup setup;
    setup.environment = {"VSM_TEST_SIGNAL_AT_RUN=INT " + std::to_string(run)};
    const ProcessResult stopped = RunRunner(directory, arguments, setup);
    // A later stop may be meant for a run beyond what was left.
    if (first) {
      // 130 is 128 plus 2, the number of SIGINT: the usual exit code for a process ended by an
      // interrupt.
      EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
    } else {
      EXPECT_TRUE(stopped.exitCode == 130 || stopped.exitCode == 0) << stopped.exitCode << stopped.err;
    }
    first = false;
  }
  // No signal is set up this time, so this start must complete whatever the stops left over and
  // exit with 0.
  const ProcessResult last = RunRunner(directory, arguments);
  EXPECT_EQ(last.exitCode, 0) << last.err;
  std::vector<std::string> rows = Rows(directory.Read("t.csv"));
  const std::vector<std::string> series = Rows(directory.Read("s.csv"));
  // Table and series go into one sorted list, which hides the order in which resumed runs were
  // appended. Duplicates are kept, so a run written twice, or a half-written series left behind by
  // a stop, still makes the list differ from the uninterrupted one.
  rows.insert(rows.end(), series.begin(), series.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The parameter is the table format; the series is CSV in either case.
class StoppedAndResumedSweep : public ::testing::TestWithParam<std::string> {};

// Builds the reference from one uninterrupted sweep, merged and sorted just as StoppedAndResumed
// does it. Both sides must be prepared alike or the comparison means nothing.
TEST_P(StoppedAndResumedSweep, GivesTheSameTableAndSeries) {
  const std::string format = GetParam();
  ScratchDirectory directory("through" + format);
  ASSERT_EQ(RunRunner(directory,
                      With(kStoppedSweep, {"--table", "t.csv", "--table-format", format, "--csv", "s.csv"}))
                .exitCode,
            0);
  std::vector<std::string> through = Rows(directory.Read("t.csv"));
  // The header, or the provenance line, and twelve rows.
  ASSERT_EQ(through.size(), 13u);
  const std::vector<std::string> series = Rows(directory.Read("s.csv"));
  through.insert(through.end(), series.begin(), series.end());
  std::sort(through.begin(), through.end());
  // The three cases stop at the very first run, several times in a row, and close to the end of
  // the twelve runs. Each has its own tag and so its own directory, which keeps one case from
  // resuming another's table.
  EXPECT_TRUE(StoppedAndResumed("resume1" + format, {1}, format) == through);
  EXPECT_TRUE(StoppedAndResumed("resume2" + format, {3, 1, 4}, format) == through);
  EXPECT_TRUE(StoppedAndResumed("resume3" + format, {11}, format) == through);
}

INSTANTIATE_TEST_SUITE_P(Formats, StoppedAndResumedSweep, ::testing::Values("csv", "jsonl"));

struct SummaryStop {
  const char* name;
  // The test hook's signal and run.
  const char* stop;
  // Four combinations.
  std::vector<std::string> sweep;
  std::size_t runs;
};

class StoppedSweepSummary : public ::testing::TestWithParam<SummaryStop> {};

// Stopped, even killed outright, and resumed, a sweep gives the summary of
// the sweep run through, byte for byte, the fit over every cluster of every
// run included: the clusters of the runs done wait beside the table for the
// resume, which removes them once the table is whole.
TEST_P(StoppedSweepSummary, IsTheSummaryOfTheSweepRunThrough) {
  const std::vector<std::string> sweep =
      With(GetParam().sweep, {"--table", "t.csv", "--summary", "sum.csv", "--resume"});
  ScratchDirectory through(std::string("sumthrough") + GetParam().name);
  const ProcessResult whole = RunRunner(through, sweep);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_FALSE(through.Has(".t.csv.clusters"));

  ScratchDirectory directory(std::string("sumstopped") + GetParam().name);
  ProcessSetup setup;
  setup.environment = {std::string("VSM_TEST_SIGNAL_AT_RUN=") + GetParam().stop};
  const ProcessResult stopped = RunRunner(directory, sweep, setup);
  ASSERT_FALSE(stopped.exited && stopped.exitCode == 0) << stopped.err;
  // The header, or the provenance line, and the runs done.
  const std::size_t kept = Rows(directory.Read("t.csv")).size();
  ASSERT_GE(kept, 2u);
  ASSERT_LT(kept, 1 + GetParam().runs);
  ASSERT_TRUE(directory.Has(".t.csv.clusters"));

  const ProcessResult resumed = RunRunner(directory, sweep);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(directory.Read("sum.csv"), through.Read("sum.csv"));
  EXPECT_EQ(directory.Names(), through.Names());
  // The ensemble lines too, which hold no rate.
  const auto ensembles = [](const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : LinesOf(out))
      if (line.rfind("ensemble ", 0) == 0) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(ensembles(resumed.out), ensembles(whole.out));
  EXPECT_EQ(ensembles(whole.out).size(), 4u);
}

// Runs of tens of milliseconds, so that the runs ended before a stop have
// reached the thread that writes, and the stop comes long before the end.
const std::vector<std::string> kLongerRuns = {"--agents", "400,600", "--threshold", "6,7",     "--cells",
                                              "120",      "--steps", "20000",       "--seed",  "3",
                                              "--runs",   "2",       "--jobs",      "1",       "--threads",
                                              "1"};

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedSweepSummary,
    ::testing::Values(SummaryStop{"Interrupted", "INT 4", With(kLongerRuns, {"--null-model"}), 8},
                      SummaryStop{"Killed", "KILL 6", kLongerRuns, 8},
                      SummaryStop{"KilledJsonLines", "KILL 5", With(kLongerRuns, {"--table-format", "jsonl"}), 8}),
    [](const auto& stop) { return std::string(stop.param.name); });

// Killed outright (SIGKILL) as it starts its sixth run, on one job: five runs
// of four combinations had ended, the longest combinations first, and the
// table and the series keep them all but perhaps the last, which may not
// yet have reached the thread that writes; --resume then ends with the files
// of the sweep run through.
TEST(Sweep, KilledOutrightKeepsTheRunsThatFinished) {
  // Runs of tens of milliseconds each (most reach the step cap), so that
  // the writing thread has had time to take in all but the last.
  const std::vector<std::string> sweep = {"--agents", "400,600", "--threshold", "6,7",   "--cells", "120",
                                          "--steps",  "20000",   "--seed",      "3",     "--runs",  "2",
                                          "--jobs",   "1",       "--threads",   "1",     "--table", "t.csv",
                                          "--csv",    "s.csv",   "--every",     "500"};
  ScratchDirectory through("killedthrough");
  ASSERT_EQ(RunRunner(through, sweep).exitCode, 0);
  const std::vector<std::string> all = Rows(through.Read("t.csv"));
  const std::vector<std::string> allSeries = Rows(through.Read("s.csv"));

  ScratchDirectory directory("killed");
  ProcessSetup setup;
  setup.environment = {"VSM_TEST_SIGNAL_AT_RUN=KILL 6"};
  const ProcessResult killed = RunRunner(directory, sweep, setup);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  std::vector<std::string> kept = Rows(directory.Read("t.csv"));
  ASSERT_GE(kept.size(), 1u + 4) << Joined(directory.Names()) << killed.err;
  EXPECT_LE(kept.size(), 1u + 5);
  // Every row kept is the run-through's row of that run, with its series.
  const std::vector<std::string> series = Rows(directory.Read("s.csv"));
  for (std::size_t i = 1; i < kept.size(); ++i) {
    EXPECT_NE(std::find(all.begin(), all.end(), kept[i]), all.end()) << kept[i];
    const std::string run = kept[i].substr(0, kept[i].find(','));
    const auto ofRun = [&](const std::vector<std::string>& rows) {
      return std::count_if(rows.begin(), rows.end(), [&](const std::string& row) { return row.rfind(run + ",", 0) == 0; });
    };
    EXPECT_EQ(ofRun(series), ofRun(allSeries)) << "run " << run;
  }

  const ProcessResult resumed = RunRunner(directory, With(sweep, {"--resume"}));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(directory.Read("t.csv"), through.Read("t.csv"));
  EXPECT_EQ(directory.Read("s.csv"), through.Read("s.csv"));
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"s.csv", "t.csv"}));
}

// Two sweeps on one table: the second, started while the first runs, is
// refused with the first one's process and host and exit status 2, resumed
// or not, and touches nothing; the first ends with its own table whole.
TEST(Sweep, ASecondSweepOnTheSameTableIsRefused) {
  ScratchDirectory directory("firstwriter");
  ScratchDirectory elsewhere("secondwriter");
  const std::string table = directory / "t.csv";
  const std::vector<std::string> first = {"--agents", "400",   "--threshold", "7",    "--cells", "120",
                                          "--steps",  "20000", "--seed",      "3",    "--runs",  "1000",
                                          "--jobs",   "1",     "--table",     table};
  ProcessResult second;
  ProcessResult resumed;
  std::string holder;
  ProcessSetup setup;
  setup.whileRunning = [&](int pid) {
    holder = "(process " + std::to_string(pid) + " on host ";
    // Until the first sweep holds the table and has put a run in it.
    for (int wait = 0; wait < 6000; ++wait) {
      if (directory.Has("t.csv") && Rows(directory.Read("t.csv")).size() > 1) break;
      usleep(5000);
    }
    second = RunRunner(elsewhere, {"--agents", "400", "--threshold", "8", "--seed", "3", "--table", table});
    resumed = RunRunner(elsewhere, With(first, {"--resume"}));
    kill(pid, SIGTERM);
  };
  const ProcessResult stopped = RunRunner(directory, first, setup);
  EXPECT_EQ(stopped.exitCode, 143) << stopped.err;
  for (const ProcessResult* refused : {&second, &resumed}) {
    EXPECT_EQ(refused->exitCode, 2) << refused->err;
    EXPECT_NE(refused->err.find("'" + table + "': another sweep is writing it " + holder), std::string::npos)
        << refused->err;
    EXPECT_EQ(refused->out, "");
  }
  EXPECT_TRUE(elsewhere.Names().empty());
  // The table, and the clusters of its runs for the resume it still needs.
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{".t.csv.clusters", "t.csv"}));
  // Every run the first sweep says it finished, its own, in plan order.
  const std::vector<std::string> rows = Rows(directory.Read("t.csv"));
  const std::size_t finished = std::stoul(stopped.err.substr(stopped.err.find("SIGTERM: ") + 9));
  ASSERT_EQ(rows.size(), 1 + finished) << stopped.err;
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].rfind(std::to_string(i) + ",1,", 0), 0u) << rows[i];
}

// A resume reads the table and the series a line at a time and copies or
// appends to them a piece at a time: with 32 MB of address space (ulimit
// -v) it takes up a sweep whose series is over 400 MB, once with a run to
// do again and its series rows to drop, once with nothing left to do.
TEST(Sweep, AResumeNeedsNoMoreMemoryThanItsRuns) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer maps terabytes of shadow memory before main: no limit
  // on the address space that the resume could be held to leaves it room.
  GTEST_SKIP() << "an address-space limit cannot hold a sanitized program";
#endif
  ScratchDirectory directory("bigseries");
  // Runs of one step, and runs that take 400,000 and record every one.
  const std::vector<std::string> sweep = {"--agents", "20",    "--cells", "100",   "--threshold", "0,9",
                                          "--steps",  "400000", "--seed",  "1",     "--runs",      "30",
                                          "--table",  "t.csv", "--csv",   "s.csv", "--resume"};
  ASSERT_EQ(RunRunner(directory, With(sweep, {"--jobs", "4"})).exitCode, 0);
  const std::string table = directory.Read("t.csv");
  struct stat status {};
  ASSERT_EQ(stat((directory / "s.csv").c_str(), &status), 0);
  constexpr long kLimit = 32L << 20;
  ASSERT_GT(status.st_size, 10 * kLimit);
  const auto seriesSize = status.st_size;
  // Run 1, of one step, as if the table had lost its row.
  const std::size_t first = table.find("\n1,1,1,") + 1;
  directory.Put("t.csv", table.substr(0, first) + table.substr(table.find('\n', first) + 1));

  ProcessSetup limited;
  limited.addressSpace = kLimit;
  // One arena for the one thread that runs: glibc's arena of 64 MB per
  // thread is address space, though it is never touched.
  limited.environment = {"MALLOC_ARENA_MAX=1"};
  for (const char* left : {"one run", "nothing"}) {
    const ProcessResult resumed = RunRunner(directory, With(sweep, {"--jobs", "1", "--threads", "1"}), limited);
    EXPECT_EQ(resumed.exitCode, 0) << left << ": " << resumed.err;
    EXPECT_TRUE(directory.Read("t.csv") == table) << left;
    ASSERT_EQ(stat((directory / "s.csv").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, seriesSize) << left;
  }
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"s.csv", "t.csv"}));
}

struct ClustersEdit {
  const char* name;
  // The file's lines (provenance, header, rows) as edited by hand.
  std::function<void(std::vector<std::string>& lines)> edit;
  // The line the refusal names, and what it says.
  int line;
  const char* says;
};

class EditedClusters : public ::testing::TestWithParam<ClustersEdit> {};

// The clusters beside a table are checked as the table is: a file of another
// sweep, or a row that is not one of a run of the plan, is refused with the
// file and line, exit status 2, and every file left as it was.
TEST_P(EditedClusters, AreRefusedSayingWhere) {
  ScratchDirectory directory(std::string("clusters") + GetParam().name);
  // Runs of tens of milliseconds, far more than end before the stop.
  const std::vector<std::string> sweep = {"--agents", "400,600", "--threshold", "6,7",     "--cells",  "120",
                                          "--steps",  "20000",   "--seed",      "3",       "--runs",   "30",
                                          "--jobs",   "1",       "--threads",   "1",       "--table",  "t.csv",
                                          "--summary", "sum.csv", "--resume"};
  ProcessSetup setup;
  setup.environment = {"VSM_TEST_SIGNAL_AT_RUN=INT 4"};
  ASSERT_EQ(RunRunner(directory, sweep, setup).exitCode, 130);
  std::vector<std::string> lines = LinesOf(directory.Read(".t.csv.clusters"));
  // The provenance, the header and at least two rows.
  ASSERT_GE(lines.size(), 3u + 2) << directory.Read(".t.csv.clusters");
  GetParam().edit(lines);
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  directory.Put(".t.csv.clusters", text);
  const std::map<std::string, std::string> before = directory.Contents();

  const ProcessResult refused = RunRunner(directory, sweep);
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  const std::string where = ".t.csv.clusters:" + std::to_string(GetParam().line) + ": ";
  EXPECT_NE(refused.err.find(where), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(GetParam().says), std::string::npos) << refused.err;
  EXPECT_EQ(directory.Contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Resume, EditedClusters,
    ::testing::Values(
        ClustersEdit{"OtherSweep", [](auto& lines) { lines[1] += " --null-model"; }, 1, "of another sweep"},
        ClustersEdit{"OtherHeader", [](auto& lines) { lines[2] = "run,clusters"; }, 3, "not a file of clusters"},
        ClustersEdit{"NotARow", [](auto& lines) { lines[4] = "2,three,"; }, 5, "not a row of clusters"},
        ClustersEdit{"FewerThanItsCount", [](auto& lines) { lines[4] = "2,2,12:1.5"; }, 5, "not a row of clusters"},
        ClustersEdit{"NoMass", [](auto& lines) { lines[4] = "2,1,0:1.5"; }, 5, "not a row of clusters"},
        ClustersEdit{"RunOutsideThePlan", [](auto& lines) { lines[4] = "121,0,"; }, 5, "run 121 is not in"},
        ClustersEdit{"RunTwice", [](auto& lines) { lines[4] = lines[3]; }, 5, "again (first at line 4)"}),
    [](const auto& edit) { return std::string(edit.param.name); });

// A resume counts the runs of the table in the mean lines and the summary,
// reading each back when its turn comes: 30,000 runs of a table taken up in
// 96 MB of address space, which holding them all would need several times
// over.
TEST(Sweep, AResumeReadsTheRunsOfItsTableBackOneAtATime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot hold a sanitized program";
#endif
  ScratchDirectory directory("manyrows");
  const std::vector<std::string> sweep = {"--threshold", "1:10:1", "--runs",  "4000",    "--agents", "10",
                                          "--cells",     "10",     "--steps", "1",       "--seed",   "1",
                                          "--jobs",      "1",      "--threads", "1",     "--table",  "t.csv",
                                          "--summary",   "s.csv",  "--resume"};
  ProcessSetup first;
  first.environment = {"VSM_TEST_SIGNAL_AT_RUN=INT 30000"};
  ASSERT_EQ(RunRunner(directory, sweep, first).exitCode, 130);
  ProcessSetup limited;
  limited.addressSpace = 96L << 20;
  limited.environment = {"MALLOC_ARENA_MAX=1", "VSM_TEST_SIGNAL_AT_RUN=INT 1000"};
  const ProcessResult resumed = RunRunner(directory, sweep, limited);
  ASSERT_EQ(resumed.exitCode, 130) << resumed.err;
  // Every run of the table in the summary's counts.
  const std::vector<std::string> table = Rows(directory.Read("t.csv"));
  const std::vector<std::string> summary = Rows(directory.Read("s.csv"));
  ASSERT_EQ(summary.size(), 1u + 10);
  const std::vector<std::string> names = CsvCells(summary[0]);
  const auto runs = static_cast<std::size_t>(std::find(names.begin(), names.end(), "runs") - names.begin());
  std::size_t counted = 0;
  for (std::size_t i = 1; i < summary.size(); ++i)
    counted += std::stoul(CsvCells(summary[i]).at(runs));
  EXPECT_GT(table.size(), 1u + 30000);
  EXPECT_EQ(counted, table.size() - 1);
}

class MillionRunPlan : public ::testing::TestWithParam<std::vector<std::string>> {};

// A plan of a million runs, of a million combinations or of a million
// replicates, started in 128 MB of address space (ulimit -v) and stopped
// after its first few thousand runs: the plan holds no object for a run
// before it starts, and the runs that ended wait for nothing.
TEST_P(MillionRunPlan, StartsInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot hold a sanitized program";
#endif
  ScratchDirectory directory("millionruns");
  ProcessSetup limited;
  limited.addressSpace = 128L << 20;
  limited.environment = {"MALLOC_ARENA_MAX=1", "VSM_TEST_SIGNAL_AT_RUN=INT 3000"};
  const ProcessResult stopped =
      RunRunner(directory,
                With(GetParam(), {"--agents", "10", "--cells", "10", "--steps", "1", "--seed", "1", "--jobs", "1",
                                  "--threads", "1", "--table", "t.csv"}),
                limited);
  ASSERT_EQ(stopped.exitCode, 130) << stopped.err;
  const std::size_t at = stopped.err.find("SIGINT: ");
  ASSERT_NE(at, std::string::npos) << stopped.err;
  const std::size_t finished = std::stoul(stopped.err.substr(at + 8));
  EXPECT_NE(stopped.err.find(" of 1000000 runs finished"), std::string::npos) << stopped.err;
  EXPECT_GE(finished, 2999u);
  // The header and every run that finished.
  EXPECT_EQ(Rows(directory.Read("t.csv")).size(), 1 + finished);
}

INSTANTIATE_TEST_SUITE_P(Sweep, MillionRunPlan,
                         ::testing::Values(std::vector<std::string>{"--threshold", "1:1000000:1"},
                                           std::vector<std::string>{"--threshold", "1:10:1", "--runs", "100000"}));

// The summary file after a resume: one with nothing left to run leaves it as
// the sweep that completed the table wrote it, ensemble fit included; one that
// runs the rest has the means over every run and no fit over fewer runs than
// they are over.
TEST(Sweep, ASummaryAfterAResumeIsNeverOverFewerRunsThanItSays) {
  ScratchDirectory directory("resumesummary");
  const std::vector<std::string> sweep = {"--cells", "60",    "--agents",  "600",     "--seed",  "1",
                                          "--runs",  "4",     "--table",   "t.csv",   "--summary", "sum.csv",
                                          "--resume"};
  ASSERT_EQ(RunRunner(directory, sweep).exitCode, 0);
  const std::string summary = directory.Read("sum.csv");
  const auto field = [](const std::string& csv, const std::string& name) {
    const std::vector<std::string> rows = Rows(csv);
    const std::vector<std::string> names = CsvCells(rows.at(0));
    const std::vector<std::string> values = CsvCells(rows.at(1));
    return values.at(static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
  };
  ASSERT_NE(field(summary, "ensemble_dimension"), "") << "a fit over every run's clusters";
  ASSERT_EQ(RunRunner(directory, sweep).exitCode, 0);
  EXPECT_EQ(directory.Read("sum.csv"), summary);

  // Two rows of four: the other two run again.
  const std::string table = directory.Read("t.csv");
  std::size_t end = 0;
  for (int line = 0; line < 5; ++line)
    end = table.find('\n', end) + 1;
  directory.Put("t.csv", table.substr(0, end));
  const ProcessResult resumed = RunRunner(directory, sweep);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  const std::string after = directory.Read("sum.csv");
  EXPECT_EQ(field(after, "runs"), "4");
  EXPECT_EQ(field(after, "clusters_mean"), field(summary, "clusters_mean"));
  EXPECT_EQ(field(after, "clusters_runs"), "2");
  EXPECT_EQ(field(after, "ensemble_dimension"), "");
  EXPECT_EQ(field(after, "ensemble_dimension_reason"), "clusters-not-kept");
  EXPECT_NE(resumed.out.find(" clusters_runs=2 clusters_in_all="), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find(" ensemble_dimension=n/a ensemble_dimension_reason=clusters-not-kept "),
            std::string::npos);
}

// Raising --runs from 2 to 4 on an existing table must run only the two new replicates. The second
// half checks that a file which is not a table of runs is refused and left as it was.
TEST(Sweep, AResumeSkipsTheRunsDoneAndAppends) {
  ScratchDirectory directory("skip");
  ASSERT_EQ(RunRunner(directory,
                      {"--cells", "20", "--agents", "30", "--seed", "1", "--runs", "2", "--table", "t.csv"})
                .exitCode,
            0);
  const std::string before = directory.Read("t.csv");
  const ProcessResult more = RunRunner(directory, {"--cells", "20", "--agents", "30", "--seed", "1", "--runs",
                                                   "4", "--table", "t.csv", "--resume"});
  ASSERT_EQ(more.exitCode, 0) << more.err;
  const std::vector<std::string> lines = LinesOf(more.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[0]).at("seed"), "3") << "seeds 1 and 2 are in the table already";
  EXPECT_EQ(Fields(lines[1]).at("seed"), "4");
  // The mean lines are over all four replicates, the two from the table too;
  // the table keeps no clusters, so the ensemble says two runs' were known.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2].rfind("mean agents=30 threshold=7 grid=20x20 runs=4 capped=0 ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[5].rfind("ensemble agents=30 threshold=7 grid=20x20 runs=4 capped=0 clusters_runs=2 ", 0),
            0u)
      << lines[5];
  const std::vector<std::string> old = Rows(before);
  const std::vector<std::string> now = Rows(directory.Read("t.csv"));
  ASSERT_EQ(now.size(), 5u);
  // Compares from the second line on, leaving the header out. The size check above ensures that
  // the new table has enough rows for the two old ones.
  EXPECT_TRUE(std::equal(old.begin() + 1, old.end(), now.begin() + 1)) << "the old rows stay first";

  directory.Put("bad.csv", "not,a,table\n");
  const ProcessResult bad =
      RunRunner(directory, {"--cells", "20", "--seed", "1", "--table", "bad.csv", "--resume"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err,
            "vicsek-szalay-run: cannot resume: bad.csv:1: not a table of runs with this program's columns\n");
  EXPECT_EQ(directory.Read("bad.csv"), "not,a,table\n");
}

// The two sweeps overlap in agents, grid and seed and differ in threshold: 7 by default in the
// first, 5 in the second. The columns in the key must be enough to tell their rows apart once the
// files are joined.
TEST(Sweep, TheSeriesOfTwoSweepsMakeOneTable) {
  ScratchDirectory directory("series");
  ASSERT_EQ(
      RunRunner(directory, {"--cells", "20", "--agents", "30,40", "--seed", "1", "--csv", "a.csv"}).exitCode,
      0);
  ASSERT_EQ(RunRunner(directory, {"--cells", "20", "--agents", "30", "--threshold", "5", "--seed", "1",
                                  "--runs", "2", "--csv", "b.csv", "--every", "10"})
                .exitCode,
            0);
  const std::vector<std::string> a = Rows(directory.Read("a.csv"));
  const std::vector<std::string> b = Rows(directory.Read("b.csv"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a[0], b[0]) << "the same header";
  const auto records = Records(directory.Read("a.csv"));
  auto all = records;
  const auto more = Records(directory.Read("b.csv"));
  all.insert(all.end(), more.begin(), more.end());
  // Inserting a key that is already there returns false in second, which is how a repeated row is
  // caught.
  std::set<std::string> keys;
  for (const auto& r : all)
    EXPECT_TRUE(keys.insert(r.at("agents") + "," + r.at("threshold") + "," + r.at("columns") + "," +
                            r.at("seed") + "," + r.at("step"))
                    .second)
        << "two rows of the concatenation cannot be told apart";
  // --every 10 keeps every tenth step and the last.
  std::map<std::string, std::int64_t> last;
  for (const auto& r : more) {
    const std::int64_t step = std::stoll(r.at("step"));
    last[r.at("seed")] = step;
    // A row with no free agents left closes its run and may fall on any step, say 47, so it is
    // exempt. Any other row must be on a multiple of ten.
    if (r.at("free_agents") != "0") {
      EXPECT_EQ(step % 10, 0) << step;
    }
  }
  // Only the number of seeds matters here: both replicates must have left rows in the series.
  EXPECT_EQ(last.size(), 2u);
}

// With a threshold of 99 and only ten agents, both runs are expected to reach the limit of 50
// steps unfinished. The cap must then show in the run line, the mean line, the table and the
// image, while the exit code stays 0.
TEST(Sweep, CappedRunsAreFlaggedEverywhere) {
  ScratchDirectory directory("capped");
  const ProcessResult result =
      RunRunner(directory, {"--cells", "10", "--agents", "10", "--threshold", "99", "--steps", "50", "--seed",
                            "1", "--runs", "2", "--table", "t.csv", "--png", "p.png"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = LinesOf(result.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Fields(lines[0]).at("status"), "capped");
  EXPECT_EQ(lines[2].rfind("mean agents=10 threshold=99 grid=10x10 runs=2 capped=2 ", 0), 0u) << lines[2];
  for (const auto& r : Records(directory.Read("t.csv"))) {
    EXPECT_EQ(r.at("status"), "capped");
    EXPECT_EQ(r.at("step_capped"), "1");
    EXPECT_EQ(r.at("steps"), "50");
  }
  // A PNG text chunk is its type tEXt, then the keyword, a NUL and the text. The NUL is added as a
  // character of its own because a C string would end at it. With two runs the image name gets the
  // run's number, hence p-1.png.
  EXPECT_NE(directory.Read("p-1.png").find(std::string("tEXtStatus") + '\0' + "capped"), std::string::npos);
}

TEST(Sweep, AFinalStateAnalysedAgainGivesTheRunsMeasures) {
  ScratchDirectory directory("state");
  const ProcessResult run =
      RunRunner(directory, {"--cells", "40", "--agents", "200", "--seed", "9", "--state", "end.pbm"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ProcessResult again = RunRunner(directory, {"--analyse", "end.pbm"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const auto ran = Fields(LinesOf(run.out)[0]);
  const auto analysed = Fields(LinesOf(again.out)[0]);
  EXPECT_EQ(analysed.at("grid"), "40x40");
  EXPECT_EQ(analysed.at("aggregated"), ran.at("aggregated"));
  for (const auto& [name, value] : analysed) {
    if (name == "grid" || name == "aggregated") continue;
    // A saved field keeps no history: its growth law is n/a.
    if (name.rfind("growth_dimension", 0) == 0) {
      EXPECT_EQ(value, name == "growth_dimension_reason" ? "no-history" : "n/a") << name;
      continue;
    }
    EXPECT_EQ(value, ran.at(name)) << name;
  }
  const std::vector<std::string> agents = LinesOf(directory.Read("end.agents.csv"));
  ASSERT_EQ(agents.size(), 201u);
  EXPECT_EQ(agents[0], "agent,x,y,moving,heading");
}

// One unusable input for --analyse. The name ends up in the test's name, where GoogleTest takes
// only letters, digits and underscores. Empty bytes mean that no file is written at all.
struct BadField {
  std::string name;
  std::string bytes;
};

class RefusesABadField : public ::testing::TestWithParam<BadField> {};

// A refusal must leave standard output empty, so that a script never takes it for a result, and
// its message must begin with the program's name and mention the file.
TEST_P(RefusesABadField, WithExitTwo) {
  ScratchDirectory directory("badfield" + GetParam().name);
  if (!GetParam().bytes.empty()) directory.Put("f.pbm", GetParam().bytes);
  const ProcessResult result = RunRunner(directory, {"--analyse", "f.pbm"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("vicsek-szalay-run: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("f.pbm"), std::string::npos) << result.err;
}

// The truncated file needs its explicit length of 11: 3 bytes of magic, 6 of size and 2 of pixels,
// where a raw 16x16 bitmap needs 32. The plain one is the text form of PBM and has three of its
// four pixels.
INSTANTIATE_TEST_SUITE_P(Files, RefusesABadField,
                         ::testing::Values(BadField{"Missing", ""}, BadField{"NoImage", "hello\n"},
                                           BadField{"Truncated", std::string("P4\n16 16\n\xff\xff", 11)},
                                           BadField{"Plain", "P1\n2 2\n1 0\n1\n"}),
                         [](const ::testing::TestParamInfo<BadField>& test) { return test.param.name; });

TEST(Sweep, VersionNamesTheRevisionAndTheGenerator) {
  ScratchDirectory directory("version");
  const ProcessResult result = RunRunner(directory, {"--version"});
  ASSERT_EQ(result.exitCode, 0);
  const std::vector<std::string> lines = LinesOf(result.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(vicsek-szalay-run \d+\.\d+\.\d+)"))) << lines[0];
  // The revision is a full 40-digit hash, with -dirty allowed after it, or the word unknown, so a
  // build without revision information passes too. regex_match must cover the whole line, so
  // nothing may follow.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(revision ([0-9a-f]{40}(-dirty)?|unknown))")))
      << lines[1];
  EXPECT_EQ(lines[2], "random generator PCG32 (XSH-RR)");
}

// Writes the sweep's options to a file, then runs the sweep once from the command line and once
// from the file. The check that a.csv is absent has to come before the direct run, which creates
// it. As the two tables must be equal in every byte, their content cannot depend on the file name.
TEST(Sweep, AnExperimentFileRunsTheSweepOfItsCommandLine) {
  ScratchDirectory directory("experiment");
  ASSERT_EQ(
      RunRunner(directory, With(kSweep, {"--table", "a.csv", "--write-experiment", "sweep.toml"})).exitCode,
      0);
  EXPECT_FALSE(directory.Has("a.csv")) << "writing the file runs nothing";
  ASSERT_EQ(RunRunner(directory, With(kSweep, {"--table", "a.csv"})).exitCode, 0);
  ASSERT_EQ(RunRunner(directory, {"--experiment", "sweep.toml", "--table", "b.csv"}).exitCode, 0);
  EXPECT_EQ(directory.Read("a.csv"), directory.Read("b.csv"));
}

} // namespace
