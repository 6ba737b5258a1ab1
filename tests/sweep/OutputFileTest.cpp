#include "sweep/OutputFile.h"

#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

class OutputFileTest : public ::testing::Test {
protected:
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

TEST_F(OutputFileTest, GetsTheModeOfANewFile) {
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

TEST(OutputFileDevice, ADeviceStaysADevice) {
  WriteWholeFile("/dev/null", "gone");
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

} // namespace
