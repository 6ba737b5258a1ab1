#include "sweep/SweepOutputs.h"

#include "sweep/Interruption.h"
#include "sweep/RunOutcome.h"
#include "sweep/Summary.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";
// Series and table bytes gathered before each write to their files.
constexpr std::size_t kChunk = std::size_t{1} << 20;

} // namespace

SweepOutputs::SweepOutputs(Settings settings, std::vector<Combination> combinations, std::size_t runs,
                           const std::vector<std::size_t>& willRun, std::FILE* out, std::FILE* err)
    : settings_(std::move(settings)), combinations_(std::move(combinations)), out_(out), err_(err),
      states_(runs, State::Skipped), sums_(combinations_.size(), CombinationSums(settings_.excludeCapped)),
      firsts_(combinations_.size()), toRun_(willRun.size()),
      lastCheckpoint_(std::chrono::steady_clock::now()) {
  for (const std::size_t index : willRun)
    states_[index] = State::Waiting;
  for (auto& [index, result] : settings_.earlierResults)
    if (index < states_.size() && states_[index] == State::Skipped) earlier_.emplace(index, std::move(result));
  settings_.earlierResults.clear();
  // Runs that finish long before their turn can outgrow memory: they wait
  // beside a file output, never beside a device.
  std::string beside;
  for (const std::string* path : {&settings_.seriesPath, &settings_.tablePath}) {
    if (!path->empty() && !WrittenInPlace(*path)) beside = *path;
  }
  waiting_ = std::make_unique<Spool>(beside, "results", beside.empty() ? SIZE_MAX : settings_.resultMemory);
  if (!settings_.tablePath.empty()) {
    table_ = std::make_unique<OutputFile>(settings_.tablePath);
    tableBuffer_ = settings_.tableProvenance + TableHeader(settings_.tableKind);
    for (const std::string& row : settings_.existingRows)
      tableBuffer_ += row;
    settings_.existingRows.clear();
  }
  if (!settings_.seriesPath.empty()) {
    series_ = std::make_unique<OutputFile>(settings_.seriesPath);
    spool_ = std::make_unique<Spool>(settings_.seriesPath, "spool", settings_.seriesMemory);
    seriesBuffer_ = SeriesHeader(settings_.seriesProvenance) + settings_.earlierSeries;
    settings_.earlierSeries.clear();
  }
}

SweepOutputs::~SweepOutputs() = default;

void SweepOutputs::Report(const OutputError& error) {
  // An output sent down a pipe whose reader went away ends the sweep as a
  // closed standard output does.
  if (error.Error() == EPIPE) {
    StopForClosedOutput();
    return;
  }
  Report(std::string(error.what()));
}

void SweepOutputs::Drop(std::unique_ptr<OutputFile>& file, const OutputError& error) {
  Report(error);
  file.reset();
  if (&file == &series_) spool_.reset();
}

void SweepOutputs::Report(const std::string& message) {
  std::fprintf(err_, "%s: %s\n", kProgram, message.c_str());
  failed_ = true;
}

void SweepOutputs::Print(const std::string& line) {
  if (stdoutLost_) return;
  if (std::fputs(line.c_str(), out_) >= 0 && std::fputc('\n', out_) != EOF && std::fflush(out_) == 0) return;
  const int error = errno;
  stdoutLost_ = true;
  std::clearerr(out_);
  // A reader that went away (head, a closed pager) ends the sweep quietly,
  // as it would end any program of a pipeline.
  if (error == EPIPE) {
    StopForClosedOutput();
    return;
  }
  Report(std::string("cannot write standard output: ") + std::strerror(error));
}

void SweepOutputs::Deliver(std::size_t index, const std::string& bytes) {
  if (index >= states_.size() || states_[index] != State::Waiting) return;
  RunOutcome outcome;
  try {
    outcome = DecodeOutcome(bytes);
  } catch (const OutcomeDecodeError& error) {
    Report("run " + std::to_string(index + 1) + ": " + error.what());
    states_[index] = State::Failed;
    Release();
    return;
  }
  for (const std::string& problem : outcome.problems)
    Report(problem);
  switch (outcome.kind) {
  case RunOutcome::Kind::Interrupted:
    // Left out of every output, as if never started.
    return;
  case RunOutcome::Kind::Failed:
    Report("run " + std::to_string(index + 1) + " with seed " + std::to_string(outcome.result.seed) + ": " +
           outcome.error);
    states_[index] = State::Failed;
    break;
  case RunOutcome::Kind::Finished:
    ++finished_;
    states_[index] = State::Arrived;
    if (spool_) {
      try {
        spool_->Hold(index, SeriesRows(outcome.result));
      } catch (const OutputError& error) {
        Drop(series_, error);
      }
    }
    outcome.result.series.clear();
    outcome.result.series.shrink_to_fit();
    outcome.problems.clear();
    try {
      waiting_->Hold(index, EncodeOutcome(outcome));
    } catch (const OutputError& error) {
      Report(error);
      states_[index] = State::Failed;
    }
    break;
  }
  Release();
}

void SweepOutputs::WriteRun(std::size_t index) {
  states_[index] = State::Written;
  RunResult result;
  try {
    result = DecodeOutcome(waiting_->Take(index)).result;
  } catch (const OutputError& error) {
    Report(error);
    return;
  }
  Print(SummaryLine(result));
  Count(result);
  if (table_) tableBuffer_ += TableRow(settings_.tableKind, result);
  if (series_ && spool_) {
    try {
      seriesBuffer_ += spool_->Take(index);
    } catch (const OutputError& error) {
      Drop(series_, error);
    }
  }
  if (seriesBuffer_.size() + tableBuffer_.size() >= kChunk) Flush();
}

void SweepOutputs::Count(const RunResult& result) {
  const auto c = static_cast<std::size_t>(result.combination - 1);
  if (sums_[c].Runs() == 0) {
    // The summary file's parameters of the combination, without the run's
    // clusters.
    firsts_[c] = result;
    firsts_[c].analysis = {};
  }
  sums_[c].Add(result);
}

void SweepOutputs::Release() {
  for (; next_ < states_.size(); ++next_) {
    const State state = states_[next_];
    if (state == State::Waiting) return;
    if (state == State::Arrived) WriteRun(next_);
    if (const auto at = earlier_.find(next_); at != earlier_.end()) {
      Count(at->second);
      earlier_.erase(at);
    }
  }
}

void SweepOutputs::Flush() {
  // The series first: a table row never reaches the disk before its run's
  // series, and --resume runs again what a table holds without it.
  for (auto* output : {&series_, &table_}) {
    std::string& buffer = output == &series_ ? seriesBuffer_ : tableBuffer_;
    if (*output && !buffer.empty()) {
      try {
        (*output)->Write(buffer);
      } catch (const OutputError& error) {
        Drop(*output, error);
      }
    }
    buffer.clear();
  }
}

void SweepOutputs::Tick(std::chrono::steady_clock::time_point now) {
  // Before any run has finished there is nothing to keep, and files from
  // before stay as they were.
  if (finished_ == 0 || now - lastCheckpoint_ < settings_.checkpoint) return;
  lastCheckpoint_ = now;
  Flush();
  for (auto* output : {&series_, &table_}) {
    if (!*output) continue;
    try {
      (*output)->Publish();
    } catch (const OutputError& error) {
      Drop(*output, error);
    }
  }
}

void SweepOutputs::Finish(bool interrupted) {
  // A sweep stopped before any run finished has nothing to say: files from
  // before stay as they were.
  if (interrupted && finished_ == 0) {
    series_.reset();
    table_.reset();
    return;
  }
  // Runs that finished after one that never will: in plan order still,
  // past the unfinished ones as past failed ones.
  for (State& state : states_)
    if (state == State::Waiting) state = State::Failed;
  Release();

  std::optional<SummaryFile> summaryFile;
  if (!settings_.summaryPath.empty())
    summaryFile.emplace(SummaryFile::FormatFor(settings_.summaryPath), settings_.summaryProvenance);
  std::size_t cappedInMeans = 0;
  for (std::size_t c = 0; c < combinations_.size(); ++c) {
    if (sums_[c].Runs() == 0) continue;
    const bool lines = combinations_[c].replicates >= 2;
    if (!lines && !summaryFile) continue;
    const CombinationSummary summary = sums_[c].Summary();
    if (!settings_.excludeCapped) cappedInMeans += summary.capped;
    if (lines)
      for (const std::string& line : CombinationLines(combinations_[c].label, summary))
        Print(line);
    if (summaryFile) summaryFile->Add(firsts_[c], summary);
  }
  // A capped run's figures are those of an unfinished aggregate: a mean with
  // one in it is no mean of finished runs, which is what is usually wanted.
  if (cappedInMeans > 0 && settings_.warn) settings_.warn(CappedRunsWarning(cappedInMeans));
  if (summaryFile) {
    try {
      WriteWholeFile(settings_.summaryPath, summaryFile->Text());
    } catch (const OutputError& error) {
      Report(error);
    }
  }
  Flush();
  for (auto* output : {&series_, &table_}) {
    if (!*output) continue;
    try {
      (*output)->Commit();
    } catch (const OutputError& error) {
      Report(error);
    }
    output->reset();
  }
}

std::string CappedRunsWarning(std::size_t capped) {
  return std::to_string(capped) + (capped == 1 ? " capped run is" : " capped runs are") +
         " counted in the means as " + (capped == 1 ? "it" : "they") +
         " ended; --exclude-capped leaves them out";
}
