/*
 * Writes the per-step figures of runs as CSV, checks such CSV line by line when it is read back,
 * and keeps texts until they are asked for by index. Writer and parser share one column list, so a
 * change to the columns must reach the header, the rows and the parser's field numbers together.
 * The spool fills memory up to a budget, then a file, and remembers where each text lies. It takes
 * no lock, so calls on one spool must not overlap.
 */
#include "sweep/StepSeries.h"

#include "sweep/OutputFile.h"
#include "sweep/RunTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The longest 64-bit value takes 20 characters, so 24 suffice; to_chars writes no terminating
// null, hence the end pointer.
void Append(std::string& line, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

// The shortest text that reads back as the same double, as the table writes.
std::string Exact(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

} // namespace

// Before the largest cluster's columns.
constexpr const char* kColumnsBefore =
    "run,combination,replicate,agents,threshold,columns,rows,seed,step,free_agents,aggregated_cells";
// The parser compares the header with this text exactly and finds the seed as field 7 and the
// radius as field 12, counting from 0.
constexpr const char* kColumns = "run,combination,replicate,agents,threshold,columns,rows,seed,step,free_agents,"
                                 "aggregated_cells,largest_cells,largest_rg";

std::string SeriesHeader(const std::string& provenance) {
  return provenance + "# free_agents: agents that walked in the step; aggregated_cells, largest_cells, largest_rg (the "
         "largest cluster's cells and radius of gyration, empty when it wraps round or there is none): after the step\n" +
         kColumns + "\n";
}

// Comment lines are skipped only ahead of the header; after it, a line starting with '#' fails as
// a row.
std::optional<SeriesRowRead> SeriesParser::Line(const std::string& line, std::size_t number) {
  const std::string where = name_ + ":" + std::to_string(number) + ": ";
  if (!headed_) {
    if (!line.empty() && line[0] == '#') return std::nullopt;
    if (line == kColumnsBefore)
      throw TableReadError(where + "a series written before the columns largest_cells, largest_rg were added; "
                                   "give a new --csv, or resume with the program that wrote it");
    if (line != kColumns) throw TableReadError(where + "not a per-step series of this program");
    headed_ = true;
    return std::nullopt;
  }
  SeriesRowRead row;
  row.line = number;
  // Where each field goes, by column. The seed's place is null because it is unsigned and parsed
  // apart; fields 9 to 11 are checked as numbers but not kept.
  std::int64_t* const fields[] = {&row.run,          &row.parameters[0], &row.parameters[1],
                                  &row.parameters[2], &row.parameters[3], &row.parameters[4],
                                  &row.parameters[5], nullptr,            &row.step};
  std::size_t from = 0;
  std::size_t field = 0;
  // The test is <= so that an empty last field is still visited: after a closing comma, from
  // equals the line's size.
  for (; field < 13 && from <= line.size(); ++field) {
    const std::size_t comma = std::min(line.find(',', from), line.size());
    // The radius of gyration: a number, or empty when the cluster wraps.
    if (field == 12) {
      double rg = 0.0;
      const auto read = std::from_chars(line.data() + from, line.data() + comma, rg);
      if (comma != from && (read.ec != std::errc() || read.ptr != line.data() + comma)) break;
      from = comma + 1;
      continue;
    }
    std::int64_t value = 0;
    const char* const begin = line.data() + from;
    const char* const stop = line.data() + comma;
    const auto read = field == 7 ? std::from_chars(begin, stop, row.seed) : std::from_chars(begin, stop, value);
    if (read.ec != std::errc() || read.ptr != stop || comma == from) break;
    if (field < std::size(fields) && fields[field]) *fields[field] = value;
    from = comma + 1;
  }
  // The last field ends at the line's end, which leaves from one past the size. A 14th field
  // leaves it smaller, and a short or malformed row stops with field below 13.
  if (field != 13 || from != line.size() + 1)
    throw TableReadError(where + "not a row of 12 whole numbers and a radius of gyration");
  return row;
}

std::string SeriesRows(const RunResult& r) {
  const std::string prefix = std::to_string(r.run) + "," + std::to_string(r.combination) + "," +
                             std::to_string(r.replicate) + "," + std::to_string(r.agents) + "," +
                             std::to_string(r.threshold) + "," + std::to_string(r.columns) + "," +
                             std::to_string(r.rows) + "," + std::to_string(r.seed) + ",";
  std::string text;
  text.reserve(r.series.size() * (prefix.size() + 20));
  for (const SeriesPoint& p : r.series) {
    text += prefix;
    Append(text, p.step);
    text += ',';
    Append(text, p.freeAgents);
    text += ',';
    Append(text, p.aggregatedCells);
    text += ',';
    Append(text, p.largestCells);
    text += ',';
    // NaN becomes an empty field after the comma, which the parser accepts in this column alone.
    if (!std::isnan(p.largestRg)) text += Exact(p.largestRg);
    text += '\n';
  }
  return text;
}

namespace {

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory && *directory ? directory : "/tmp";
}

// A file in the directory that no name leads to; where the file system
// cannot make one at once, a named one removed as soon as it is open.
int OpenUnnamed(const std::string& directory) {
  const int unnamed = open(directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  // Kernels that don't know O_TMPFILE report EISDIR. Other errors return -1 with errno intact for
  // the caller's message.
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return unnamed;
  std::string name = directory + "/.vicsek-szalay-run.spool-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

} // namespace

// path_ is a directory when unnamed_ is true and the file itself otherwise. Nothing is opened
// until a text exceeds the budget.
Spool::Spool(const std::string& besidePath, const std::string& kind, std::size_t memoryBudget)
    : path_(besidePath.empty() ? TemporaryDirectory() : HiddenBeside(besidePath, kind) + "0"),
      unnamed_(besidePath.empty()), budget_(memoryBudget) {}

Spool::~Spool() {
  if (descriptor_ < 0) return;
  close(descriptor_);
  if (!unnamed_) unlink(path_.c_str());
}

void Spool::Hold(std::size_t index, std::string text) {
  // With a budget of 100 and 80 in use, a text of 30 goes to the file, yet a later one of 20 still
  // fits in memory. Take an index before holding it again, as replacing a text does not lower the
  // count.
  if (inMemory_ + text.size() <= budget_) {
    inMemory_ += text.size();
    memory_[index] = std::move(text);
    return;
  }
  // Not an OutputFile: the spool file is read back and removed by this
  // process, never renamed into place, and needs no fsync.
  if (descriptor_ < 0) {
    descriptor_ = unnamed_ ? OpenUnnamed(path_) : open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor_ < 0) throw OutputError(CannotWrite(path_, errno));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n =
        pwrite(descriptor_, text.data() + written, text.size() - written, static_cast<off_t>(end_ + written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OutputError(CannotWrite(path_, errno));
    written += static_cast<std::size_t>(n);
  }
  // Recorded only once wholly written, so a failed write leaves end_ unchanged. Texts of 10 and 5
  // bytes lie at 0 and 10, and end_ becomes 15.
  inFile_[index] = {end_, text.size()};
  end_ += text.size();
}

std::string Spool::Take(std::size_t index) {
  if (const auto at = memory_.find(index); at != memory_.end()) {
    std::string text = std::move(at->second);
    inMemory_ -= text.size();
    memory_.erase(at);
    return text;
  }
  const auto at = inFile_.find(index);
  // An index that is not held gives an empty text, just as a held empty one does.
  if (at == inFile_.end()) return {};
  const auto [offset, length] = at->second;
  inFile_.erase(at);
  std::string text(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = pread(descriptor_, text.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ended early and sets no errno, so EIO stands in.
    if (n <= 0)
      throw OutputError("cannot read back '" + path_ + "': " + std::strerror(n < 0 ? errno : EIO));
    got += static_cast<std::size_t>(n);
  }
  // Nothing left in the file: its space goes back to the disk.
  if (inFile_.empty() && ftruncate(descriptor_, 0) == 0) end_ = 0;
  return text;
}
