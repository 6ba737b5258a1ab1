#pragma once

// Runs the built executable in a directory of its own, with its standard
// output where a case wants it, and reports what it returned, printed and
// left behind.

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessSetup {
  enum class Output { File, DevFull, Closed, Pipe };
  Output stdout_ = Output::File;
  // RLIMIT_NOFILE for the child; 0 leaves it.
  long openFiles = 0;
  // RLIMIT_AS for the child, in bytes (ulimit -v); 0 leaves it.
  long addressSpace = 0;
  // With Output::Pipe: called with every line the program prints; returns
  // false to close the pipe's reading end there.
  std::function<bool(const std::string& line)> onLine;
  // Called, with the child's pid, while it runs (before the pipe is read).
  std::function<void(int pid)> whileRunning;
  // NAME=VALUE entries added to the environment the child inherits.
  std::vector<std::string> environment;
};

struct ProcessResult {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

class ScratchDirectory {
public:
  explicit ScratchDirectory(const std::string& tag);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Every name in it, dot files included, sorted.
  std::vector<std::string> Names() const;
  std::map<std::string, std::string> Contents() const;
  // Writes a file in it and gives its path.
  std::string Put(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Has(const std::string& name) const;

private:
  std::string path_;
};

ProcessResult RunRunner(const ScratchDirectory& directory, const std::vector<std::string>& arguments,
                        const ProcessSetup& setup = {});

std::vector<std::string> LinesOf(const std::string& text);

// The lines of a CSV text other than blank and comment ("# ...") ones: the
// header, then the data rows.
std::vector<std::string> Rows(const std::string& csv);

// The cells of one CSV line with no quoted values; a trailing comma ends
// with an empty cell.
std::vector<std::string> CsvCells(const std::string& line);

// The key=value words of summary lines.
std::map<std::string, std::string> Fields(const std::string& text);

// Summary lines without their rates, which differ from one run to the next.
std::string WithoutRates(const std::string& text);

// The arguments of base, then more.
std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more);

// Arguments each in single quotes, a space between, for naming a case.
std::string Joined(const std::vector<std::string>& arguments);
