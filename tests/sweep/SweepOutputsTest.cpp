/*
 * Delivers encoded run outcomes to SweepOutputs in chosen orders and compares the resulting
 * summary lines, table, series and leftover files. Rows reach the files as runs finish, while
 * summary lines have to wait for their turn in the plan, in memory or in a spool file once the
 * budget is used up. Most cases go through the fixture's Sweep, which delivers, finishes, destroys
 * the outputs and only then reads everything back. The others build SweepOutputs themselves to
 * look at the files midway, to leave out the file paths or to deliver failures.
 */
#include "sweep/SweepOutputs.h"

#include "sweep/RunOutcome.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

namespace {

// Turns a zero-based place in the plan into a run of the kind OfThree describes. Index 4 becomes
// run 5, replicate 2 of combination 2, with seed 101. Seeds depend on the replicate alone, so they
// repeat from one combination to the next.
RunOutcome Finished(std::size_t index, std::int64_t steps) {
  RunOutcome o;
  RunResult& r = o.result;
  r.run = static_cast<std::int64_t>(index) + 1;
  r.combination = static_cast<std::int64_t>(index / 3) + 1;
  r.replicate = static_cast<std::int32_t>(index % 3) + 1;
  r.seed = 100 + index % 3;
  r.agents = 50;
  r.threshold = 7;
  r.columns = r.rows = 20;
  r.maxSteps = 1000;
  r.steps = steps;
  r.analysis = AnalyseField(FieldMask{2, 2, {1, 0, 0, 0}});
  // One series entry per step, so the number of steps also says how many series rows the run adds.
  for (std::int64_t s = 1; s <= steps; ++s)
    r.series.push_back({s, static_cast<std::int32_t>(steps - s), s});
  return o;
}

// Combinations of three replicates each, the runs of one together.
SweepOutputs::Combinations OfThree(std::size_t count) {
  // Three runs per combination, and a label counted from 1 that the mean lines carry, such as c=2
  // for the second.
  return {count, 3, [](std::size_t c) { return "c=" + std::to_string(c + 1); }, false};
}

std::string Slurp(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;)
    text += static_cast<char>(c);
  return text;
}

class SweepOutputsTest : public ::testing::Test {
protected:
  // Everything a sweep left behind, copied out so that a later sweep may reuse the same file
  // names. The names in files are taken while the sweep is still going.
  struct Written {
    std::string out;
    std::string err;
    std::string table;
    std::string series;
    std::vector<std::string> files;
    bool failed = false;
  };

  // What waits beyond memory goes to files beside the outputs: the series
  // and the results.
  SweepOutputs::Settings Settings(std::size_t memory) const {
    SweepOutputs::Settings settings;
    settings.tablePath = directory_ / "runs.csv";
    settings.tableProvenance = "# test\n";
    settings.seriesPath = directory_ / "series.csv";
    settings.seriesProvenance = "# test\n";
    // One budget serves both kinds of waiting data; with 0 nothing may wait in memory.
    settings.seriesMemory = memory;
    settings.resultMemory = memory;
    return settings;
  }

  // Six runs in two combinations of three replicates, delivered in the
  // order given; the ones missing from it never finish.
  Written Sweep(const std::vector<std::size_t>& deliveries, std::size_t seriesMemory,
                const std::vector<std::size_t>& interrupted = {}) {
    const SweepOutputs::Settings settings = Settings(seriesMemory);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::vector<std::size_t> all(6);
    std::iota(all.begin(), all.end(), std::size_t{0});
    Written written;
    {
      // The inner block destroys the outputs before the streams are read and closed, so nothing
      // can still be written to them afterwards.
      SweepOutputs outputs(settings, OfThree(2), 6, all, out, err);
      // The listing is replaced on every turn, so after the loop it shows the directory just
      // before the final delivery.
      for (const std::size_t index : deliveries) {
        // What waits just before the last run comes in.
        written.files = directory_.Names();
        outputs.Deliver(index, EncodeOutcome(Finished(index, 10 + static_cast<std::int64_t>(index))));
      }
      // These outcomes carry no result, only the word that the run was stopped. Runs in neither
      // list are not delivered at all.
      for (const std::size_t index : interrupted) {
        RunOutcome stopped;
        stopped.kind = RunOutcome::Kind::Interrupted;
        outputs.Deliver(index, EncodeOutcome(stopped));
      }
      // Tells the outputs whether the sweep ended before all six runs were in.
      outputs.Finish(deliveries.size() < 6);
      written.failed = outputs.Failed();
    }
    written.out = Slurp(out);
    written.err = Slurp(err);
    std::fclose(out);
    std::fclose(err);
    written.table = directory_.Read("runs.csv");
    written.series = directory_.Read("series.csv");
    return written;
  }

  // The name of the running test is part of the directory's name, which keeps the files of
  // different cases apart.
  const ScratchDirectory directory_{std::string("sweep_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(SweepOutputsTest, PlanOrderWhateverOrderTheRunsFinishIn) {
  // Both sweeps write to the same paths; this is fine because Sweep returns the contents and not
  // the paths.
  const Written inOrder = Sweep({0, 1, 2, 3, 4, 5}, 1 << 20);
  const Written shuffled = Sweep({5, 3, 1, 0, 4, 2}, 1 << 20);
  EXPECT_FALSE(inOrder.failed);
  EXPECT_EQ(inOrder.err, "");
  EXPECT_EQ(shuffled.out, inOrder.out);
  EXPECT_EQ(shuffled.table, inOrder.table);
  EXPECT_EQ(shuffled.series, inOrder.series);
  // Steps are 10 plus the index, so the second combination has 13, 14 and 15 steps, with a mean of
  // 14.
  EXPECT_NE(inOrder.out.find("mean c=2 runs=3 capped=0 steps=14.0 "), std::string::npos) << inOrder.out;
}

TEST_F(SweepOutputsTest, ResultsThatWaitBeyondTheMemoryBudgetWaitInFilesThatGo) {
  // Reverse order makes the most runs wait: the first line of the plan cannot be printed until the
  // very last delivery.
  const Written inMemory = Sweep({5, 4, 3, 2, 1, 0}, 1 << 20);
  // Nothing fits: every result waiting for its summary line goes to the
  // spool file beside the output, which is gone when the sweep ends. The
  // series never waits: it is in its file already.
  const Written spooled = Sweep({5, 4, 3, 2, 1, 0}, 0);
  EXPECT_EQ(spooled.series, inMemory.series);
  EXPECT_EQ(spooled.table, inMemory.table);
  // Looks at the files seen before the final delivery: no spool for the series and exactly one for
  // the results.
  for (const auto& [kind, count] : {std::pair{".spool-", 0}, {".results-", 1}}) {
    const auto spools = std::count_if(spooled.files.begin(), spooled.files.end(),
                                      [&](const std::string& name) { return name.find(kind) != std::string::npos; });
    EXPECT_EQ(spools, count) << kind;
  }
  EXPECT_EQ(spooled.out, inMemory.out);
  // Once the sweep is over, only the two outputs are left beside each other.
  EXPECT_EQ(directory_.Names(), (std::vector<std::string>{"runs.csv", "series.csv"}));
}

// Without a file output to spool beside, what waits beyond the budget goes
// to a file without a name in the temporary directory: the lines come out
// the same, and nothing is left there, however the process ends.
TEST_F(SweepOutputsTest, ResultsWithNoFileToWaitBesideWaitInAnUnnamedFile) {
  // Runs the six runs in reverse with no output paths set, and returns the printed lines. Called
  // with both budgets, it shows that spooling does not change them.
  const auto linesOf = [&](std::size_t memory) {
    SweepOutputs::Settings settings;
    settings.resultMemory = memory;
    std::FILE* out = std::tmpfile();
    std::vector<std::size_t> all(6);
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::vector<std::string> seen;
    {
      // Errors go to the same stream as the lines, so an unexpected message would show up in the
      // returned text.
      SweepOutputs outputs(settings, OfThree(2), 6, all, out, out);
      for (const std::size_t index : {5, 4, 3, 2, 1, 0}) {
        seen.push_back(Joined(directory_.Names()));
        outputs.Deliver(index, EncodeOutcome(Finished(index, 10 + static_cast<std::int64_t>(index))));
      }
      outputs.Finish(false);
      EXPECT_FALSE(outputs.Failed());
    }
    const std::string text = Slurp(out);
    std::fclose(out);
    // Six listings, one before each delivery, and all empty: a file that had a name at any of
    // those moments would appear here.
    EXPECT_EQ(seen, std::vector<std::string>(6, "")) << "a named file in the temporary directory";
    return text;
  };
  // The value is copied at once because the pointer from getenv may no longer be valid after
  // setenv. Later the pointer only tells whether the variable was set.
  const char* was = std::getenv("TMPDIR");
  const std::string before = was ? was : "";
  // Makes the scratch directory the temporary directory, so that a named file put there would be
  // seen.
  setenv("TMPDIR", directory_.Path().c_str(), 1);
  const std::string spooled = linesOf(0);
  const std::string inMemory = linesOf(1 << 20);
  // The environment belongs to the whole process, so it is put back for the cases that follow, and
  // removed again if it was not set before.
  if (was)
    setenv("TMPDIR", before.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(spooled, inMemory);
  EXPECT_NE(spooled.find("mean c=2 runs=3 capped=0 steps=14.0 "), std::string::npos) << spooled;
  EXPECT_TRUE(directory_.Names().empty());
}

TEST_F(SweepOutputsTest, EveryFinishedRunIsInTheFilesThemselvesAtOnce) {
  SweepOutputs::Settings settings = Settings(1 << 20);
  std::FILE* out = std::tmpfile();
  std::vector<std::size_t> all(6);
  std::iota(all.begin(), all.end(), std::size_t{0});
  // Takes the first cell of each row, the run number, and skips row 0, the header.
  const auto runsIn = [](const std::vector<std::string>& rows) {
    std::vector<std::string> runs;
    for (std::size_t i = 1; i < rows.size(); ++i)
      runs.push_back(rows[i].substr(0, rows[i].find(',')));
    return runs;
  };
  {
    // Tick is handed a time one second ahead, so the case does not have to sleep for an interval
    // to pass.
    SweepOutputs outputs(settings, OfThree(2), 6, all, out, out);
    // Nothing finished: nothing to keep, and no file is touched.
    outputs.Tick(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_FALSE(directory_.Has("runs.csv"));
    // The last runs first, the first one not yet: what a kill -9 leaves
    // after each delivery, with no checkpoint, is every run delivered.
    for (const std::size_t index : {5, 2, 3})
      outputs.Deliver(index, EncodeOutcome(Finished(index, 10 + static_cast<std::int64_t>(index))));
    // Until the sweep ends the rows stand in order of arrival: indices 5, 2 and 3 are runs 6, 3
    // and 4.
    EXPECT_EQ(runsIn(Rows(directory_.Read("runs.csv"))), (std::vector<std::string>{"6", "3", "4"}));
    // The header, then one row per step: 15 for index 5, 12 for index 2 and 13 for index 3.
    EXPECT_EQ(Rows(directory_.Read("series.csv")).size(), 1u + 15 + 12 + 13);
    EXPECT_EQ(directory_.Names(), (std::vector<std::string>{"runs.csv", "series.csv"}))
        << "runs waiting for their summary line are in memory, not in files";
    for (const std::size_t index : {1, 4, 0})
      outputs.Deliver(index, EncodeOutcome(Finished(index, 10 + static_cast<std::int64_t>(index))));
    outputs.Finish(false);
  }
  std::fclose(out);
  // At the end, in plan order as if the runs had ended in it.
  const Written through = Sweep({0, 1, 2, 3, 4, 5}, 1 << 20);
  EXPECT_EQ(directory_.Read("runs.csv"), through.table);
  EXPECT_EQ(directory_.Read("series.csv"), through.series);
}

TEST_F(SweepOutputsTest, RunsThatNeverFinishedAreLeftOutOfEveryOutput) {
  const Written all = Sweep({0, 1, 2, 3, 4, 5}, 1 << 20);
  // Indices 0, 2 and 4 finish, 1 and 3 are interrupted, and 5 is never heard of. That leaves two
  // runs in the first combination and one in the second.
  const Written part = Sweep({4, 0, 2}, 1 << 20, {1, 3});
  EXPECT_FALSE(part.failed);
  std::vector<std::string> lines;
  for (std::size_t from = 0, end; (end = part.out.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(part.out.substr(from, end - from));
  ASSERT_GE(lines.size(), 3u);
  // The deliveries were 4, 0, 2, but the lines follow the plan: runs 1, 3 and 5 with seeds 100,
  // 102 and 101. The gaps left by the unfinished runs do not hold back the ones after them.
  EXPECT_EQ(lines[0].rfind("seed=100 ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("seed=102 ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("seed=101 ", 0), 0u) << "run 5 is replicate 2 of combination 2";
  EXPECT_NE(part.out.find("mean c=1 runs=2 "), std::string::npos);
  EXPECT_NE(part.out.find("mean c=2 runs=1 "), std::string::npos);
  // The table holds the finished runs' rows exactly as a whole sweep has them.
  const std::string header = all.table.substr(0, all.table.find("\n1,") + 1);
  // Builds the expected table from rows of the whole sweep. Each search starts with a newline so
  // that the number is matched at the start of a row and not inside another cell; the + 1 then
  // steps over that newline, and the length takes in the one that ends the row.
  std::string expected = header;
  for (const char* run : {"\n1,", "\n3,", "\n5,"}) {
    const std::size_t at = all.table.find(run) + 1;
    expected += all.table.substr(at, all.table.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(part.table, expected);
  // Series rows begin with run, combination and replicate, so this looks for the interrupted run 2
  // and the next line for the finished run 5.
  EXPECT_EQ(part.series.find("\n2,1,2,"), std::string::npos);
  EXPECT_NE(part.series.find("\n5,2,2,"), std::string::npos);
}

TEST_F(SweepOutputsTest, AStopBeforeAnyRunFinishedLeavesEarlierFilesAlone) {
  // Stands for a table from an earlier sweep, which must survive when there is nothing to replace
  // it with.
  directory_.Put("runs.csv", "precious\n");
  const Written none = Sweep({}, 1 << 20, {0, 1});
  EXPECT_EQ(none.table, "precious\n");
  EXPECT_EQ(none.out, "");
  // No series file was created either, and no temporary file stayed behind.
  EXPECT_EQ(directory_.Names(), std::vector<std::string>{"runs.csv"});
}

TEST_F(SweepOutputsTest, AFailedOrGarbledOutcomeIsReportedAndTheRestGoesOn) {
  SweepOutputs::Settings settings;
  settings.tablePath = directory_ / "runs.csv";
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  {
    SweepOutputs outputs(settings, OfThree(1), 3, {0, 1, 2}, out, err);
    RunOutcome failed;
    failed.kind = RunOutcome::Kind::Failed;
    failed.error = "out of memory";
    // The seed travels with the failed outcome so that the message can name it along with the run.
    failed.result.seed = 101;
    outputs.Deliver(1, EncodeOutcome(failed));
    // Text that does not decode has no seed to offer, so its message can name only run 3, which
    // follows from the index.
    outputs.Deliver(2, "garbage");
    RunOutcome picture = Finished(0, 3);
    // A finished run may still carry problems. They are reported as they stand, with no run number
    // in front, and the run counts as finished.
    picture.problems.push_back("cannot write 'p.png': No space left on device");
    outputs.Deliver(0, EncodeOutcome(picture));
    outputs.Finish(false);
    // A single failure marks the whole sweep as failed, even though one run finished and its
    // output was written.
    EXPECT_TRUE(outputs.Failed());
    EXPECT_EQ(outputs.Finished(), 1u);
  }
  const std::string errors = Slurp(err);
  EXPECT_NE(errors.find("vicsek-szalay-run: run 2 with seed 101: out of memory\n"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("vicsek-szalay-run: run 3: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("vicsek-szalay-run: cannot write 'p.png': No space left on device\n"),
            std::string::npos);
  // The one finished run still gets its summary line, although it came in after the two that
  // failed.
  EXPECT_EQ(Slurp(out).rfind("seed=100 ", 0), 0u);
  std::fclose(out);
  std::fclose(err);
}

} // namespace
