/*
 * Starts the runner executable as a child process inside a scratch directory, collects its exit
 * status and output, and offers small text helpers for picking that output apart. RunRunner builds
 * the arguments and environment first, sets up descriptors and limits between fork and execve, and
 * in the parent drains the pipe, if there is one, before it waits for the child. Captured streams
 * go to files beside the scratch directory, so they don't appear among the names it lists.
 */
#include "RunnerProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

ScratchDirectory::ScratchDirectory(const std::string& tag) {
  // The process id keeps test processes running side by side apart; within one process,
  // directories alive together need different tags.
  path_ = ::testing::TempDir() + "vsm_case_" + std::to_string(getpid()) + "_" + tag;
  mkdir(path_.c_str(), 0755);
  // The directory may already exist from an earlier process with the same id, so whatever files it
  // holds are removed.
  for (const std::string& name : Names())
    unlink((*this / name).c_str());
}

ScratchDirectory::~ScratchDirectory() {
  // The files go first because rmdir removes only an empty directory.
  for (const std::string& name : Names())
    unlink((*this / name).c_str());
  rmdir(path_.c_str());
}

std::vector<std::string> ScratchDirectory::Names() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting makes the list comparable between calls.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> ScratchDirectory::Contents() const {
  std::map<std::string, std::string> contents;
  for (const std::string& name : Names())
    contents[name] = Read(name);
  return contents;
}

std::string ScratchDirectory::Put(const std::string& name, const std::string& bytes) const {
  // The temporary stream is destroyed at the end of this statement, so the bytes are written and
  // the file closed before its path is returned.
  std::ofstream(*this / name, std::ios::binary) << bytes;
  return *this / name;
}

std::string ScratchDirectory::Read(const std::string& name) const { return Slurp(*this / name); }

bool ScratchDirectory::Has(const std::string& name) const {
  return access((*this / name).c_str(), F_OK) == 0;
}

ProcessResult RunRunner(const ScratchDirectory& directory, const std::vector<std::string>& arguments,
                        const ProcessSetup& setup) {
  // The child opens these paths after its chdir and the parent reads them without one, so the
  // directory's path must be absolute.
  const std::string outPath = directory.Path() + ".stdout";
  const std::string errPath = directory.Path() + ".stderr";
  std::vector<std::string> argv{RUNNER_EXECUTABLE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These point into the strings of argv, which must not change or grow afterwards. They are built
  // before the fork because the child may not allocate memory.
  std::vector<char*> pointers;
  for (std::string& a : argv)
    pointers.push_back(a.data());
  pointers.push_back(nullptr);
  std::vector<std::string> entries = setup.environment;
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry)
    environment.push_back(*entry);
  for (std::string& entry : entries)
    environment.push_back(entry.data());
  environment.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  if (setup.stdout_ == ProcessSetup::Output::Pipe && pipe(pipeEnds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (chdir(directory.Path().c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    switch (setup.stdout_) {
    case ProcessSetup::Output::File:
      dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      break;
    case ProcessSetup::Output::DevFull:
      dup2(open("/dev/full", O_WRONLY), 1);
      break;
    case ProcessSetup::Output::Closed:
      // With 1 free, the next file the program opens takes that number.
      close(1);
      break;
    case ProcessSetup::Output::Pipe:
      dup2(pipeEnds[1], 1);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      break;
    }
    // Only what a shell would hand on: the descriptors a test runner holds
    // open would count against the limit below.
    close_range(3, ~0u, 0);
    // Descriptors 0 to 2 count too: a limit of 8 leaves the program five more, or six when
    // standard output is closed.
    if (setup.openFiles > 0) {
      const rlimit limit{static_cast<rlim_t>(setup.openFiles), static_cast<rlim_t>(setup.openFiles)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (setup.addressSpace > 0) {
      const rlimit limit{static_cast<rlim_t>(setup.addressSpace), static_cast<rlim_t>(setup.addressSpace)};
      setrlimit(RLIMIT_AS, &limit);
    }
    // The test runner may ignore SIGPIPE; the program must not inherit that.
    signal(SIGPIPE, SIG_DFL);
    execve(pointers[0], pointers.data(), environment.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  ProcessResult result;
  // The child may not have reached execve yet. If it fills the pipe, it blocks until this callback
  // returns.
  if (setup.whileRunning) setup.whileRunning(pid);
  if (setup.stdout_ == ProcessSetup::Output::Pipe) {
    // While the parent held this end open, read would never report the end of the output.
    close(pipeEnds[1]);
    std::string pending;
    bool reading = true;
    char buffer[4096];
    while (reading) {
      const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      // A read can end in the middle of a line: from "ab\ncd" the callback gets "ab", and "cd"
      // waits in pending for the rest.
      for (std::size_t end; reading && (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        result.out += line + "\n";
        if (setup.onLine && !setup.onLine(line)) reading = false;
      }
    }
    // This must come before waitpid: a child still printing then gets SIGPIPE, where otherwise it
    // could block on a full pipe and never end.
    close(pipeEnds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  // A child killed by SIGKILL gives exited false, exitCode -1 and signal 9.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (setup.stdout_ == ProcessSetup::Output::File) result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments)
    text += (text.empty() ? "'" : " '") + a + "'";
  return text;
}

std::vector<std::string> Rows(const std::string& csv) {
  std::vector<std::string> rows;
  for (const std::string& line : LinesOf(csv))
    if (!line.empty() && line[0] != '#') rows.push_back(line);
  return rows;
}

std::vector<std::string> CsvCells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');)
    cells.push_back(cell);
  // getline yields nothing after a final comma: "a,b," gives two cells, and the empty third is
  // added here.
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    // A repeated key keeps its last value, so several summary lines need one call each.
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

std::string WithoutRates(const std::string& text) {
  std::string result;
  // Everything from the rate on is cut; a line without a rate is kept whole.
  for (const std::string& line : LinesOf(text))
    result += line.substr(0, line.find(" steps_per_s=")) + "\n";
  return result;
}
