/*
 * Runs whole sweeps in-process through RunSweep and checks what a caller gets back: the SweepEnd,
 * the text on the two streams, the notes and warnings, and the table on disk. The fixture points a
 * SweepIo at temporary files and vectors of its own. Each case passes command-line arguments to
 * Run, which names the same t.csv in a scratch directory every time, so a second Run in one case
 * meets the table the first one left.
 */
#include "sweep/RunSweep.h"

#include "sweep/Interruption.h"
#include "sweep/SweepOutputs.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// RunSweep through a face of its own: what a caller other than the command
// line (the Python module) relies on.
class RunSweepTest : public ::testing::Test {
protected:
  // The streams can be handed over here because out_ and err_ are opened by their member
  // initialisers, before this body runs.
  RunSweepTest() {
    io_.out = out_;
    io_.err = err_;
    io_.note = [this](const std::string& note) { notes_.push_back(note); };
    io_.warn = [this](const std::string& warning) { warnings_.push_back(warning); };
  }
  ~RunSweepTest() override {
    std::fclose(out_);
    std::fclose(err_);
    WithdrawStopRequest();
  }

  SweepEnd Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--table", directory_ / "t.csv"});
    return RunSweep(ParseOptions(arguments), io_);
  }

  // Rewinds first because the writes leave the position at the end. The character stays an int so
  // that EOF is distinct from every byte.
  static std::string Text(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
      text += static_cast<char>(c);
    return text;
  }

  ScratchDirectory directory_{"run-sweep"};
  std::FILE* out_ = std::tmpfile();
  std::FILE* err_ = std::tmpfile();
  SweepIo io_;
  std::vector<std::string> notes_;
  std::vector<std::string> warnings_;
};

TEST_F(RunSweepTest, CappedRunsInTheMeansGoToTheWarningSinkOnce) {
  const SweepEnd end =
      Run({"--agents", "300", "--threshold", "3,40", "--cells", "25", "--runs", "2", "--steps", "50"});
  EXPECT_FALSE(end.plan);
  EXPECT_TRUE(end.wroteOutputs);
  EXPECT_FALSE(end.stopped);
  EXPECT_FALSE(end.failed);
  // Two thresholds with two runs each make 4 runs.
  EXPECT_EQ(end.finished, 4u);
  EXPECT_EQ(end.toRun, 4u);
  EXPECT_EQ(warnings_, std::vector<std::string>{CappedRunsWarning(2)});
  EXPECT_EQ(CappedRunsWarning(1),
            "1 capped run is counted in the means as it ended; --exclude-capped leaves them out");
  EXPECT_EQ(Text(err_), "");
  EXPECT_EQ(Rows(directory_.Read("t.csv")).size(), 5u);
  // Summary lines and mean lines go to out.
  EXPECT_EQ(LinesOf(Text(out_)).size(), 4u + 2 * 4);
}

TEST_F(RunSweepTest, ThePlanAloneRunsAndWritesNothing) {
  const SweepEnd end = Run({"--agents", "300", "--cells", "25", "--runs", "3", "--plan"});
  ASSERT_TRUE(end.plan);
  EXPECT_EQ(end.plan->rfind("plan: 3 of 3 runs", 0), 0u) << *end.plan;
  EXPECT_EQ(end.finished, 0u);
  EXPECT_FALSE(directory_.Has("t.csv"));
  EXPECT_EQ(Text(out_), "");
}

TEST_F(RunSweepTest, AnInterruptionSeenByTheCallerStopsTheRunsAsASignalWould) {
  // A run that would go on for hours unless stopped.
  int asked = 0;
  // The first question is answered no and the second yes, so the stop comes from this callback and
  // not from a signal.
  io_.interrupted = [&] { return ++asked >= 2; };
  const SweepEnd end =
      Run({"--agents", "300", "--threshold", "40", "--cells", "25", "--steps", "1000000000000"});
  EXPECT_TRUE(end.stopped);
  EXPECT_FALSE(end.failed);
  EXPECT_EQ(end.finished, 0u);
  EXPECT_EQ(end.toRun, 1u);
  // Asked no more once it said stop; nothing finished, nothing written.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(directory_.Has("t.csv"));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(RunSweepTest, ResumingTellsWhatItDroppedAsNotes) {
  ASSERT_FALSE(Run({"--agents", "300", "--cells", "25", "--runs", "2", "--seed", "5"}).failed);
  const std::string table = directory_.Read("t.csv");
  // Losing 10 characters takes the newline and the end of the second row, so one of the two runs
  // must be done again. With the same seed it has to give the same bytes.
  directory_.Put("t.csv", table.substr(0, table.size() - 10));
  const SweepEnd end = Run({"--agents", "300", "--cells", "25", "--runs", "2", "--seed", "5", "--resume"});
  EXPECT_EQ(end.toRun, 1u);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_NE(notes_[0].find("the last row is cut short"), std::string::npos) << notes_[0];
  EXPECT_EQ(directory_.Read("t.csv"), table);
}

} // namespace
