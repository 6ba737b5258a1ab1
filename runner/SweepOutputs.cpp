#include "runner/SweepOutputs.h"

#include "runner/Interruption.h"
#include "runner/RunOutcome.h"
#include "runner/Summary.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";
// Series bytes gathered before each write to the file.
constexpr std::size_t kSeriesChunk = std::size_t{1} << 20;

} // namespace

SweepOutputs::SweepOutputs(Settings settings, std::vector<Combination> combinations, std::size_t runs,
                           const std::vector<std::size_t>& willRun, std::FILE* out, std::FILE* err)
    : settings_(std::move(settings)), combinations_(std::move(combinations)), out_(out), err_(err),
      states_(runs, State::Skipped), results_(runs), toRun_(willRun.size()),
      lastCheckpoint_(std::chrono::steady_clock::now()) {
  for (const std::size_t index : willRun)
    states_[index] = State::Waiting;
  for (auto& [index, result] : settings_.earlierResults)
    if (index < results_.size() && states_[index] == State::Skipped) results_[index] = std::move(result);
  settings_.earlierResults.clear();
  if (!settings_.tablePath.empty()) {
    // A table sent to a device, a pipe or standard output is written once,
    // at the end.
    checkpoints_ = !WrittenInPlace(settings_.tablePath);
    table_.emplace(settings_.tableKind, settings_.tableProvenance, std::move(settings_.existingRows));
    // A resumed table is whole at once again, before the first run ends.
    tableChanged_ = true;
  }
  if (!settings_.seriesPath.empty()) {
    series_ = std::make_unique<OutputFile>(settings_.seriesPath);
    spool_ = std::make_unique<SeriesSpool>(settings_.seriesPath, settings_.seriesMemory);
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
        Report(error);
        spool_.reset();
        series_.reset();
      }
    }
    outcome.result.series.clear();
    outcome.result.series.shrink_to_fit();
    if (table_) {
      table_->Add(outcome.result);
      tableChanged_ = true;
    }
    results_[index] = std::move(outcome.result);
    break;
  }
  Release();
}

void SweepOutputs::WriteRun(std::size_t index) {
  Print(SummaryLine(*results_[index]));
  if (series_ && spool_) {
    try {
      seriesBuffer_ += spool_->Take(index);
      if (seriesBuffer_.size() >= kSeriesChunk) {
        series_->Write(seriesBuffer_);
        seriesBuffer_.clear();
      }
    } catch (const OutputError& error) {
      Report(error);
      spool_.reset();
      series_.reset();
    }
  }
  states_[index] = State::Written;
}

void SweepOutputs::Release() {
  while (next_ < states_.size()) {
    const State state = states_[next_];
    if (state == State::Waiting) return;
    if (state == State::Arrived) WriteRun(next_);
    ++next_;
  }
}

void SweepOutputs::WriteTable(bool last) {
  if (!table_ || !tableChanged_) return;
  try {
    WriteWholeFile(settings_.tablePath, table_->Text());
    tableChanged_ = false;
  } catch (const OutputError& error) {
    // A checkpoint that fails is tried again at the next one and at the
    // end; only the last failure is the table's.
    if (last) Report(error);
  }
}

void SweepOutputs::Tick(std::chrono::steady_clock::time_point now) {
  if (!checkpoints_ || now - lastCheckpoint_ < settings_.checkpoint) return;
  lastCheckpoint_ = now;
  WriteTable(false);
}

void SweepOutputs::Finish(bool interrupted) {
  // A sweep stopped before any run finished has nothing to say: files from
  // before stay as they were.
  if (interrupted && finished_ == 0) {
    series_.reset();
    return;
  }
  // Runs that finished after one that never will: in plan order still.
  for (; next_ < states_.size(); ++next_)
    if (states_[next_] == State::Arrived) WriteRun(next_);

  std::vector<std::vector<const RunResult*>> runs(combinations_.size());
  for (const auto& result : results_)
    if (result && result->combination >= 1 && result->combination <= static_cast<std::int64_t>(runs.size()))
      runs[static_cast<std::size_t>(result->combination - 1)].push_back(&*result);
  std::optional<SummaryFile> summaryFile;
  if (!settings_.summaryPath.empty())
    summaryFile.emplace(SummaryFile::FormatFor(settings_.summaryPath), settings_.summaryProvenance);
  std::size_t cappedInMeans = 0;
  for (std::size_t c = 0; c < combinations_.size(); ++c) {
    if (runs[c].empty()) continue;
    const bool lines = combinations_[c].replicates >= 2;
    if (!lines && !summaryFile) continue;
    const CombinationSummary summary = Summarise(runs[c], settings_.excludeCapped);
    if (!settings_.excludeCapped) cappedInMeans += summary.capped;
    if (lines)
      for (const std::string& line : CombinationLines(combinations_[c].label, summary))
        Print(line);
    if (summaryFile) summaryFile->Add(*runs[c].front(), summary);
  }
  // A capped run's figures are those of an unfinished aggregate: a mean with
  // one in it is no mean of finished runs, which is what is usually wanted.
  if (cappedInMeans > 0)
    std::fprintf(err_,
                 "%s: warning: %zu capped run%s counted in the means as %s ended; --exclude-capped leaves "
                 "them out\n",
                 kProgram, cappedInMeans, cappedInMeans == 1 ? " is" : "s are",
                 cappedInMeans == 1 ? "it" : "they");
  if (summaryFile) {
    try {
      WriteWholeFile(settings_.summaryPath, summaryFile->Text());
    } catch (const OutputError& error) {
      Report(error);
    }
  }
  if (table_) {
    tableChanged_ = true;
    WriteTable(true);
  }
  if (series_) {
    try {
      series_->Write(seriesBuffer_);
      series_->Commit();
    } catch (const OutputError& error) {
      Report(error);
    }
    series_.reset();
  }
}
