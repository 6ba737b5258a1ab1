/*
 * Checks that output reaches its place whole or not at all. An OutputFile collects its text in a
 * temporary file beside the target, and Commit puts that in the target's place; if it goes out of
 * scope uncommitted, the target stays as it was. OutputLock separately keeps a second writer off
 * the same path, and WriteWholeFile does a whole write in one call.
 */
#include "sweep/OutputFile.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

class OutputFileTest : public ::testing::Test {
protected:
  // Named after the running test, so tests don't share a directory and Names() can be compared
  // with an exact list.
  const ScratchDirectory directory_{std::string("output_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(OutputFileTest, AnExistingFileIsUntouchedUntilTheNewOneIsWhole) {
  directory_.Put("keep.csv", "old results\n");
  {
    OutputFile file(directory_ / "keep.csv");
    file.Write("new ");
    EXPECT_EQ(directory_.Read("keep.csv"), "old results\n");
    file.Write("results\n");
    file.Commit();
  }
  EXPECT_EQ(directory_.Read("keep.csv"), "new results\n");
  EXPECT_EQ(directory_.Names(), std::vector<std::string>{"keep.csv"});
}

TEST_F(OutputFileTest, AFileNeverCommittedLeavesNothingAndTheOldOneAsItWas) {
  directory_.Put("keep.csv", "old results\n");
  {
    OutputFile file(directory_ / "keep.csv");
    file.Write("half a row,");
    EXPECT_EQ(directory_.Names().size(), 2u) << "the temporary file lies beside the target";
  }
  EXPECT_EQ(directory_.Read("keep.csv"), "old results\n");
  EXPECT_EQ(directory_.Names(), std::vector<std::string>{"keep.csv"});
  {
    OutputFile fresh(directory_ / "new.csv");
    fresh.Write("x");
  }
  EXPECT_EQ(directory_.Names(), std::vector<std::string>{"keep.csv"});
}

// Both locks are taken in one process, so the refusal can't rest on the process ids being
// different. The inner block ends the first lock, after which its file must be gone and the path
// free again.
TEST_F(OutputFileTest, OneWriterAtATimeAndTheLockGoesWithIt) {
  const std::string path = directory_ / "runs.csv";
  {
    const OutputLock first(path);
    try {
      const OutputLock second(path);
      ADD_FAILURE() << "a second writer was let in";
    } catch (const OutputError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("another sweep is writing it (process " + std::to_string(getpid()) + " on host "),
                std::string::npos)
          << message;
    }
    EXPECT_EQ(directory_.Names(), std::vector<std::string>{".runs.csv.lock"});
  }
  EXPECT_TRUE(directory_.Names().empty());
  const OutputLock again(path);
}

// The target is missing at first in one pass and present in the other; either way the rename puts
// a different file there before Commit. The refused text isn't lost but stays under the target's
// name with the process id added.
TEST_F(OutputFileTest, AFileAnotherProgramPutInPlaceMeanwhileIsNotReplaced) {
  for (const bool existed : {false, true}) {
    if (existed) directory_.Put("runs.csv", "read before\n");
    OutputFile file(directory_ / "runs.csv");
    file.Write("this sweep's\n");
    directory_.Put("other.csv", "another program's\n");
    ASSERT_EQ(std::rename((directory_ / "other.csv").c_str(), (directory_ / "runs.csv").c_str()), 0);
    EXPECT_THROW(file.Commit(), OutputError);
    EXPECT_EQ(directory_.Read("runs.csv"), "another program's\n");
    const std::string kept = "runs.csv." + std::to_string(getpid());
    EXPECT_EQ(directory_.Read(kept), "this sweep's\n");
    EXPECT_EQ(directory_.Names(), (std::vector<std::string>{"runs.csv", kept}));
    // Both files have to go, since the next pass relies on its own starting state.
    std::remove((directory_ / kept).c_str());
    std::remove((directory_ / "runs.csv").c_str());
  }
}

TEST_F(OutputFileTest, GetsTheModeOfANewFile) {
  // The umask belongs to the whole process, so it is restored before any assertion can leave the
  // test. With 022 a new file gets 0666 less the write bits for group and others, 0644.
  const mode_t mask = umask(022);
  WriteWholeFile(directory_ / "a.txt", "a");
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat((directory_ / "a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

struct Unwritable {
  const char* path;
  const char* reason;
};

class RefusesWithTheReason : public ::testing::TestWithParam<Unwritable> {};

TEST_P(RefusesWithTheReason, NamingTheFile) {
  try {
    WriteWholeFile(GetParam().path, "some bytes");
    FAIL() << "no error";
  } catch (const OutputError& error) {
    EXPECT_EQ(std::string(error.what()),
              std::string("cannot write '") + GetParam().path + "': " + GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusesWithTheReason,
                         ::testing::Values(Unwritable{"/nonexistent-dir/a.csv", "No such file or directory"},
                                           // A device is written in place, never renamed over.
                                           Unwritable{"/dev/full", "No space left on device"},
                                           Unwritable{"/", "Is a directory"}));

// Renaming a temporary file over the path would leave a regular file there, and S_ISCHR would be
// false.
TEST(OutputFileDevice, ADeviceStaysADevice) {
  WriteWholeFile("/dev/null", "gone");
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

} // namespace
