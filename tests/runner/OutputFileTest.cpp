/*
 * Checks that output written through OutputFile reaches its target only on Commit, and that
 * WriteWholeFile gives normal permissions, names the path and cause on failure, and leaves devices
 * in place. The fixture gives each test its own directory, so a full listing exposes leftover
 * temporaries. The device and error cases use fixed system paths instead and need no fixture.
 */
#include "runner/OutputFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class OutputFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running at the same time out of each other's
    // directories.
    directory_ = ::testing::TempDir() + "vsm_output_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(directory_.c_str(), 0755);
  }
  void TearDown() override {
    // Names() has closed its directory stream and returned a full list before the first unlink, so
    // deleting doesn't disturb the listing. rmdir below succeeds only on an empty directory.
    for (const std::string& name : Names())
      unlink((directory_ + "/" + name).c_str());
    rmdir(directory_.c_str());
  }
  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  // Entries come in readdir's unspecified order, so compare whole lists only when one name is
  // expected. A directory that can't be opened gives an empty list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory_.c_str())) {
      while (const dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
          names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string directory_;
};

TEST_F(OutputFileTest, AnExistingFileIsUntouchedUntilTheNewOneIsWhole) {
  Put(Path("keep.csv"), "old results\n");
  {
    // The inner scope runs the destructor before the final checks, so they see what remains after
    // cleanup.
    OutputFile file(Path("keep.csv"));
    file.Write("new ");
    EXPECT_EQ(Slurp(Path("keep.csv")), "old results\n");
    file.Write("results\n");
    file.Commit();
  }
  EXPECT_EQ(Slurp(Path("keep.csv")), "new results\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.csv"});
}

TEST_F(OutputFileTest, AFileNeverCommittedLeavesNothingAndTheOldOneAsItWas) {
  Put(Path("keep.csv"), "old results\n");
  {
    OutputFile file(Path("keep.csv"));
    file.Write("half a row,");
    EXPECT_EQ(Names().size(), 2u) << "the temporary file lies beside the target";
  }
  EXPECT_EQ(Slurp(Path("keep.csv")), "old results\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.csv"});
  {
    // Here no earlier file exists: dropping the uncommitted output must not create new.csv.
    OutputFile fresh(Path("new.csv"));
    fresh.Write("x");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.csv"});
}

TEST_F(OutputFileTest, GetsTheModeOfANewFile) {
  // The umask belongs to the whole process, so it is restored before any assertion can leave the
  // test. With 022, a new file's usual 0666 becomes 0644.
  const mode_t mask = umask(022);
  WriteWholeFile(Path("a.txt"), "a");
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(Path("a.txt").c_str(), &info), 0);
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
    // For example: cannot write '/dev/full': No space left on device.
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
  // Renaming a temporary over the path would leave a regular file here.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

} // namespace
