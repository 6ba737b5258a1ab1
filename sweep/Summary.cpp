#include "sweep/Summary.h"

#include "sweep/FiniteSize.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace {

// A rate exists only for a run carried out by this process: one read back
// from a table has no time, and is left out of the means of the rate.
double StepsPerSecond(const RunResult& result) {
  return result.seconds > 0.0 ? static_cast<double>(result.steps) / result.seconds : std::nan("");
}

// The decimals that give a rate three significant digits, and a whole number
// of steps a second once it has them: a huge field steps a few times a
// second, a small one thousands of times.
int RateDecimals(double value) {
  if (!std::isfinite(value) || value <= 0.0) return 0;
  return std::clamp(2 - static_cast<int>(std::floor(std::log10(value))), 0, 15);
}

// The decimals that give a spread at least two significant digits: with
// 50,000 replicates a standard error of steps is a few hundredths, which one
// decimal shows as 0.0.
int SpreadDecimals(double value, int decimals) {
  if (!std::isfinite(value) || value <= 0.0) return decimals;
  const int needed = 1 - static_cast<int>(std::floor(std::log10(value)));
  return std::clamp(needed, decimals, 15);
}

// The shortest text that reads back as the same double.
std::string ExactText(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

} // namespace

std::string FixedText(double value, int decimals) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const char* RunStatus(const RunResult& result) { return result.capped ? "capped" : "finished"; }

std::string SummaryLine(const RunResult& r) {
  std::string line = "seed=" + std::to_string(r.seed) + " agents=" + std::to_string(r.agents) +
                     " threshold=" + std::to_string(r.threshold) + " grid=" + std::to_string(r.columns) +
                     "x" + std::to_string(r.rows) + " steps=" + std::to_string(r.steps) +
                     " free=" + std::to_string(r.freeAgents) +
                     " aggregated=" + std::to_string(r.aggregatedCells) + " status=" + RunStatus(r);
  for (const Measure& m : r.analysis.measures) {
    line += " " + m.name + "=" + FixedText(m.value, m.decimals);
    if (!m.reason.empty()) line += " " + m.name + "_reason=" + m.reason;
  }
  const double rate = StepsPerSecond(r);
  line += " steps_per_s=" + FixedText(rate, RateDecimals(rate));
  return line;
}

namespace {

// " NAME=VALUE", and " NAME_reason=REASON" after it when it has one, for each.
std::string MeasuresText(const std::vector<Measure>& measures) {
  std::string text;
  for (const Measure& m : measures) {
    text += " " + m.name + "=" + FixedText(m.value, m.decimals);
    if (!m.reason.empty()) text += " " + m.name + "_reason=" + m.reason;
  }
  return text;
}

} // namespace

const char* const kClustersNotKept = "clusters-not-kept";

CombinationSummary Summarise(const std::vector<const RunResult*>& runs, bool excludeCapped) {
  CombinationSums sums(excludeCapped);
  for (const RunResult* r : runs)
    sums.Add(*r);
  return sums.Summary();
}

void CombinationSums::Add(const RunResult& r) {
  if (figures_.empty()) {
    figures_ = {{"steps", 1}, {"free", 1}, {"aggregated", 1}};
    // Measures by position: every run's analysis lists the same names in
    // the same order. Means of counts get two decimals: 0.25 clusters is a
    // figure, 0 is not.
    for (const Measure& m : r.analysis.measures)
      figures_.push_back({m.name, m.decimals == 0 ? 2 : m.decimals});
    figures_.push_back({"steps_per_s", 0});
  }
  ++runs_;
  capped_ += r.capped ? 1 : 0;
  if (excludeCapped_ && r.capped) return;
  ++counted_;
  const auto measure = [&](std::size_t f) -> const Measure* {
    return f >= 3 && f - 3 < r.analysis.measures.size() ? &r.analysis.measures[f - 3] : nullptr;
  };
  const auto valueOf = [&](std::size_t f) {
    if (f == 0) return static_cast<double>(r.steps);
    if (f == 1) return static_cast<double>(r.freeAgents);
    if (f == 2) return static_cast<double>(r.aggregatedCells);
    if (f == figures_.size() - 1) return StepsPerSecond(r);
    const Measure* m = measure(f);
    return m ? m->value : std::nan("");
  };
  for (std::size_t f = 0; f < figures_.size(); ++f) {
    Figure& figure = figures_[f];
    // The runs' reasons, each with how many runs gave it, so that a mean
    // over fewer runs, or over flagged figures, says why.
    if (const Measure* m = measure(f); m && !m->reason.empty())
      ++figure.reasons[m->reason];
    const double value = valueOf(f);
    if (std::isnan(value)) continue;
    ++figure.count;
    // The mean as the plain sum gives it; the deviations by Welford's
    // update, which needs no second pass.
    figure.sum += value;
    const double delta = value - figure.mean;
    figure.mean += delta / static_cast<double>(figure.count);
    figure.squares += delta * (value - figure.mean);
  }
  // Runs read back from a table bring no clusters.
  if (!r.clustersKnown) return;
  ++withClusters_;
  clustersInAll_ += r.analysis.clusters.size();
  for (const ClusterShape& cluster : r.analysis.clusters)
    ensemble_.Add(cluster);
}

CombinationSummary CombinationSums::Summary() const {
  CombinationSummary summary;
  summary.runs = runs_;
  summary.capped = capped_;
  summary.counted = counted_;
  for (const Figure& figure : figures_) {
    const double n = static_cast<double>(figure.count);
    FigureStatistics s{figure.name, figure.decimals, std::nan(""), std::nan(""), std::nan(""), figure.count, {}};
    if (figure.count > 0) s.mean = figure.sum / n;
    if (figure.count > 1) {
      s.sd = std::sqrt(figure.squares / (n - 1.0));
      s.se = s.sd / std::sqrt(n);
    }
    for (const auto& [reason, count] : figure.reasons)
      s.reasons += (s.reasons.empty() ? "" : ",") + reason + ":" + std::to_string(count);
    summary.figures.push_back(std::move(s));
  }
  summary.clustersRuns = withClusters_;
  summary.clustersInAll = clustersInAll_;
  summary.ensemble = ensemble_.Measures();
  // Runs read back from a table bring no clusters: a fit over the others
  // would pass for one over all of them.
  if (withClusters_ < counted_)
    for (Measure& m : summary.ensemble) {
      m.value = std::nan("");
      m.reason =
          &m == &summary.ensemble.front() || m.name == "ensemble_dimension_bias" ? kClustersNotKept : "";
    }
  return summary;
}

std::vector<std::string> CombinationLines(const std::string& label, const CombinationSummary& summary) {
  const std::string head =
      label + " runs=" + std::to_string(summary.runs) + " capped=" + std::to_string(summary.capped) +
      (summary.counted == summary.runs ? "" : " counted=" + std::to_string(summary.counted));
  std::string lines[3] = {"mean " + head, "sd " + head, "se " + head};
  for (const FigureStatistics& s : summary.figures) {
    const std::string over =
        s.count == summary.counted ? "" : " " + s.name + "_runs=" + std::to_string(s.count);
    const int decimals = s.name == "steps_per_s" ? RateDecimals(s.mean) : s.decimals;
    lines[0] += " " + s.name + "=" + FixedText(s.mean, decimals) + over;
    if (!s.reasons.empty()) lines[0] += " " + s.name + "_reason=" + s.reasons;
    lines[1] += " " + s.name + "=" + FixedText(s.sd, SpreadDecimals(s.sd, s.decimals)) + over;
    lines[2] += " " + s.name + "=" + FixedText(s.se, SpreadDecimals(s.se, s.decimals)) + over;
  }
  // Runs read back from a table bring no clusters: the line says over how
  // many runs it is when that is fewer.
  std::string ensemble =
      "ensemble " + head +
      (summary.clustersRuns == summary.counted ? ""
                                               : " clusters_runs=" + std::to_string(summary.clustersRuns)) +
      " clusters_in_all=" + std::to_string(summary.clustersInAll);
  return {lines[0], lines[1], lines[2], ensemble + MeasuresText(summary.ensemble)};
}

std::string SizeLimitLine(const std::string& label, const std::vector<Measure>& limits) {
  return "limit " + label + MeasuresText(limits);
}

SummaryFile::Format SummaryFile::FormatFor(const std::string& path) {
  const std::string suffix = ".jsonl";
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0
             ? Format::JsonLines
             : Format::Csv;
}

SummaryFile::SummaryFile(Format format, std::string provenance)
    : format_(format), text_(std::move(provenance)) {}

void SummaryFile::Add(const RunResult& first, const CombinationSummary& summary,
                      const std::vector<Measure>& limits) {
  // Fields in column order: a number (NaN when missing) or, for a reason, a
  // text (empty when there is none). The rate stays out: files hold no times.
  struct Field {
    std::string name;
    double value = 0.0;
    std::optional<std::string> text;
  };
  std::vector<Field> fields = {{"agents", static_cast<double>(first.agents), {}},
                               {"threshold", static_cast<double>(first.threshold), {}},
                               {"columns", static_cast<double>(first.columns), {}},
                               {"rows", static_cast<double>(first.rows), {}},
                               {"runs", static_cast<double>(summary.runs), {}},
                               {"capped", static_cast<double>(summary.capped), {}}};
  for (const FigureStatistics& s : summary.figures) {
    if (s.name == "steps_per_s") continue;
    fields.insert(fields.end(), {{s.name + "_mean", s.mean, {}},
                                 {s.name + "_sd", s.sd, {}},
                                 {s.name + "_se", s.se, {}},
                                 {s.name + "_n", static_cast<double>(s.count), {}}});
    if (MeasureHasReason(s.name)) fields.push_back({s.name + "_reason", 0.0, s.reasons});
  }
  fields.insert(fields.end(), {{"clusters_runs", static_cast<double>(summary.clustersRuns), {}},
                               {"clusters_in_all", static_cast<double>(summary.clustersInAll), {}}});
  for (const Measure& m : summary.ensemble) {
    fields.push_back({m.name, m.value, {}});
    if (MeasureHasReason(m.name)) fields.push_back({m.name + "_reason", 0.0, m.reason});
  }
  // Every extrapolation has its reason column, whether or not it has a
  // reason: the header is the same for every group.
  for (const Measure& m : limits) {
    fields.push_back({m.name, m.value, {}});
    if (m.name.ends_with(kLimitSuffix)) fields.push_back({m.name + "_reason", 0.0, m.reason});
  }

  if (format_ == Format::JsonLines) {
    nlohmann::ordered_json row;
    for (const Field& f : fields)
      if (f.text ? f.text->empty() : std::isnan(f.value))
        row[f.name] = nullptr;
      else if (f.text)
        row[f.name] = *f.text;
      else if (f.value == std::floor(f.value) && std::abs(f.value) < 0x1p53)
        row[f.name] = static_cast<std::int64_t>(f.value);
      else
        row[f.name] = f.value;
    text_ += row.dump() + "\n";
    return;
  }
  if (!headed_) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      text_ += (i ? "," : "") + fields[i].name;
    text_ += "\n";
    headed_ = true;
  }
  // A reason of several runs lists its reasons with commas, as the mean line
  // does: the field is then quoted. Reasons are hyphenated words, with no
  // quote to escape.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const std::string text =
        f.text ? (f.text->find(',') == std::string::npos ? *f.text : "\"" + *f.text + "\"")
               : (std::isnan(f.value) ? std::string() : ExactText(f.value));
    text_ += (i ? "," : "") + text;
  }
  text_ += "\n";
}
