#include "sweep/StepSeries.h"

#include "sweep/OutputFile.h"
#include "sweep/RunTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace {

void Append(std::string& line, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

} // namespace

constexpr const char* kColumns =
    "run,combination,replicate,agents,threshold,columns,rows,seed,step,free_agents,aggregated_cells";

std::string SeriesHeader(const std::string& provenance) {
  return provenance + "# free_agents: agents that walked in the step; aggregated_cells: after the step\n" +
         kColumns + "\n";
}

std::optional<SeriesRowRead> SeriesParser::Line(const std::string& line, std::size_t number) {
  const std::string where = name_ + ":" + std::to_string(number) + ": ";
  if (!headed_) {
    if (!line.empty() && line[0] == '#') return std::nullopt;
    if (line != kColumns) throw TableReadError(where + "not a per-step series of this program");
    headed_ = true;
    return std::nullopt;
  }
  SeriesRowRead row;
  row.line = number;
  std::int64_t* const fields[] = {&row.run,          &row.parameters[0], &row.parameters[1],
                                  &row.parameters[2], &row.parameters[3], &row.parameters[4],
                                  &row.parameters[5], nullptr,            &row.step};
  std::size_t from = 0;
  std::size_t field = 0;
  for (; field < 11 && from <= line.size(); ++field) {
    const std::size_t comma = std::min(line.find(',', from), line.size());
    std::int64_t value = 0;
    const char* const begin = line.data() + from;
    const char* const stop = line.data() + comma;
    const auto read = field == 7 ? std::from_chars(begin, stop, row.seed) : std::from_chars(begin, stop, value);
    if (read.ec != std::errc() || read.ptr != stop || comma == from) break;
    if (field < std::size(fields) && fields[field]) *fields[field] = value;
    from = comma + 1;
  }
  if (field != 11 || from != line.size() + 1) throw TableReadError(where + "not a row of 11 whole numbers");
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
    text += '\n';
  }
  return text;
}

Spool::Spool(const std::string& besidePath, const std::string& kind, std::size_t memoryBudget)
    : budget_(memoryBudget) {
  prefix_ = HiddenBeside(besidePath, kind);
}

Spool::~Spool() {
  for (const auto& [index, path] : files_)
    unlink(path.c_str());
}

void Spool::Hold(std::size_t index, std::string text) {
  if (inMemory_ + text.size() <= budget_) {
    inMemory_ += text.size();
    memory_[index] = std::move(text);
    return;
  }
  const std::string path = prefix_ + std::to_string(index);
  // Not an OutputFile: a spool file is read back and removed by this
  // process, never renamed into place, and needs no fsync.
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) throw OutputError(CannotWrite(path, errno));
  files_[index] = path;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = write(descriptor, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(descriptor);
      throw OutputError(CannotWrite(path, error));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(descriptor) != 0) throw OutputError(CannotWrite(path, errno));
}

std::string Spool::Take(std::size_t index) {
  if (const auto at = memory_.find(index); at != memory_.end()) {
    std::string text = std::move(at->second);
    inMemory_ -= text.size();
    memory_.erase(at);
    return text;
  }
  const auto at = files_.find(index);
  if (at == files_.end()) return {};
  const std::string path = at->second;
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw OutputError("cannot read back '" + path + "': " + std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(descriptor);
      throw OutputError("cannot read back '" + path + "': " + std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(descriptor);
  unlink(path.c_str());
  files_.erase(at);
  return text;
}
