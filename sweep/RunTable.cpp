/*
 * Writes runs as rows of a CSV or JSON Lines table, with the clusters in a file of their own,
 * reads those rows back, and works out where an interrupted sweep can go on. TableParser is the
 * one reader of table rows: ReadTable, TableRowReader and the resume search feed it lines in file
 * order, since it learns from the lines ahead of the rows. The resume search reads the files line
 * by line with their byte offsets, checks them against the plan and this program's provenance, and
 * sorts their rows into kept and dropped. Whatever does not fit is refused with a TableReadError
 * that names the place, while a last line cut short is left out.
 */
#include "sweep/RunTable.h"

#include "sweep/Revision.h"
#include "sweep/StepSeries.h"
#include "sweep/Summary.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace {

// The figures, before the measures and after them: a fixed part of every
// row whatever the analysis gives.
const char* const kLeading[] = {"run",   "combination", "replicate", "agents", "threshold",
                                "columns", "rows",     "panel",     "max_steps", "seed",
                                "steps", "free",       "aggregated"};
// TableParser::Line looks these up by name and accepts only the spellings TableRow writes for
// them.
const char* const kTrailing[] = {"step_capped", "status", "version", "revision"};

// The order must be that of kLeading: TableRow and CheckRow pair the two lists by index.
std::vector<std::string> LeadingValues(const RunResult& r) {
  return {std::to_string(r.run),    std::to_string(r.combination), std::to_string(r.replicate),
          std::to_string(r.agents), std::to_string(r.threshold),   std::to_string(r.columns),
          std::to_string(r.rows),   std::to_string(r.panel),       std::to_string(r.maxSteps),
          std::to_string(r.seed),
          std::to_string(r.steps),  std::to_string(r.freeAgents),  std::to_string(r.aggregatedCells)};
}

// The shortest text that reads back as the same double: the table loses
// nothing the analysis computed.
std::string Exact(double value) {
  // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of room.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// There is no quoting: every comma separates. "a,,b" gives three cells with an empty one in the
// middle, and an empty line gives one empty cell.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = line.find(',', from);
    // At the last cell comma is npos, and substr cuts the huge count down to the rest of the line.
    cells.push_back(line.substr(from, comma - from));
    if (comma == std::string::npos) return cells;
    from = comma + 1;
  }
}

// True only when the number takes up the whole text and fits T: "12x", " 12", "+12" and a value
// too large for T are refused. The type of the variable passed in thus sets the range allowed.
template <typename T> bool Whole(const std::string& text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A final newline opens no further line: "a\nb\n" and "a\nb" both give two lines, so a caller who
// must tell them apart looks at the text's last character, as ReadTable does.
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

Provenance ThisProgram(std::string options) {
  return {ProgramAndVersion(), SourceRevision(), RandomGeneratorName(), std::move(options)};
}

// CsvProvenance finds the parts again by the words between them, so a change to the wording here
// needs the same change there. The CSV form is two lines, a number that the readers of clusters
// and series count on.
std::string ProvenanceText(TableKind kind, const Provenance& p) {
  if (kind == TableKind::Csv)
    return "# " + p.program + ", revision " + p.revision + ", random generator " + p.generator +
           "\n# options: " + p.options + "\n";
  const nlohmann::json line = {{"provenance",
                                {{"program", p.program},
                                 {"revision", p.revision},
                                 {"random_generator", p.generator},
                                 {"options", p.options}}}};
  return line.dump() + "\n";
}

// The column order of the whole table: the leading figures, then each measure followed at once by
// its reason where it can have one, then the trailing columns. TableRow builds its rows by the
// same walk, and the two must change together.
std::vector<std::string> TableColumns() {
  std::vector<std::string> columns(std::begin(kLeading), std::end(kLeading));
  for (const std::string& name : MeasureNames(true)) {
    columns.push_back(name);
    if (MeasureHasReason(name)) columns.push_back(name + "_reason");
  }
  columns.insert(columns.end(), std::begin(kTrailing), std::end(kTrailing));
  return columns;
}

namespace {

// Shared by ClustersHeader and the check in ReadClusterRuns, which compares the whole line.
constexpr const char* kClustersColumns = "run,clusters,mass_radius_of_gyration";

} // namespace

std::string ClustersHeader(const std::string& provenance) { return provenance + kClustersColumns + "\n"; }

// The inverse of ClustersRow. "5,2,12:3.0277 1:0" is run 5 with two clusters, of masses 12 and 1.
// The stated count is compared with the clusters found, so a list that lost some of its words is
// refused even though each remaining word reads well.
std::optional<ClustersRead> ReadClustersRow(const std::string& row) {
  const std::vector<std::string> cells = SplitCsv(row);
  ClustersRead read;
  std::size_t count = 0;
  // The list of clusters separates its items with spaces, so a row splits into exactly three
  // cells.
  if (cells.size() != 3 || !Whole(cells[0], read.run) || !Whole(cells[1], count)) return std::nullopt;
  // "12:3.0277 1:0": each cluster's mass and radius of gyration.
  std::istringstream words(cells[2]);
  for (std::string word; words >> word;) {
    const std::size_t colon = word.find(':');
    ClusterShape shape;
    if (colon == std::string::npos || !Whole(word.substr(0, colon), shape.mass) || shape.mass < 1)
      return std::nullopt;
    const char* end = word.data() + word.size();
    if (std::from_chars(word.data() + colon + 1, end, shape.radiusOfGyration).ptr != end) return std::nullopt;
    read.clusters.push_back(shape);
  }
  if (read.clusters.size() != count) return std::nullopt;
  return read;
}

// A run without clusters still gets a row, such as "5,0,", which ReadClustersRow reads back as an
// empty list.
std::string ClustersRow(const RunResult& r) {
  std::string row = std::to_string(r.run) + "," + std::to_string(r.analysis.clusters.size()) + ",";
  for (std::size_t i = 0; i < r.analysis.clusters.size(); ++i) {
    const ClusterShape& cluster = r.analysis.clusters[i];
    row += (i ? " " : "") + std::to_string(cluster.mass) + ":" + Exact(cluster.radiusOfGyration);
  }
  return row + "\n";
}

std::string TableHeader(TableKind kind) {
  // Rows of JSON Lines carry their column names as keys.
  if (kind == TableKind::JsonLines) return {};
  std::string line;
  for (const std::string& column : TableColumns())
    line += (line.empty() ? "" : ",") + column;
  return line + "\n";
}

// Walks the names of MeasureNames(true) and not the measures the run has, so that rows keep the
// same columns whatever was analysed. A measure that the run lacks, or whose value is NaN, leaves
// its cell empty in CSV and null in JSON.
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
      if (found && !std::isnan(found->value)) line += Exact(found->value);
      // The reason goes in unquoted and SplitCsv splits at every comma, so a reason must hold no
      // comma and no newline. The separator is written even without a reason, to keep the cell
      // count.
      if (MeasureHasReason(name)) line += "," + (found ? found->reason : std::string());
    }
    // The flag and the status say the same thing twice; TableParser::Line refuses a row in which
    // they disagree.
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
        // JSON has no way to write NaN or an infinity.
        if (std::isfinite(m.value)) value = Exact(m.value);
        // dump adds the quotes and escapes whatever the text holds.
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

namespace {

// The two comment lines ProvenanceText writes for CSV, or nullopt.
std::optional<Provenance> CsvProvenance(const std::string& first, const std::string& second) {
  const std::string revision = ", revision ";
  const std::string generator = ", random generator ";
  const std::string options = "# options: ";
  // Once the "# " at the start is confirmed, r is at least 2, because the separator begins with a
  // comma; a g beyond r then leaves room for the whole first separator. The lengths computed below
  // therefore cannot wrap around.
  const std::size_t r = first.find(revision);
  const std::size_t g = first.find(generator);
  if (first.rfind("# ", 0) != 0 || r == std::string::npos || g == std::string::npos || g < r ||
      second.rfind(options, 0) != 0)
    return std::nullopt;
  return Provenance{first.substr(2, r - 2), first.substr(r + revision.size(), g - r - revision.size()),
                    first.substr(g + generator.size()), second.substr(options.size())};
}

// All four texts must be there as strings; otherwise the line does not count as a provenance.
std::optional<Provenance> JsonProvenance(const nlohmann::json& line) {
  const auto at = line.find("provenance");
  if (at == line.end() || !at->is_object()) return std::nullopt;
  Provenance p;
  for (auto [key, member] : {std::pair{"program", &p.program},
                             {"revision", &p.revision},
                             {"random_generator", &p.generator},
                             {"options", &p.options}}) {
    const auto value = at->find(key);
    if (value == at->end() || !value->is_string()) return std::nullopt;
    *member = value->get<std::string>();
  }
  return p;
}

} // namespace

namespace {

// What a line that is not what its table should hold may say of the file.
std::string FormatHint(const std::string& line) {
  // Asked first, because a CSV header ending in CR also starts with "run," and would get the
  // advice about the format instead.
  if (!line.empty() && line.back() == '\r')
    return " (its lines end in CR LF: a copy through another system changed them; convert it back, e.g. "
           "with dos2unix)";
  if (line.rfind("{", 0) == 0) return " (it is JSON Lines: give --table-format jsonl)";
  if (line.rfind("# ", 0) == 0 || line.rfind("run,", 0) == 0)
    return " (it is CSV: resume without --table-format jsonl)";
  return "";
}

// A table written before some of the growth law's columns cannot take this
// program's rows: said so, naming the columns it lacks (has says which a
// table has).
template <typename Has>
std::string BeforeGrowth(const Has& has) {
  // The test for a column is passed in because a CSV header offers a set of names and a JSON row
  // its keys.
  std::string lacks;
  for (const std::string& column : TableColumns())
    if (column.rfind("growth_dimension", 0) == 0 && !has(column)) lacks += (lacks.empty() ? "" : ", ") + column;
  return "a table written before the columns " + lacks +
         " were added; give a new --table, or resume with the program that wrote it";
}

// Whether a header is this program's but for some of the growth law's
// columns.
bool HeaderBeforeGrowth(const std::string& line, const std::set<std::string>& has) {
  // Rebuilds the header without the growth columns the line lacks and compares it whole, so
  // another missing, extra or moved column does not count as an older table. This program's full
  // header matches too; the caller has to rule that out first.
  std::string before;
  for (const std::string& column : TableColumns())
    if (column.rfind("growth_dimension", 0) != 0 || has.contains(column))
      before += (before.empty() ? "" : ",") + column;
  return line == before;
}

// The lines of a table one at a time, as they come from a file or a text:
// the provenance and the header first, then rows.
class TableParser {
public:
  // Analysing a field of one cell yields the list of measures without repeating it here; Line
  // replaces the values and reasons with those of the row. The second analysis, without the null
  // model, only counts the measures, and the null model's must come after these in shown_ because
  // Line cuts the list at that count. JSON Lines has no header to wait for, so it counts as headed
  // from the start.
  TableParser(TableKind kind, std::string name)
      : kind_(kind), name_(std::move(name)), columns_(TableColumns()),
        shown_(AnalyseField(FieldMask{1, 1, {0}}, {.nullModel = true}).measures),
        ownMeasures_(AnalyseField(FieldMask{1, 1, {0}}).measures.size()), headed_(kind == TableKind::JsonLines) {}

  // A whole line without its newline; the row it is, if it is one.
  std::optional<ReadRow> Line(const std::string& line, std::size_t number);
  // The provenance, once the lines ahead of the rows are read.
  const std::optional<::Provenance>& Origin() const { return provenance_; }
  // Whether the lines ahead of the rows are all there: rows may follow.
  bool Headed() const { return headed_; }
  // Line calls this on reaching the header. The caller calls it again after the last line, for a
  // file that ends after its comments and before the header; once the header has been read it does
  // nothing.
  void End() {
    if (!headed_ && comments_.size() >= 2) provenance_ = CsvProvenance(comments_[0], comments_[1]);
  }

private:
  TableKind kind_;
  std::string name_;
  std::vector<std::string> columns_;
  // The measures as the analysis shows them, for the rows read back; those
  // of the null model only in rows that have them.
  std::vector<Measure> shown_;
  // Also the index in shown_ of the first measure of the null model.
  std::size_t ownMeasures_;
  // At most the first two, the ones that can hold the provenance.
  std::vector<std::string> comments_;
  std::optional<::Provenance> provenance_;
  bool headed_;
};

// Gives nullopt for a line that is valid but no row: a comment, the header, an empty line or a
// JSON provenance. For CSV the first line without a leading '#' has to be the header, and the
// lines after it are rows. The number only serves the messages and the test for the first line.
std::optional<ReadRow> TableParser::Line(const std::string& line, std::size_t number) {
  const std::string where = name_ + ":" + std::to_string(number) + ": ";
  if (!headed_) {
    if (line.rfind('#', 0) == 0) {
      if (comments_.size() < 2) comments_.push_back(line);
      return std::nullopt;
    }
    // Must come before headed_ is set, after which End no longer takes the provenance from the
    // comments.
    End();
    const std::string header = TableHeader(kind_);
    const std::vector<std::string> given = SplitCsv(line);
    const std::set<std::string> has(given.begin(), given.end());
    // The header is compared without its newline, which line does not have. The narrower case goes
    // first so that an older table gets the message naming its missing columns and not the general
    // one.
    if (line != header.substr(0, header.size() - 1) && HeaderBeforeGrowth(line, has))
      throw TableReadError(where + BeforeGrowth([&has](const std::string& c) { return has.contains(c); }));
    if (line != header.substr(0, header.size() - 1))
      throw TableReadError(where + "not a table of runs with this program's columns" + FormatHint(line));
    headed_ = true;
    return std::nullopt;
  }
  if (line.empty()) return std::nullopt;
  // Every value of the row as text; a measure without one is empty.
  std::map<std::string, std::string> values;
  if (kind_ == TableKind::Csv) {
    const std::vector<std::string> cells = SplitCsv(line);
    // The loop below pairs cells and columns by index, so the counts must agree.
    if (cells.size() != columns_.size())
      throw TableReadError(where + std::to_string(cells.size()) + " values where the header has " +
                           std::to_string(columns_.size()));
    for (std::size_t i = 0; i < columns_.size(); ++i)
      values[columns_[i]] = cells[i];
  } else {
    nlohmann::json row;
    try {
      row = nlohmann::json::parse(line);
    } catch (const nlohmann::json::parse_error& error) {
      throw TableReadError(where + "not JSON: " + error.what() + FormatHint(line));
    }
    if (!row.is_object()) throw TableReadError(where + "not a JSON object");
    // Only the first line can be a provenance; further down such an object is taken for a row and
    // refused for lacking "run".
    if (number == 1 && row.contains("provenance")) {
      provenance_ = JsonProvenance(row);
      if (!provenance_) throw TableReadError(where + "a provenance line of unknown form");
      return std::nullopt;
    }
    // Keys beyond the known columns are passed over, while a missing one is refused: a measure
    // without a value must still be there as null.
    for (const std::string& column : columns_) {
      const auto at = row.find(column);
      if (at == row.end() && column.rfind("growth_dimension", 0) == 0)
        throw TableReadError(where + BeforeGrowth([&row](const std::string& c) { return row.contains(c); }));
      if (at == row.end()) throw TableReadError(where + "no \"" + column + "\"");
      // Brings JSON to the text a CSV cell would have, so the checks below serve both kinds: null
      // becomes empty and a number its digits. A boolean becomes "true" or "false", which is why
      // step_capped is accepted in both spellings.
      values[column] = at->is_string() ? at->get<std::string>() : at->is_null() ? "" : at->dump();
    }
  }
  ReadRow read;
  read.line = number;
  RunResult& r = read.result;
  // The fields' own types bound the values, so a count too large for its field is refused here and
  // not wrapped.
  if (!Whole(values["run"], r.run) || !Whole(values["combination"], r.combination) ||
      !Whole(values["replicate"], r.replicate) || !Whole(values["agents"], r.agents) ||
      !Whole(values["threshold"], r.threshold) || !Whole(values["columns"], r.columns) ||
      !Whole(values["rows"], r.rows) || !Whole(values["panel"], r.panel) ||
      !Whole(values["max_steps"], r.maxSteps) || !Whole(values["seed"], r.seed) ||
      !Whole(values["steps"], r.steps) || !Whole(values["free"], r.freeAgents) ||
      !Whole(values["aggregated"], r.aggregatedCells))
    throw TableReadError(where + "a parameter, the seed or a count is not a whole number");
  const std::string& flag = values["step_capped"];
  if (flag != "0" && flag != "1" && flag != "true" && flag != "false")
    throw TableReadError(where + "step_capped: '" + flag + "' is neither 0 nor 1");
  if (values["status"] != "finished" && values["status"] != "capped")
    throw TableReadError(where + "unknown status '" + values["status"] + "'");
  r.capped = flag == "1" || flag == "true";
  if (r.capped != (values["status"] == "capped"))
    throw TableReadError(where + "step_capped " + (r.capped ? "1" : "0") + " with status " + values["status"]);
  r.analysis.measures = shown_;
  // The first measure of the null model speaks for all of them: when its cell is empty, the row
  // counts as analysed without that model and its measures are left off the result.
  if (values[shown_[ownMeasures_].name].empty()) r.analysis.measures.resize(ownMeasures_);
  for (Measure& m : r.analysis.measures) {
    const std::string& field = values[m.name];
    // Set before parsing so that an empty cell stays NaN, the value that TableRow writes as an
    // empty cell.
    m.value = std::nan("");
    m.reason = MeasureHasReason(m.name) ? values[m.name + "_reason"] : std::string();
    if (!field.empty() &&
        std::from_chars(field.data(), field.data() + field.size(), m.value).ptr != field.data() + field.size())
      throw TableReadError(where + m.name + ": '" + field + "' is not a number");
  }
  // The table gives no shapes of clusters, so an empty list here must not be taken for a run
  // without clusters.
  r.clustersKnown = false;
  read.version = values["version"];
  read.revision = values["revision"];
  return read;
}

} // namespace

// Wraps the parser, a type local to these functions, so that TableRowReader can hold it through a
// pointer.
struct TableRowReader::Parser {
  TableParser parser;
};

TableRowReader::TableRowReader(TableKind kind, std::string name)
    : parser_(std::make_unique<Parser>(Parser{TableParser(kind, std::move(name))})) {
  // Past the lines ahead of the rows, which the rows read here come after.
  const std::string header = TableHeader(kind);
  // Feeds the parser the header it expects, which makes it ready for rows; a JSON parser is ready
  // already and its header is empty.
  if (!header.empty()) parser_->parser.Line(header.substr(0, header.size() - 1), 1);
}

// Defined here, where Parser is complete, as unique_ptr needs to destroy it.
TableRowReader::~TableRowReader() = default;

RunResult TableRowReader::Read(const std::string& row) {
  std::optional<ReadRow> read = parser_->parser.Line(row, 2);
  if (!read) throw TableReadError("not a row of the table: " + row);
  return std::move(read->result);
}

ExistingTable ReadTable(TableKind kind, const std::string& text, const std::string& name) {
  ExistingTable table;
  std::vector<std::string> lines = Lines(text);
  // A writer killed in the middle of a row leaves it without its newline.
  if (!text.empty() && text.back() != '\n') {
    // Lines count from 1, so the number of lines is the number of the last one. For
    // "header\nrow\nro" cutLine becomes 3, and only the first two lines are parsed.
    table.cutLine = lines.size();
    lines.pop_back();
  }
  TableParser parser(kind, name);
  for (std::size_t n = 0; n < lines.size(); ++n)
    if (std::optional<ReadRow> row = parser.Line(lines[n], n + 1)) {
      // The newline goes back on, so the text is the row exactly as it stood in the file.
      row->text = lines[n] + "\n";
      table.rows.push_back(std::move(*row));
    }
  parser.End();
  table.provenance = parser.Origin();
  return table;
}

// A file that does not exist is no error: file_ stays null and Next gives no line. Any other
// failure to open it throws, so that an unreadable table is not taken for an absent one.
LineReader::LineReader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_ && errno != ENOENT) throw TableReadError("cannot read '" + path + "': " + std::strerror(errno));
}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
  // getline allocates the buffer with malloc and may grow it, so it goes back through free.
  std::free(buffer_);
}

// Moves on by the length of the line before, so offset_ is where the current line starts: after a
// line at offset 10 with a length of 5, the next starts at 15. The length counts the newline, but
// the text handed out does not have it.
bool LineReader::Next() {
  if (!file_) return false;
  offset_ += length_;
  // Cleared so that the message below cannot report an older error.
  errno = 0;
  const ssize_t n = getline(&buffer_, &capacity_, file_);
  if (n < 0) {
    if (std::ferror(file_)) throw TableReadError("cannot read '" + path_ + "': " + std::strerror(errno));
    // Keeps the offset at the end of the file if Next is called again.
    length_ = 0;
    return false;
  }
  ++number_;
  length_ = static_cast<std::uint64_t>(n);
  // False only for a last line without its newline, which the resume search treats as cut short.
  whole_ = buffer_[n - 1] == '\n';
  line_.assign(buffer_, static_cast<std::size_t>(whole_ ? n - 1 : n));
  return true;
}

namespace {

// The options of a provenance line by name ("true" for a flag), with the
// fallbacks of those DescribeOptions leaves out at their fallback.
std::map<std::string, std::string> OptionValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string name, value; in >> name;) {
    // A flag stands alone, while any other name, even one the option table does not know, takes
    // the next word as its value. A last name without a value is left out.
    const OptionRow* row = OptionNamed(name);
    if (row && row->kind == ValueKind::Flag)
      value = "true";
    else if (!(in >> value))
      break;
    values[name] = value;
  }
  // try_emplace fills in only what the text did not say, so an option left out and the same option
  // given at its fallback compare as equal.
  for (const OptionRow& row : OptionTable())
    if (row.said && row.fallback && !row.group) values.try_emplace(row.name, row.fallback);
  return values;
}

// What differs between the sweep of a table (or of a series: seriesOnly)
// and this one, empty for none: more replicates than the table's extend its
// sweep. What decides the series alone is no part of the table's sweep, and
// only that is compared for a series.
std::string Differences(const std::string& there, const std::string& here, bool series) {
  const std::map<std::string, std::string> before = OptionValues(there);
  const std::map<std::string, std::string> now = OptionValues(here);
  // The union of both sides, so an option present on one side only is reported as well, with
  // "none" for the other.
  std::set<std::string> names;
  for (const auto& [name, value] : before)
    names.insert(name);
  for (const auto& [name, value] : now)
    names.insert(name);
  std::string text;
  for (const std::string& name : names) {
    const auto a = before.find(name);
    const auto b = now.find(name);
    const std::string was = a == before.end() ? "none" : a->second;
    const std::string is = b == now.end() ? "none" : b->second;
    if (was == is) continue;
    const OptionRow* row = OptionNamed(name);
    // An option the table does not know counts among those of the table's sweep, not of the
    // series.
    if ((row && row->seriesOnly) != series) continue;
    std::int64_t runsThere = 0;
    std::int64_t runsHere = 0;
    // 10 replicates there and 20 here is an extension and passes; 20 there and 10 here is reported
    // as a difference.
    if (row && row->role == OptionRole::Replicates && Whole(was, runsThere) && Whole(is, runsHere) &&
        runsThere < runsHere)
      continue;
    text += (text.empty() ? "" : ", ") + name + " " + was + " there, " + is + " here";
  }
  return text;
}

std::string At(const std::string& path, std::size_t line) { return path + ":" + std::to_string(line) + ": "; }

// Which of the leading columns the plan decides: the run's place in it,
// and the columns an option decides.
const std::vector<bool>& PlannedColumns() {
  // Worked out once, on first use, with one entry for each column of kLeading. "combination" is
  // named outright; the others count when an option lists them among its columns. CheckRow does
  // not compare a column left false with the plan.
  static const std::vector<bool> planned = [] {
    std::vector<bool> decided;
    for (const char* column : kLeading) {
      bool found = std::string(column) == "combination";
      for (const OptionRow& row : OptionTable()) {
        std::istringstream names(row.columns ? row.columns : "");
        for (std::string name; names >> name;)
          found = found || name == column;
      }
      decided.push_back(found);
    }
    return decided;
  }();
  return planned;
}

// Refuses a row that is not run `row.result.run` of the plan as this
// program would have written it.
void CheckRow(const ReadRow& row, const ExperimentPlan& plan, const std::string& path) {
  const std::string where = At(path, row.line);
  const RunResult& r = row.result;
  // Asked before the figures, as a row of another build is refused whatever it holds.
  if (row.version != ProgramVersion() || row.revision != SourceRevision())
    throw TableReadError(where + "a row of version " + row.version + " revision " + row.revision +
                         "; this is version " + ProgramVersion() + " revision " + SourceRevision());
  // Must come before RunAt. Tables count runs from 1 and the plan from 0, so run 1 is index 0 and
  // the last run allowed equals plan.Runs().
  if (r.run < 1 || static_cast<std::size_t>(r.run) > plan.Runs())
    throw TableReadError(where + "run " + std::to_string(r.run) + " is not in this sweep's plan of " +
                         std::to_string(plan.Runs()) + " runs");
  const RunPlan run = plan.RunAt(static_cast<std::size_t>(r.run - 1));
  // Stands for the row the plan would lead to. Figures that only the run itself can give keep
  // their defaults, and PlannedColumns keeps them out of the comparison.
  RunResult planned;
  planned.run = r.run;
  planned.combination = run.combination + 1;
  planned.replicate = run.replicate + 1;
  planned.agents = run.agents;
  planned.threshold = run.threshold;
  planned.columns = run.columns;
  planned.rows = run.rows;
  planned.panel = run.canvasWidth;
  planned.maxSteps = run.maxSteps;
  planned.seed = run.seed;
  // Both sides go through LeadingValues, so they are compared, and quoted in the message, as the
  // table writes them.
  const std::vector<std::string> there = LeadingValues(r);
  const std::vector<std::string> here = LeadingValues(planned);
  for (std::size_t i = 0; i < std::size(kLeading); ++i)
    if (PlannedColumns()[i] && there[i] != here[i])
      throw TableReadError(where + kLeading[i] + " " + there[i] + ", but run " + std::to_string(r.run) +
                           " of this sweep has " + here[i]);
  // Each figure as a value and the most a run can give.
  const std::pair<const char*, std::pair<std::int64_t, std::int64_t>> figures[] = {
      {"steps", {r.steps, r.maxSteps}},
      {"free", {r.freeAgents, r.agents}},
      {"aggregated", {r.aggregatedCells, std::int64_t{r.columns} * r.rows}}};
  // The number of cells is multiplied in 64 bits, since columns times rows can exceed 32: 100000
  // by 100000 is 10000000000.
  for (const auto& [name, bounded] : figures)
    if (bounded.first < 0 || bounded.first > bounded.second)
      throw TableReadError(where + name + " " + std::to_string(bounded.first) + " is not between 0 and " +
                           std::to_string(bounded.second));
  // Counts of cells among the measures: no more than the cells aggregated.
  for (const Measure& m : r.analysis.measures)
    if ((m.name == "clusters" || m.name == "largest") && !std::isnan(m.value) &&
        (m.value < 0 || m.value > static_cast<double>(r.aggregatedCells)))
      throw TableReadError(where + m.name + " " + Exact(m.value) + " is not between 0 and " +
                           std::to_string(r.aggregatedCells) + ", the cells aggregated");
  // A capped run is one that used up all its steps, and a finished one has no free agent left; a
  // row that claims otherwise was not written by a run of this plan.
  if (r.capped && r.steps != r.maxSteps)
    throw TableReadError(where + "status capped after " + std::to_string(r.steps) + " steps, before the cap " +
                         std::to_string(r.maxSteps));
  if (!r.capped && r.freeAgents > 0)
    throw TableReadError(where + "status finished with " + std::to_string(r.freeAgents) + " agents still free");
}

// The names are listed in the order of row.parameters, and the planned values in that same order.
// Combination and replicate gain 1 because the plan counts them from 0.
void CheckSeriesRow(const SeriesRowRead& row, const ExperimentPlan& plan, const std::string& path) {
  const std::string where = At(path, row.line);
  if (row.run < 1 || static_cast<std::size_t>(row.run) > plan.Runs())
    throw TableReadError(where + "run " + std::to_string(row.run) + " is not in this sweep's plan of " +
                         std::to_string(plan.Runs()) + " runs");
  const RunPlan run = plan.RunAt(static_cast<std::size_t>(row.run - 1));
  const char* const names[] = {"combination", "replicate", "agents", "threshold", "columns", "rows"};
  const std::int64_t planned[] = {run.combination + 1, run.replicate + 1, run.agents,
                                  run.threshold,       run.columns,       run.rows};
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (row.parameters[i] != planned[i])
      throw TableReadError(where + names[i] + " " + std::to_string(row.parameters[i]) + ", but run " +
                           std::to_string(row.run) + " of this sweep has " + std::to_string(planned[i]));
  if (row.seed != run.seed)
    throw TableReadError(where + "seed " + std::to_string(row.seed) + ", but run " + std::to_string(row.run) +
                         " of this sweep has " + std::to_string(run.seed));
}

// The phases of finding where a sweep goes on, in the order their notes
// and refusals reach the user: the table, its series, which runs are whole,
// which series rows go, and whether each file can be gone on with in place.
struct ResumeFinder {
  // A run the table holds, and where its row lies.
  struct TableRun {
    std::int64_t run;
    // Compared with the last step of the run's series to tell whether that series is whole.
    std::int64_t steps;
    // Offset and length are in bytes, the newline included, so neighbouring rows touch without a
    // gap.
    std::uint64_t offset;
    std::uint64_t length;
  };

  // The references keep the arguments of FindResumePoint, which must outlive the finder. That
  // function fills the members by position, so their order matters.
  const ExperimentPlan& plan;
  TableKind kind;
  const Provenance& now;
  const std::string& tablePath;
  const std::string& seriesPath;
  const std::string& clustersPath;
  // The result, filled in phase by phase: where the files stand, the rows kept and the notes.
  ResumePoint point;
  // Where the lines ahead of the rows end in each file: a file cut before
  // them cannot be gone on with.
  std::optional<std::uint64_t> tableHeaderEnd;
  std::optional<std::uint64_t> seriesHeaderEnd;
  std::vector<TableRun> tableRuns;
  // The last step each run's series holds, and where its rows lie.
  std::map<std::int64_t, std::int64_t> lastStep;
  // In file order, with one entry for each unbroken stretch of a run's rows.
  std::vector<KeptRows> seriesRuns;
  // By plan index.
  std::vector<bool> done;
  // Only rows left out on purpose; a cut last line is in none of the dropped lists.
  std::vector<KeptRows> droppedTable;
  std::vector<KeptRows> droppedSeries;
  // Where each run's clusters lie in the file of clusters, in its order.
  std::optional<std::uint64_t> clustersHeaderEnd;
  std::vector<KeptRows> clusterRuns;
  std::vector<KeptRows> droppedClusters;

  bool WithSeries() const { return !seriesPath.empty(); }

  void ReadClusterRuns() {
    LineReader lines(clustersPath);
    point.clusters.path = clustersPath;
    point.clusters.exists = lines.Exists();
    std::vector<std::string> comments;
    // Indexed by plan index; 0 means not seen yet, as lines count from 1.
    std::vector<std::size_t> lineOfRun(plan.Runs(), 0);
    // A row cut short lost its run's clusters, which the run's table row
    // (written after it) cannot yet have: the tail is left out.
    while (lines.Next() && lines.Whole()) {
      const std::string& line = lines.Line();
      const std::string where = At(clustersPath, lines.Number());
      if (!clustersHeaderEnd) {
        if (line.rfind('#', 0) == 0) {
          comments.push_back(line);
          continue;
        }
        if (line != kClustersColumns) throw TableReadError(where + "not a file of clusters of this program");
        // Stricter than the check of the series: a file of clusters without exactly two comment
        // lines that read as a provenance is refused, not let through.
        const std::optional<Provenance> then =
            comments.size() == 2 ? CsvProvenance(comments[0], comments[1]) : std::nullopt;
        if (!then || then->program != now.program || then->revision != now.revision ||
            then->generator != now.generator || !Differences(then->options, now.options, false).empty())
          throw TableReadError(At(clustersPath, 1) +
                               "the clusters are of another sweep or program: resume with the table's "
                               "options, or remove the file to resume without them");
        clustersHeaderEnd = lines.Offset() + lines.Length();
        continue;
      }
      const std::optional<ClustersRead> row = ReadClustersRow(line);
      if (!row) throw TableReadError(where + "not a row of clusters (run,clusters,mass:radius ...)");
      const std::int64_t run = row->run;
      if (run < 1 || static_cast<std::size_t>(run) > plan.Runs())
        throw TableReadError(where + "run " + std::to_string(run) + " is not in this sweep's plan of " +
                             std::to_string(plan.Runs()) + " runs");
      std::size_t& first = lineOfRun[static_cast<std::size_t>(run - 1)];
      if (first != 0)
        throw TableReadError(where + "run " + std::to_string(run) + " again (first at line " +
                             std::to_string(first) + ")");
      first = lines.Number();
      clusterRuns.push_back({static_cast<std::size_t>(run - 1), lines.Offset(), lines.Length()});
    }
  }

  // The clusters of the runs done stay; the rows of the others go.
  void KeepClustersOfDoneRuns() {
    // Needs done as KeepWholeRuns leaves it.
    for (const KeptRows& rows : clusterRuns)
      (done[rows.index] ? point.clusters.rows : droppedClusters).push_back(rows);
  }

  // Only adds a note; the caller stops reading at that line.
  void Cut(const std::string& path, std::size_t line, bool header) {
    point.notes.push_back(At(path, line) +
                          (header ? "the header is cut short (the sweep was killed, or its disk was full, "
                                    "while writing it): the file starts anew"
                                  : "the last row is cut short (the sweep was killed, or its disk was full, "
                                    "while writing it): dropped, its run runs again"));
  }

  // A missing provenance passes here, because the table may have been cut before it was written;
  // ReadTableRuns refuses one missing from a table that has rows.
  void CheckProvenance(const std::optional<Provenance>& found) const {
    if (!found) return;
    const Provenance& then = *found;
    if (then.program != now.program || then.revision != now.revision || then.generator != now.generator)
      throw TableReadError(At(tablePath, 1) + "written by " + then.program + " revision " + then.revision +
                           " (" + then.generator + "); this is " + now.program + " revision " + now.revision +
                           " (" + now.generator +
                           "): resume with the program that wrote it, or give a new --table");
    if (const std::string differ = Differences(then.options, now.options, false); !differ.empty())
      throw TableReadError(At(tablePath, kind == TableKind::Csv ? 2 : 1) + "the table is of another sweep: " +
                           differ + "; resume with the table's options, or give a new --table");
  }

  // Lists every run the table holds without deciding yet which are done, since that takes the
  // series too. Rows may come in any order, but a run may appear only once.
  void ReadTableRuns() {
    LineReader lines(tablePath);
    point.table.path = tablePath;
    point.table.exists = lines.Exists();
    TableParser parser(kind, tablePath);
    std::vector<std::size_t> lineOfRun(plan.Runs(), 0);
    bool checked = false;
    while (lines.Next()) {
      if (!lines.Whole()) {
        Cut(tablePath, lines.Number(), !tableHeaderEnd);
        break;
      }
      std::optional<ReadRow> row = parser.Line(lines.Line(), lines.Number());
      // For CSV this is met at the header line. A JSON parser counts as headed from the start, so
      // there it is the end of the first line, the provenance.
      if (!tableHeaderEnd && (parser.Headed() || parser.Origin())) tableHeaderEnd = lines.Offset() + lines.Length();
      if (!row) continue;
      // Done once, ahead of the first row's check, so that a table of another sweep is reported as
      // such and not by the first column that differs.
      if (!checked) {
        if (!parser.Origin()) throw TableReadError(At(tablePath, 1) + "no provenance: not a table this program wrote");
        CheckProvenance(parser.Origin());
        checked = true;
      }
      CheckRow(*row, plan, tablePath);
      std::size_t& first = lineOfRun[static_cast<std::size_t>(row->result.run - 1)];
      if (first != 0)
        throw TableReadError(At(tablePath, row->line) + "run " + std::to_string(row->result.run) +
                             " again (first at line " + std::to_string(first) + ")");
      first = row->line;
      tableRuns.push_back({row->result.run, row->result.steps, lines.Offset(), lines.Length()});
    }
    parser.End();
    // A table without rows never got to the check above, yet must not be continued by another
    // sweep.
    if (!checked) CheckProvenance(parser.Origin());
  }

  // Rows of a series at other steps would not be one series.
  void CheckSeriesProvenance(const std::vector<std::string>& comments) const {
    // Only the options that decide the series alone are compared here, and comments that do not
    // read as a provenance are let through; CheckSeriesRow still holds each row against the plan.
    const std::optional<Provenance> then =
        comments.size() == 2 ? CsvProvenance(comments[0], comments[1]) : std::nullopt;
    if (then)
      if (const std::string differ = Differences(then->options, now.options, true); !differ.empty())
        throw TableReadError(At(seriesPath, 2) + "the series is of another sweep: " + differ +
                             "; resume with the series' options, or give a new --csv");
  }

  void ReadSeriesRuns() {
    LineReader lines(seriesPath);
    point.series.path = seriesPath;
    point.series.exists = lines.Exists();
    SeriesParser parser(seriesPath);
    std::vector<std::string> comments;
    while (lines.Next()) {
      // Collected here because the comparison below needs the comments as text.
      if (!parser.Headed() && comments.size() < 2 && lines.Line().rfind('#', 0) == 0)
        comments.push_back(lines.Line());
      if (!lines.Whole()) {
        Cut(seriesPath, lines.Number(), !parser.Headed());
        break;
      }
      const std::optional<SeriesRowRead> row = parser.Line(lines.Line(), lines.Number());
      if (!row) {
        if (parser.Headed() && !seriesHeaderEnd) {
          seriesHeaderEnd = lines.Offset() + lines.Length();
          CheckSeriesProvenance(comments);
        }
        continue;
      }
      CheckSeriesRow(*row, plan, seriesPath);
      // Later rows overwrite earlier ones, which leaves the step of the run's last row in the
      // file.
      lastStep[row->run] = row->step;
      const auto index = static_cast<std::size_t>(row->run - 1);
      // Rows of one run that touch become one stretch: 20 bytes at offset 100 and 20 more at 120
      // give one entry of 40 bytes at 100. Rows of another run in between start a new entry.
      if (!seriesRuns.empty() && seriesRuns.back().index == index &&
          seriesRuns.back().offset + seriesRuns.back().length == lines.Offset())
        seriesRuns.back().length += lines.Length();
      else
        seriesRuns.push_back({index, lines.Offset(), lines.Length()});
    }
  }

  // A run of the table counts as done only with its whole series beside it.
  void KeepWholeRuns() {
    std::size_t lacking = 0;
    // Both later sorting steps, for the series and for the clusters, read this.
    done.assign(plan.Runs(), false);
    for (const TableRun& run : tableRuns) {
      const auto last = lastStep.find(run.run);
      // A run of no steps must have no series rows. For any other the last row must be at the
      // run's final step: a run of 500 steps whose series ends at 320 is dropped and runs again.
      const bool whole =
          run.steps == 0 ? last == lastStep.end() : last != lastStep.end() && last->second == run.steps;
      const auto index = static_cast<std::size_t>(run.run - 1);
      // In a sweep without a series every run of the table counts as done.
      if (WithSeries() && !whole) {
        ++lacking;
        droppedTable.push_back({index, run.offset, run.length});
        continue;
      }
      done[index] = true;
      point.table.rows.push_back({index, run.offset, run.length});
    }
    if (lacking > 0)
      point.notes.push_back(seriesPath + ": " + std::to_string(lacking) + " run" + (lacking == 1 ? "" : "s") +
                            " of the table without " + (lacking == 1 ? "its" : "their") +
                            " whole series (the sweep was killed before it was written): " +
                            (lacking == 1 ? "it runs" : "they run") + " again");
  }

  void DropSeriesOfUndoneRuns() {
    for (const KeptRows& rows : seriesRuns) {
      // Covers both runs missing from the table and those KeepWholeRuns has just dropped from it.
      if (done[rows.index]) {
        point.series.rows.push_back(rows);
        continue;
      }
      droppedSeries.push_back(rows);
    }
    const std::size_t dropped = DroppedSeriesLines();
    if (dropped > 0)
      point.notes.push_back(seriesPath + ": " + std::to_string(dropped) + " row" + (dropped == 1 ? "" : "s") +
                            " of runs the table does not hold dropped: those runs run again");
  }

  // Counted as lines, as a reader of the file sees them.
  std::size_t DroppedSeriesLines() const {
    // Reads the file a second time, as the stretches record bytes and not lines. Both sides are in
    // file order, so one pass is enough: at moves past the stretches that end before the current
    // line, and a line counts when it starts inside the one at hand.
    std::size_t dropped = 0;
    if (droppedSeries.empty()) return dropped;
    LineReader lines(seriesPath);
    std::size_t at = 0;
    while (lines.Next() && at < droppedSeries.size()) {
      while (at < droppedSeries.size() && lines.Offset() >= droppedSeries[at].offset + droppedSeries[at].length)
        ++at;
      if (at < droppedSeries.size() && lines.Offset() >= droppedSeries[at].offset) ++dropped;
    }
    return dropped;
  }

  // A file goes on in place when all it drops lies after what it keeps.
  static void Settle(EarlierFile& file, const std::optional<std::uint64_t>& headerEnd,
                     const std::vector<KeptRows>& drops) {
    // Without a complete header there is nothing to append to, so inPlace stays unset.
    if (!file.exists || !headerEnd) return;
    std::uint64_t end = *headerEnd;
    for (const KeptRows& rows : file.rows)
      end = std::max(end, rows.offset + rows.length);
    // With the header ending at 200 and kept rows reaching 1000, a dropped stretch at 1000 allows
    // going on in place with keep at 1000, while one at 600 lies among the kept rows and rules it
    // out. A cut last line needs no entry, as it lies past keep anyway.
    for (const KeptRows& rows : drops)
      if (rows.offset < end) return;
    file.inPlace = true;
    file.keep = end;
  }
};

} // namespace

ResumePoint FindResumePoint(const ExperimentPlan& plan, TableKind kind, const Provenance& now,
                            const std::string& tablePath, const std::string& seriesPath,
                            const std::string& clustersPath) {
  ResumeFinder find{plan, kind, now, tablePath, seriesPath, clustersPath, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  // The order matters: KeepWholeRuns weighs the table's runs against the steps read from the
  // series, and its verdict in done decides which rows of the series and the clusters stay. Settle
  // comes last because it needs the complete lists of kept and dropped rows.
  find.ReadTableRuns();
  if (find.WithSeries()) find.ReadSeriesRuns();
  find.KeepWholeRuns();
  find.DropSeriesOfUndoneRuns();
  // Clusters beside a table that holds no run belong to no run of this
  // sweep: the file starts anew.
  if (!clustersPath.empty() && !find.point.table.rows.empty()) {
    find.ReadClusterRuns();
    find.KeepClustersOfDoneRuns();
  }
  ResumeFinder::Settle(find.point.table, find.tableHeaderEnd, find.droppedTable);
  if (find.WithSeries()) ResumeFinder::Settle(find.point.series, find.seriesHeaderEnd, find.droppedSeries);
  ResumeFinder::Settle(find.point.clusters, find.clustersHeaderEnd, find.droppedClusters);
  // point is a member and not a local variable, so without the move it would be copied.
  return std::move(find.point);
}
