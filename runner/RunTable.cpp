/*
 * Turns run results into table rows, as CSV or as one JSON object per line, and reads such tables
 * back so that finished runs can be recognised. TableColumns fixes the column order that the
 * header, the CSV rows and the reader share, so a change to the columns has to be made in TableRow
 * and ReadTable as well. ReadTableFile loads a file and hands its text to ReadTable; RunTable then
 * joins rows kept from an earlier table with the rows added since.
 */
#include "runner/RunTable.h"

#include "runner/Revision.h"
#include "runner/Summary.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The figures, before the measures and after them: a fixed part of every
// row whatever the analysis gives.
const char* const kLeading[] = {"run",  "combination", "replicate", "agents", "threshold", "columns",
                                "rows", "max_steps",   "seed",      "steps",  "free",      "aggregated"};
// TableRow writes these four by hand in both formats, so their order here and there must agree.
const char* const kTrailing[] = {"step_capped", "status", "version", "revision"};

// Matches kLeading position by position: TableRow pairs the two by index, and a value out of place
// would land under the wrong name.
std::vector<std::string> LeadingValues(const RunResult& r) {
  return {std::to_string(r.run),    std::to_string(r.combination), std::to_string(r.replicate),
          std::to_string(r.agents), std::to_string(r.threshold),   std::to_string(r.columns),
          std::to_string(r.rows),   std::to_string(r.maxSteps),    std::to_string(r.seed),
          std::to_string(r.steps),  std::to_string(r.freeAgents),  std::to_string(r.aggregatedCells)};
}

// The shortest text that reads back as the same double: the table loses
// nothing the analysis computed.
std::string Exact(double value) {
  // The longest shortest-form double takes 24 characters, so 32 always suffice. to_chars writes no
  // terminator, hence the string is built from the end pointer.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Empty cells are kept, since a measure without a value is written as one: "1,,3" gives "1", ""
// and "3". For the last cell comma is npos, and substr cuts the huge length down to what is left.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = line.find(',', from);
    cells.push_back(line.substr(from, comma - from));
    if (comma == std::string::npos) return cells;
    from = comma + 1;
  }
}

// Accepts the text only if the whole of it is a number that fits T: "12x", "", "+5" and an
// overflowing value fail, and so does "-1" for an unsigned T.
template <typename T> bool Whole(const std::string& text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A final newline adds no empty line, but empty lines in between are kept so that ReadTable's line
// numbers stay right: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

} // namespace

// Both overloads fill the same fields in the same order, so a row read back can be compared with a
// planned run. The run number, combination and replicate are left out: they depend on the plan,
// and the same run may be numbered differently in another sweep.
RunIdentity IdentityOf(const RunResult& r) {
  return {r.agents, r.threshold, r.columns, r.rows, r.maxSteps, r.seed};
}

RunIdentity IdentityOf(const RunPlan& run) {
  return {run.agents, run.threshold, run.columns, run.rows, run.maxSteps, run.seed};
}

// Asks for the null model's measures too, so the columns are the same whether or not a run
// computed them.
std::vector<std::string> TableColumns() {
  std::vector<std::string> columns(std::begin(kLeading), std::end(kLeading));
  for (const std::string& name : MeasureNames(true)) {
    columns.push_back(name);
    if (MeasureHasReason(name)) columns.push_back(name + "_reason");
  }
  columns.insert(columns.end(), std::begin(kTrailing), std::end(kTrailing));
  return columns;
}

std::string TableHeader(TableKind kind) {
  // Each JSON line carries its own keys, so there is no header.
  if (kind == TableKind::JsonLines) return {};
  std::string line;
  for (const std::string& column : TableColumns())
    line += (line.empty() ? "" : ",") + column;
  return line + "\n";
}

std::string TableRow(TableKind kind, const RunResult& r) {
  const std::vector<std::string> leading = LeadingValues(r);
  std::string line;
  if (kind == TableKind::Csv) {
    for (const std::string& value : leading)
      line += (line.empty() ? "" : ",") + value;
    for (const std::string& name : MeasureNames(true)) {
      line += ',';
      const Measure* found = nullptr;
      for (const Measure& m : r.analysis.measures)
        if (m.name == name) found = &m;
      // A missing or NaN measure leaves its cell empty, and the reason's cell is written even
      // without a measure; every row thus has as many cells as the header, which ReadTable checks.
      if (found && !std::isnan(found->value)) line += Exact(found->value);
      if (MeasureHasReason(name)) line += "," + (found ? found->reason : std::string());
    }
    line += std::string(",") + (r.capped ? "1" : "0") + "," + RunStatus(r) + "," + ProgramVersion() + "," +
            SourceRevision() + "\n";
    return line;
  }
  // Numbers as they are, in the column order: keys are known words and
  // values are numbers, so the line is built directly.
  line = "{";
  for (std::size_t i = 0; i < leading.size(); ++i)
    line += std::string(i ? "," : "") + "\"" + kLeading[i] + "\":" + leading[i];
  for (const std::string& name : MeasureNames(true)) {
    std::string value = "null";
    std::string reason = "null";
    for (const Measure& m : r.analysis.measures)
      if (m.name == name) {
        // JSON has no form for NaN or infinity, so both become null.
        if (std::isfinite(m.value)) value = Exact(m.value);
        // A reason is free text, so dump() adds the quotes and escapes it.
        if (!m.reason.empty()) reason = nlohmann::json(m.reason).dump();
      }
    line += ",\"" + name + "\":" + value;
    if (MeasureHasReason(name)) line += ",\"" + name + "_reason\":" + reason;
  }
  line += std::string(",\"step_capped\":") + (r.capped ? "true" : "false") + ",\"status\":\"" + RunStatus(r) +
          "\",\"version\":" + nlohmann::json(ProgramVersion()).dump() +
          ",\"revision\":" + nlohmann::json(SourceRevision()).dump() + "}\n";
  return line;
}

// Throws TableReadError at the first bad line, naming the table and the line counted from 1. A CSV
// text that is empty or holds only '#' lines gives an empty table, not an error.
ExistingTable ReadTable(TableKind kind, const std::string& text, const std::string& name) {
  ExistingTable table;
  const std::vector<std::string> columns = TableColumns();
  std::vector<std::string> lines = Lines(text);
  std::size_t first = 0;
  if (kind == TableKind::Csv) {
    while (first < lines.size() && lines[first].rfind('#', 0) == 0)
      ++first;
    if (first == lines.size()) return table;
    const std::string header = TableHeader(kind);
    // Lines strips the newline, so the header is compared without its own.
    if (lines[first] != header.substr(0, header.size() - 1))
      throw TableReadError(name + ":" + std::to_string(first + 1) +
                           ": not a table of runs with this program's columns");
    ++first;
  }
  // The measures as the analysis shows them, for the rows read back; those
  // of the null model only in rows that have them.
  const std::vector<Measure> shown = AnalyseField(FieldMask{1, 1, {0}}, {.nullModel = true}).measures;
  // The measures of the null model must follow the analysis's own ones: this count is both the
  // index of the first of them and the length to cut back to.
  const std::size_t ownMeasures = AnalyseField(FieldMask{1, 1, {0}}).measures.size();
  for (std::size_t n = first; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = name + ":" + std::to_string(n + 1) + ": ";
    if (line.empty()) continue;
    // Every value of the row as text; a measure without one is empty.
    std::map<std::string, std::string> values;
    if (kind == TableKind::Csv) {
      const std::vector<std::string> cells = SplitCsv(line);
      if (cells.size() != columns.size())
        throw TableReadError(where + std::to_string(cells.size()) + " values where the header has " +
                             std::to_string(columns.size()));
      for (std::size_t i = 0; i < columns.size(); ++i)
        values[columns[i]] = cells[i];
    } else {
      nlohmann::json row;
      try {
        row = nlohmann::json::parse(line);
      } catch (const nlohmann::json::parse_error& error) {
        throw TableReadError(where + "not JSON: " + error.what());
      }
      if (!row.is_object()) throw TableReadError(where + "not a JSON object");
      for (const std::string& column : columns) {
        const auto at = row.find(column);
        // A key must be present even when it has no value: null is read as empty text, a missing
        // key is an error.
        if (at == row.end()) throw TableReadError(where + "no \"" + column + "\"");
        values[column] = at->is_string() ? at->get<std::string>() : at->is_null() ? "" : at->dump();
      }
    }
    RunResult r;
    // Whole checks against each field's own type, so a number too large for its field is refused
    // here too.
    if (!Whole(values["run"], r.run) || !Whole(values["combination"], r.combination) ||
        !Whole(values["replicate"], r.replicate) || !Whole(values["agents"], r.agents) ||
        !Whole(values["threshold"], r.threshold) || !Whole(values["columns"], r.columns) ||
        !Whole(values["rows"], r.rows) || !Whole(values["max_steps"], r.maxSteps) ||
        !Whole(values["seed"], r.seed) || !Whole(values["steps"], r.steps) ||
        !Whole(values["free"], r.freeAgents) || !Whole(values["aggregated"], r.aggregatedCells))
      throw TableReadError(where + "a parameter, the seed or a count is not a whole number");
    const std::string& flag = values["step_capped"];
    // CSV rows hold 0 or 1, JSON rows false or true; dump() has turned the latter into text.
    if (flag != "0" && flag != "1" && flag != "true" && flag != "false")
      throw TableReadError(where + "step_capped: '" + flag + "' is neither 0 nor 1");
    if (values["status"] != "finished" && values["status"] != "capped")
      throw TableReadError(where + "unknown status '" + values["status"] + "'");
    r.capped = flag == "1" || flag == "true";
    r.analysis.measures = shown;
    // An empty first null-model measure marks a row made without the null model, so that tail is
    // dropped.
    if (values[shown[ownMeasures].name].empty()) r.analysis.measures.resize(ownMeasures);
    for (Measure& m : r.analysis.measures) {
      const std::string& field = values[m.name];
      // Stays NaN when the field is empty, which TableRow would write as an empty cell again.
      m.value = std::nan("");
      m.reason = MeasureHasReason(m.name) ? values[m.name + "_reason"] : std::string();
      if (!field.empty() &&
          std::from_chars(field.data(), field.data() + field.size(), m.value).ptr != field.data() + field.size())
        throw TableReadError(where + m.name + ": '" + field + "' is not a number");
    }
    r.clustersKnown = false;
    // Only rows from this same version and revision count as complete and join the results; the
    // text of other rows is still kept in table.rows.
    if (values["version"] == ProgramVersion() && values["revision"] == SourceRevision()) {
      table.complete.insert(IdentityOf(r));
      table.results.push_back(r);
    }
    // Keeps the row's original text rather than formatting it anew, and gives a last line that
    // lacked a newline one.
    table.rows.push_back(line + "\n");
  }
  return table;
}

// JSON Lines drops the provenance, because ReadTable expects every non-empty line there to be an
// object; in CSV it skips leading '#' lines.
RunTable::RunTable(TableKind kind, std::string provenance, std::vector<std::string> existingRows)
    : kind_(kind), provenance_(kind == TableKind::Csv ? std::move(provenance) : std::string()),
      existing_(std::move(existingRows)) {}

// Rows are keyed by run number, so adding a run again replaces its row.
void RunTable::Add(const RunResult& result) { added_[result.run] = TableRow(kind_, result); }

std::string RunTable::Text() const {
  std::string text = provenance_ + TableHeader(kind_);
  for (const std::string& row : existing_)
    text += row;
  for (const auto& [run, row] : added_)
    text += row;
  return text;
}

ExistingTable ReadTableFile(TableKind kind, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    // A file that does not exist yet reads as an empty table; any other failure to open it is an
    // error.
    if (errno == ENOENT) return {};
    throw TableReadError("cannot read '" + path + "': " + std::strerror(errno));
  }
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  if (failed) throw TableReadError("cannot read '" + path + "': " + std::strerror(error));
  return ReadTable(kind, text, path);
}
