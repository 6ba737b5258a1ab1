/*
 * Packs a run's outcome into one flat byte string and unpacks it again. Encoding appends fields to
 * a growing buffer through Writer, and decoding takes them off the front of a view through Reader,
 * so the bytes carry no field names: position and width alone say what a field is. The two sides
 * must therefore list the same fields, in the same order and with the same types. Input that is
 * too short, too long or of another kind ends in OutcomeDecodeError.
 */
#include "sweep/RunOutcome.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// Fixed-width little-endian fields: the writing and the reading process may
// be different builds on different machines of one cluster.
constexpr std::uint32_t kMagic = 0x31525356; // "VSR1"

class Writer {
public:
  // A negative integer survives because the cast to 64 bits extends its sign and only the low
  // bytes are kept: an int32 of -1 goes out as four 0xFF bytes, and Reader's cast to int32 makes
  // them -1 again.
  template <typename T> void Number(T value) {
    static_assert(std::is_arithmetic_v<T>);
    std::uint64_t bits = 0;
    if constexpr (std::is_floating_point_v<T>)
      bits = std::bit_cast<std::uint64_t>(static_cast<double>(value));
    else
      bits = static_cast<std::uint64_t>(value);
    char field[8];
    for (std::size_t i = 0; i < Width<T>(); ++i)
      field[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    bytes_.append(field, Width<T>());
  }
  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  // The length goes first, so a text may hold any byte; an empty one still takes 8 bytes, which
  // the minimum sizes given to Count rely on.
  void Text(std::string_view text) {
    Number<std::uint64_t>(text.size());
    bytes_.append(text);
  }
  std::string Take() { return std::move(bytes_); }

  // Reader takes its widths from here too, so the two sides cannot disagree on the size of a type.
  template <typename T> static constexpr std::size_t Width() {
    return std::is_floating_point_v<T> ? 8 : sizeof(T);
  }

private:
  std::string bytes_;
};

// Holds only a view: the bytes decoded must outlive it.
class Reader {
public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T> T Number() {
    constexpr std::size_t width = Writer::Width<T>();
    Need(width);
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < width; ++i)
      bits |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
    bytes_.remove_prefix(width);
    if constexpr (std::is_floating_point_v<T>)
      return static_cast<T>(std::bit_cast<double>(bits));
    else if constexpr (std::is_same_v<T, bool>)
      return bits != 0;
    else
      return static_cast<T>(bits);
  }
  std::string Text() {
    const auto size = Number<std::uint64_t>();
    // Checked first because substr would quietly shorten the text and remove_prefix past the end
    // is undefined.
    Need(size);
    std::string text(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return text;
  }
  // A count of items each at least minimum bytes long: refused before
  // anything is allocated for it when the rest could not hold them.
  std::size_t Count(std::size_t minimum) {
    const auto count = Number<std::uint64_t>();
    // Dividing avoids the overflow that count * minimum could have. With 100 bytes left and a
    // minimum of 36, a count of 2 passes and 3 is refused.
    if (minimum > 0 && count > bytes_.size() / minimum) throw OutcomeDecodeError("the outcome is cut short");
    return static_cast<std::size_t>(count);
  }
  bool AtEnd() const { return bytes_.empty(); }

private:
  void Need(std::uint64_t n) const {
    if (n > bytes_.size()) throw OutcomeDecodeError("the outcome is cut short");
  }
  std::string_view bytes_;
};

void WriteMeasures(Writer& out, const std::vector<Measure>& measures) {
  out.Number<std::uint64_t>(measures.size());
  for (const Measure& m : measures) {
    out.Text(m.name);
    out.Number(m.value);
    out.Number<std::int32_t>(m.decimals);
    out.Text(m.reason);
  }
}

std::vector<Measure> ReadMeasures(Reader& in) {
  // 28 is the smallest measure: 8 for the name's length, 8 for the value, 4 for the decimals, 8
  // for the reason's length.
  std::vector<Measure> measures(in.Count(28));
  for (Measure& m : measures) {
    m.name = in.Text();
    m.value = in.Number<double>();
    m.decimals = in.Number<std::int32_t>();
    m.reason = in.Text();
  }
  return measures;
}

} // namespace

// Many widths here follow from the members' own types, while DecodeOutcome names them explicitly;
// a member whose type changes must be changed there as well.
std::string EncodeOutcome(const RunOutcome& outcome) {
  Writer out;
  // The series is nearly all of a long run's outcome: one allocation.
  out.Reserve(256 + 36 * outcome.result.series.size() + 16 * outcome.result.analysis.clusters.size());
  out.Number(kMagic);
  out.Number(static_cast<std::uint8_t>(outcome.kind));
  out.Text(outcome.error);
  out.Number<std::uint64_t>(outcome.problems.size());
  for (const std::string& problem : outcome.problems)
    out.Text(problem);
  // Written whatever the kind, so that DecodeOutcome can read it without a condition.
  const RunResult& r = outcome.result;
  out.Number(r.run);
  out.Number(r.combination);
  out.Number(r.replicate);
  out.Number(r.maxSteps);
  out.Number(r.seed);
  out.Number(r.agents);
  out.Number(r.threshold);
  out.Number(r.columns);
  out.Number(r.rows);
  out.Number(r.panel);
  out.Number(r.steps);
  out.Number(r.freeAgents);
  out.Number(r.aggregatedCells);
  out.Number(r.capped);
  out.Number(r.seconds);
  for (const double seconds : {r.timings.setup, r.timings.steps, r.timings.analysis, r.timings.outputs})
    out.Number(seconds);
  WriteMeasures(out, r.analysis.measures);
  out.Number<std::uint64_t>(r.analysis.clusters.size());
  for (const ClusterShape& c : r.analysis.clusters) {
    out.Number(c.mass);
    out.Number(c.radiusOfGyration);
  }
  out.Number<std::uint64_t>(r.series.size());
  for (const SeriesPoint& p : r.series) {
    out.Number(p.step);
    out.Number(p.freeAgents);
    out.Number(p.aggregatedCells);
    out.Number(p.largestCells);
    out.Number(p.largestRg);
  }
  return out.Take();
}

RunOutcome DecodeOutcome(std::string_view bytes) {
  Reader in(bytes);
  if (in.Number<std::uint32_t>() != kMagic) throw OutcomeDecodeError("not an encoded run outcome");
  RunOutcome outcome;
  const auto kind = in.Number<std::uint8_t>();
  // Relies on Interrupted being the last enumerator: a kind added after it is refused until this
  // bound moves.
  if (kind > static_cast<std::uint8_t>(RunOutcome::Kind::Interrupted))
    throw OutcomeDecodeError("an outcome of unknown kind " + std::to_string(kind));
  outcome.kind = static_cast<RunOutcome::Kind>(kind);
  outcome.error = in.Text();
  outcome.problems.resize(in.Count(8));
  for (std::string& problem : outcome.problems)
    problem = in.Text();
  RunResult& r = outcome.result;
  r.run = in.Number<std::int64_t>();
  r.combination = in.Number<std::int64_t>();
  r.replicate = in.Number<std::int32_t>();
  r.maxSteps = in.Number<std::int64_t>();
  r.seed = in.Number<std::uint64_t>();
  r.agents = in.Number<std::int32_t>();
  r.threshold = in.Number<std::int32_t>();
  r.columns = in.Number<std::int32_t>();
  r.rows = in.Number<std::int32_t>();
  r.panel = in.Number<std::int32_t>();
  r.steps = in.Number<std::int64_t>();
  r.freeAgents = in.Number<std::int32_t>();
  r.aggregatedCells = in.Number<std::int64_t>();
  r.capped = in.Number<bool>();
  r.seconds = in.Number<double>();
  // Pointers, because a list of the values would hold copies and leave the timings unset.
  for (double* seconds : {&r.timings.setup, &r.timings.steps, &r.timings.analysis, &r.timings.outputs})
    *seconds = in.Number<double>();
  r.analysis.measures = ReadMeasures(in);
  r.analysis.clusters.resize(in.Count(16));
  for (ClusterShape& c : r.analysis.clusters) {
    c.mass = in.Number<std::int64_t>();
    c.radiusOfGyration = in.Number<double>();
  }
  // 36 is the fixed size of a point: four 8-byte fields and a 4-byte count of free agents.
  r.series.resize(in.Count(36));
  for (SeriesPoint& p : r.series) {
    p.step = in.Number<std::int64_t>();
    p.freeAgents = in.Number<std::int32_t>();
    p.aggregatedCells = in.Number<std::int64_t>();
    p.largestCells = in.Number<std::int64_t>();
    p.largestRg = in.Number<double>();
  }
  // Bytes left over mean that the two sides disagree on the layout.
  if (!in.AtEnd()) throw OutcomeDecodeError("the outcome has bytes after its end");
  return outcome;
}
