// Where the runner's outputs end up when their names are links, descriptors,
// pipes or read-only files, and what a killed run's temporaries become:
// exit status, message, and every file afterwards. Links and files are the
// test's own, in a scratch directory; /dev/stdout only inside a private
// mount namespace with a /dev of its own.
#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>

namespace {

// A small run with a fixed seed. Later checks rely on these values: "agents = 5" in a written
// experiment and "seed=1 " at the start of the summary line.
const std::vector<std::string> kQuickRun = {"--cells",     "10", "--agents", "5",
                                            "--threshold", "0",  "--seed",   "1"};

// Uses lstat, because stat would follow the link and describe its target. A name that doesn't
// exist counts as no link.
bool IsLink(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Returns the first line that starts with "run,", or an empty string if there is none, so callers
// test for a table by comparing with "".
std::string TableHeaderOf(const std::string& text) {
  for (const std::string& line : LinesOf(text))
    if (line.rfind("run,", 0) == 0) return line;
  return "";
}

struct LinkCase {
  // Serves as the test's name and as the name of its scratch directory, so it must be unique and
  // made of characters GoogleTest accepts in a test name.
  std::string name;
  // Links to make in the scratch directory: name and where it points.
  std::vector<std::pair<std::string, std::string>> links;
  // Files that exist before the run, name to bytes; empty when the link dangles.
  std::map<std::string, std::string> before;
  std::string option;
  std::string path;
  // The file that receives the output.
  std::string receives;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the struct
// in a far less readable form.
std::ostream& operator<<(std::ostream& out, const LinkCase& c) { return out << c.name; }

class OutputThroughALink : public ::testing::TestWithParam<LinkCase> {};

// Builds the files and links of a case, runs the runner on the link's name, then checks three
// things: the links are still links, the output is in the file at their end, and nothing else is
// left in the directory.
TEST_P(OutputThroughALink, ReplacesTheFileItLeadsToAndKeepsTheLink) {
  const LinkCase& c = GetParam();
  const ScratchDirectory directory(c.name);
  for (const auto& [name, bytes] : c.before)
    directory.Put(name, bytes);
  // The link targets are relative, so they resolve against the scratch directory in which the
  // links lie. A target need not exist yet.
  for (const auto& [name, target] : c.links)
    ASSERT_EQ(symlink(target.c_str(), (directory / name).c_str()), 0) << name;
  // Most of these targets hold old bytes already, hence --overwrite.
  const ProcessResult result = RunRunner(directory, With(kQuickRun, {c.option, c.path, "--overwrite"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const auto& [name, target] : c.links)
    EXPECT_TRUE(IsLink(directory / name)) << name << " is no longer a link";
  const std::string written = directory.Read(c.receives);
  // An experiment file is recognised by a setting from kQuickRun, a table by its header line.
  if (c.option == "--write-experiment")
    EXPECT_NE(written.find("agents = 5\n"), std::string::npos) << written;
  else
    EXPECT_NE(TableHeaderOf(written), "") << written;
  // Temporaries have names that start with a dot, and no name in the cases does.
  for (const std::string& name : directory.Names())
    EXPECT_NE(name[0], '.') << "a temporary was left: " << name;
  // Whatever isn't a link is counted as a file. The chain case ends with three names, of which two
  // are links, so the count is 1; a second file would mean that output also went somewhere else.
  std::size_t files = 0;
  for (const std::string& name : directory.Names())
    files += IsLink(directory / name) ? 0 : 1;
  EXPECT_EQ(files, 1u) << ::testing::PrintToString(directory.Names());
}

INSTANTIATE_TEST_SUITE_P(
    Links, OutputThroughALink,
    ::testing::Values(
        LinkCase{"TableThroughALink",
                 {{"sl.csv", "real.csv"}},
                 {{"real.csv", "old\n"}},
                 "--table",
                 "sl.csv",
                 "real.csv"},
        LinkCase{"TableThroughAChainOfLinks",
                 {{"first.csv", "second.csv"}, {"second.csv", "real.csv"}},
                 {{"real.csv", "old\n"}},
                 "--table",
                 "first.csv",
                 "real.csv"},
        LinkCase{"TableThroughADanglingLink", {{"sl.csv", "new.csv"}}, {}, "--table", "sl.csv", "new.csv"},
        LinkCase{"ExperimentThroughALink",
                 {{"sl.toml", "real.toml"}},
                 {{"real.toml", "old\n"}},
                 "--write-experiment",
                 "sl.toml",
                 "real.toml"}),
    [](const ::testing::TestParamInfo<LinkCase>& test) { return test.param.name; });

// A rename works only within one file system, so the temporary has to lie where the link leads. At
// the end both directories are listed, and neither may hold more than it did at the start.
TEST(OutputTarget, ALinkToAnotherDirectoryPutsTheTemporaryBesideTheTarget) {
  const ScratchDirectory directory("linkaway");
  const ScratchDirectory away("linkaway_target");
  away.Put("real.csv", "old\n");
  ASSERT_EQ(symlink((away / "real.csv").c_str(), (directory / "sl.csv").c_str()), 0);
  const ProcessResult result = RunRunner(directory, With(kQuickRun, {"--table", "sl.csv", "--overwrite"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(IsLink(directory / "sl.csv"));
  EXPECT_NE(TableHeaderOf(away.Read("real.csv")), "");
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"sl.csv"});
  EXPECT_EQ(away.Names(), std::vector<std::string>{"real.csv"});
}

// Replacing a file by rename needs write permission on the directory, not on the file, so mode
// 0444 protects a target only if the writer looks at it. Even --overwrite doesn't lift the
// refusal.
TEST(OutputTarget, AReadOnlyTargetIsRefusedAndKept) {
  const ScratchDirectory directory("readonly");
  directory.Put("ro.csv", "keep\n");
  directory.Put("ro.toml", "keep\n");
  chmod((directory / "ro.csv").c_str(), 0444);
  chmod((directory / "ro.toml").c_str(), 0444);
  const ProcessResult table = RunRunner(directory, With(kQuickRun, {"--table", "ro.csv", "--overwrite"}));
  EXPECT_EQ(table.exitCode, 2);
  EXPECT_EQ(table.err, "vicsek-szalay-run: cannot write 'ro.csv': the file is read-only\n");
  // Empty output shows that the table's target was checked before the simulation started, so no
  // work is lost on a refusal.
  EXPECT_EQ(table.out, "") << "a run was made";
  // No run is asked for here, and the same refusal ends with exit code 1 instead of the 2 given
  // for the table.
  const ProcessResult experiment = RunRunner(directory, {"--write-experiment", "ro.toml"});
  EXPECT_EQ(experiment.exitCode, 1);
  EXPECT_EQ(experiment.err, "vicsek-szalay-run: cannot write 'ro.toml': the file is read-only\n");
  EXPECT_EQ(directory.Read("ro.csv"), "keep\n");
  EXPECT_EQ(directory.Read("ro.toml"), "keep\n");
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"ro.csv", "ro.toml"}));
}

// In the runner, /proc/self/fd/1 is its own standard output, which the test reads back as
// result.out. Table and summary must therefore both be in that one text.
TEST(OutputTarget, ADescriptorOfTheProcessIsWrittenAfterWhatWentThereBefore) {
  const ScratchDirectory directory("descriptor");
  const ProcessResult result = RunRunner(directory, With(kQuickRun, {"--table", "/proc/self/fd/1"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = LinesOf(result.out);
  // Stops the test before lines[0] is read from a list that may be empty.
  ASSERT_GE(lines.size(), 5u) << result.out;
  // The summary line first, then the table, in one stream.
  EXPECT_EQ(lines[0].rfind("seed=1 ", 0), 0u) << result.out;
  EXPECT_NE(TableHeaderOf(result.out), "");
  EXPECT_TRUE(directory.Names().empty()) << ::testing::PrintToString(directory.Names());
}

TEST(OutputTarget, APipeIsWrittenAsItIs) {
  const ScratchDirectory directory("pipe");
  ASSERT_EQ(mkfifo((directory / "p").c_str(), 0600), 0);
  // Opening a FIFO blocks until its other end is opened too, so the reader has to run in a second
  // process, started before the runner.
  const pid_t reader = fork();
  if (reader == 0) {
    // The reader copies the pipe into a file, as `cat p > got` would.
    std::ifstream in(directory / "p", std::ios::binary);
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the child exits.
    std::ofstream(directory / "got", std::ios::binary)
        << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Leaves without running the destructors and exit handlers that the child inherited from the
    // test process.
    std::_Exit(0);
  }
  const ProcessResult result = RunRunner(directory, With(kQuickRun, {"--table", "p"}));
  int status = 0;
  // The copy is complete once the reader has ended, so "got" may be read only after this wait.
  waitpid(reader, &status, 0);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(TableHeaderOf(directory.Read("got")), "");
  struct stat pipe {};
  ASSERT_EQ(lstat((directory / "p").c_str(), &pipe), 0);
  EXPECT_TRUE(S_ISFIFO(pipe.st_mode)) << "the pipe was replaced";
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"got", "p"}));
}

// A pipe no one reads yet: the wait is said after a second, and SIGINT ends
// it, before any run and with nothing written.
TEST(OutputTarget, APipeWithoutAReaderIsWaitedForUntilASignal) {
  const ScratchDirectory directory("pipewait");
  ASSERT_EQ(mkfifo((directory / "p").c_str(), 0600), 0);
  ProcessSetup setup;
  bool said = false;
  setup.whileRunning = [&](int pid) {
    for (int wait = 0; wait < 3000 && !said; ++wait) {
      std::ifstream err(directory.Path() + ".stderr");
      said = std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>())
                 .find("waiting for a reader of 'p'") != std::string::npos;
      if (!said) usleep(10000);
    }
    kill(pid, SIGINT);
  };
  const ProcessResult result = RunRunner(directory, With(kQuickRun, {"--runs", "3", "--table", "p"}), setup);
  EXPECT_TRUE(said);
  EXPECT_EQ(result.exitCode, 130) << result.err;
  EXPECT_NE(result.err.find("stopped by SIGINT: 0 of 3 runs finished"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"p"});
}

// A reader that stops reading the series after 100 bytes: the series is
// given up with a message and exit status 1, and the table gets every run.
TEST(OutputTarget, APipeWhoseReaderWentAwayIsNamed) {
  const ScratchDirectory directory("pipegone");
  ASSERT_EQ(mkfifo((directory / "p").c_str(), 0600), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    std::ifstream in(directory / "p", std::ios::binary);
    char first[100];
    in.read(first, sizeof first);
    std::_Exit(0);
  }
  const ProcessResult result = RunRunner(
      directory, {"--cells", "60", "--agents", "300", "--seed", "1", "--runs", "4", "--table", "t.csv", "--csv", "p"});
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("cannot write 'p': Broken pipe (its reader went away)"), std::string::npos)
      << result.err;
  EXPECT_EQ(Rows(directory.Read("t.csv")).size(), 1u + 4);
}

// Inside a mount namespace of its own, with a tmpfs over /dev holding only
// the link /dev/stdout -> /proc/self/fd/1 as a system has it: the link
// stays and the output goes to the process's standard output. Nothing of
// the machine's own /dev is seen or touched.
TEST(OutputTarget, DevStdoutInAPrivateMountNamespaceStaysALink) {
  // A new mount namespace usually needs privileges, so a trial run with `true` decides whether the
  // test can go ahead.
  if (std::system("unshare -m true > /dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -m cannot run here";
  const ScratchDirectory directory("devstdout");
  // Both options use the same directory; the shell's redirections truncate the four result files
  // on the second pass.
  for (const char* option : {"--table", "--write-experiment"}) {
    std::string arguments;
    for (const std::string& argument : kQuickRun)
      arguments += " " + argument;
    // The script for the inner shell stands in single quotes, so $? is expanded there, after the
    // runner. Neither the directory nor the executable's path may contain a single quote, and the
    // executable's path no space either. The exit code goes to rc.txt because the shell's own
    // status is that of its last command.
    const std::string script =
        "cd '" + directory.Path() +
        "' && unshare -m sh -c 'mount -t tmpfs tmpfs /dev && ln -s /proc/self/fd/1 /dev/stdout && " +
        RUNNER_EXECUTABLE + arguments + " " + option +
        " /dev/stdout > o.txt 2> e.txt; echo $? > rc.txt; if [ -L /dev/stdout ]; then echo link; else echo "
        "replaced; fi > kind.txt'";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    EXPECT_EQ(directory.Read("rc.txt"), "0\n") << option << ": " << directory.Read("e.txt");
    EXPECT_EQ(directory.Read("kind.txt"), "link\n") << option;
    EXPECT_EQ(directory.Read("e.txt"), "") << option;
    const std::string out = directory.Read("o.txt");
    if (std::string(option) == "--table") {
      // Standard output is the regular file o.txt here. Opening it anew with truncation would drop
      // the summary line written before the table, and this check would fail.
      EXPECT_EQ(out.rfind("seed=1 ", 0), 0u) << out;
      EXPECT_NE(TableHeaderOf(out), "") << out;
    } else {
      EXPECT_NE(out.find("agents = 5\n"), std::string::npos) << out;
    }
    EXPECT_EQ(directory.Names(), (std::vector<std::string>{"e.txt", "kind.txt", "o.txt", "rc.txt"}));
  }
}

std::string HostName() {
  // The array is zeroed and its last byte is withheld from the call, so the name is terminated
  // even if gethostname cuts it short.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A process id that no process has: a child that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) std::_Exit(0);
  int status = 0;
  // Until it is reaped, an ended child still occupies its process id and would look alive to a
  // check by signal.
  waitpid(child, &status, 0);
  return child;
}

TEST(OutputTarget, ALaterRunRemovesOnlyTheStaleTemporariesOfItsOwnTargets) {
  const ScratchDirectory directory("stale");
  const std::string host = HostName();
  const std::string gone = std::to_string(EndedProcess());
  const std::string live = std::to_string(getpid());
  const std::string stale = ".t.csv.tmp-" + host + "-" + gone + "-a1B2c3";
  // Finished runs that waited for their turn, beside the table.
  const std::vector<std::string> staleSpools = {".t.csv.results-" + host + "-" + gone + "-17",
                                                ".t.csv.spool-" + host + "-" + gone + "-3"};
  const std::map<std::string, std::string> kept = {
      // A process still running may be writing it.
      {".t.csv.tmp-" + host + "-" + live + "-a1B2c3", "live"},
      // Another target's, another host's, and names not of the form.
      {".u.csv.tmp-" + host + "-" + gone + "-a1B2c3", "other target"},
      {".t.csv.tmp-elsewhere" + host + "-" + gone + "-a1B2c3", "other host"},
      {".t.csv.tmp-" + host + "-" + gone + "-a1B2c", "short"},
      {".t.csv.tmp-" + host + "-" + gone + "-a1B2c3.keep", "longer"},
      {".t.csv.tmp-a1B2c3", "no owner"},
      {".t.csv.results-" + host + "-" + live + "-17", "live results"},
      {".t.csv.results-" + host + "-" + gone + "-a1B2c3", "results not of a run"},
  };
  // The series goes through a link: its temporaries lie beside its file.
  const std::string staleBesideTheLinksFile = ".real.csv.tmp-" + host + "-" + gone + "-a1B2c3";
  directory.Put(stale, "stale");
  directory.Put(staleBesideTheLinksFile, "stale");
  for (const std::string& spool : staleSpools)
    directory.Put(spool, "stale");
  for (const auto& [name, bytes] : kept)
    directory.Put(name, bytes);
  directory.Put("t.csv", "");
  ASSERT_EQ(symlink("real.csv", (directory / "sl.csv").c_str()), 0);
  const ProcessResult result =
      RunRunner(directory, With(kQuickRun, {"--table", "t.csv", "--csv", "sl.csv", "--overwrite"}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(directory.Has(stale));
  EXPECT_FALSE(directory.Has(staleBesideTheLinksFile));
  for (const std::string& spool : staleSpools)
    EXPECT_FALSE(directory.Has(spool)) << spool;
  for (const auto& [name, bytes] : kept)
    EXPECT_EQ(directory.Read(name), bytes) << name;
  EXPECT_EQ(directory.Names().size(), kept.size() + 3) << ::testing::PrintToString(directory.Names());
}

// A name of up to 255 bytes is a name like any other: the files beside it
// (temporaries, the lock, spool files) keep only the start of it.
TEST(OutputTarget, ANameOfTheMostBytesAFileSystemTakes) {
  const ScratchDirectory directory("longname");
  for (const std::size_t length : {238u, 255u}) {
    const std::string table = std::string(length - 4, 't') + ".csv";
    const std::string series = std::string(length - 4, 's') + ".csv";
    const ProcessResult result = RunRunner(
        directory, With(kQuickRun, {"--runs", "3", "--jobs", "2", "--table", table, "--csv", series, "--overwrite"}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Rows(directory.Read(table)).size(), 4u) << length;
    EXPECT_EQ(directory.Names().size(), 2u) << ::testing::PrintToString(directory.Names());
    std::remove((directory / table).c_str());
    std::remove((directory / series).c_str());
  }
}

} // namespace
