#include "sweep/SweepOutputs.h"

#include "sweep/Interruption.h"
#include "sweep/RunOutcome.h"
#include "sweep/Summary.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";
// Series and table bytes gathered before each write to their files.
constexpr std::size_t kChunk = std::size_t{1} << 20;

} // namespace

void SweepOutputs::RowFile::Note(std::size_t index, std::uint64_t offset, std::uint64_t length) {
  if (!segments.empty() && segments.back().index > index) inPlanOrder = false;
  segments.push_back({index, offset, length});
}

void SweepOutputs::RowFile::Add(std::size_t index, std::string_view rows) {
  Note(index, size, rows.size());
  buffer += rows;
  size += rows.size();
}

namespace {

// An earlier file whose kept rows are copied into a new one.
class EarlierBytes {
public:
  explicit EarlierBytes(const std::string& path) : path_(path), descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (descriptor_ < 0) throw OutputError("cannot read '" + path + "': " + std::strerror(errno), errno);
  }
  ~EarlierBytes() { close(descriptor_); }
  EarlierBytes(const EarlierBytes&) = delete;
  EarlierBytes& operator=(const EarlierBytes&) = delete;

  std::string Read(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n = pread(descriptor_, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw OutputError("cannot read '" + path_ + "': " + std::strerror(n < 0 ? errno : EIO), errno);
      got += static_cast<std::size_t>(n);
    }
    return bytes;
  }

private:
  std::string path_;
  int descriptor_;
};

// length bytes from offset on, a piece at a time, whatever their size.
template <typename Read> void Copy(const Read& read, std::uint64_t offset, std::uint64_t length, OutputFile& to) {
  for (std::uint64_t done = 0; done < length; done += kChunk)
    to.Write(read(offset + done, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done))));
}

} // namespace

void SweepOutputs::Open(RowFile& output, const std::string& path, std::string header, const EarlierFile& earlier) {
  output.inPlace = WrittenInPlace(path);
  output.header = std::move(header);
  if (earlier.inPlace && !output.inPlace) {
    // A resumed sweep goes on in the file it resumes: no second copy of it.
    output.file = std::make_unique<OutputFile>(path, earlier.keep);
    output.size = earlier.keep;
    for (const KeptRows& rows : earlier.rows)
      output.Note(rows.index, rows.offset, rows.length);
    // More replicates than the earlier sweep's: the header says so at the
    // end.
    const std::uint64_t first = earlier.rows.empty() ? earlier.keep : earlier.rows.front().offset;
    if (first != output.header.size() || output.file->ReadBack(0, output.header.size()) != output.header)
      output.inPlanOrder = false;
    return;
  }
  output.file = std::make_unique<OutputFile>(path);
  output.buffer = output.header;
  output.size = output.header.size();
  if (earlier.rows.empty()) return;
  // Rows dropped among the ones kept: these are copied into the new file,
  // a piece at a time.
  output.file->Write(output.buffer);
  output.buffer.clear();
  const EarlierBytes bytes(earlier.path);
  for (const KeptRows& rows : earlier.rows) {
    Copy([&](std::uint64_t offset, std::size_t length) { return bytes.Read(offset, length); }, rows.offset,
         rows.length, *output.file);
    output.Note(rows.index, output.size, rows.length);
    output.size += rows.length;
  }
}

SweepOutputs::SweepOutputs(Settings settings, Combinations combinations, std::size_t runs,
                           const std::vector<std::size_t>& willRun, std::FILE* out, std::FILE* err)
    : settings_(std::move(settings)), combinations_(std::move(combinations)), out_(out), err_(err),
      states_(runs, State::Skipped), sums_(combinations_.count), toRun_(willRun.size()),
      lastCheckpoint_(std::chrono::steady_clock::now()) {
  for (const std::size_t index : willRun)
    states_[index] = State::Waiting;
  // Runs that finish long before their turn can outgrow memory: they wait
  // beside a file output, never beside a device, and without one in the
  // temporary directory.
  std::string beside;
  for (const std::string* path : {&settings_.seriesPath, &settings_.tablePath}) {
    if (!path->empty() && !WrittenInPlace(*path)) beside = *path;
  }
  waiting_ = std::make_unique<Spool>(beside, "results", settings_.resultMemory);
  if (!settings_.summaryPath.empty())
    summaryFile_.emplace(SummaryFile::FormatFor(settings_.summaryPath), settings_.summaryProvenance);
  if (!settings_.tablePath.empty())
    Open(table_, settings_.tablePath, settings_.tableProvenance + TableHeader(settings_.tableKind),
         settings_.earlierTable);
  if (!settings_.seriesPath.empty()) {
    Open(series_, settings_.seriesPath, SeriesHeader(settings_.seriesProvenance), settings_.earlierSeries);
    if (series_.inPlace) spool_ = std::make_unique<Spool>(settings_.seriesPath, "spool", settings_.seriesMemory);
  }
  if (!settings_.clustersPath.empty())
    Open(clusters_, settings_.clustersPath, ClustersHeader(settings_.seriesProvenance), settings_.earlierClusters);
  settings_.earlierTable = {};
  settings_.earlierSeries = {};
  settings_.earlierClusters = {};
  // What the files hold before this sweep's first run is the earlier runs'.
  const auto byIndex = [](std::vector<RowFile::Segment> segments) {
    std::sort(segments.begin(), segments.end(),
              [](const RowFile::Segment& a, const RowFile::Segment& b) { return a.index < b.index; });
    return segments;
  };
  earlierRows_ = byIndex(table_.segments);
  earlierClusters_ = byIndex(clusters_.segments);
  if (!earlierRows_.empty())
    earlierReader_ = std::make_unique<TableRowReader>(settings_.tableKind, settings_.tablePath);
}

SweepOutputs::~SweepOutputs() = default;

void SweepOutputs::Report(const OutputError& error) {
  // A file sent down a pipe whose reader went away is given up, and the
  // other outputs go on.
  Report(std::string(error.what()) + (error.Error() == EPIPE ? " (its reader went away)" : ""));
}

void SweepOutputs::Drop(RowFile& output, const OutputError& error) {
  Report(error);
  output.file.reset();
  output.buffer.clear();
  if (&output == &series_) spool_.reset();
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
    if (series_.file) {
      if (!series_.inPlace) {
        series_.Add(index, SeriesRows(outcome.result));
      } else {
        try {
          spool_->Hold(index, SeriesRows(outcome.result));
        } catch (const OutputError& error) {
          Drop(series_, error);
        }
      }
    }
    if (clusters_.file) clusters_.Add(index, ClustersRow(outcome.result));
    if (table_.file && !table_.inPlace) table_.Add(index, TableRow(settings_.tableKind, outcome.result));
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
  Keep();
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
  if (table_.file && table_.inPlace) table_.Add(index, TableRow(settings_.tableKind, result));
  if (series_.file && series_.inPlace) {
    try {
      series_.Add(index, spool_->Take(index));
    } catch (const OutputError& error) {
      Drop(series_, error);
    }
  }
}

void SweepOutputs::CountEarlier(std::size_t index) {
  // Plan indices come in order: each list is gone through once.
  const auto find = [index](const std::vector<RowFile::Segment>& segments, std::size_t& at) {
    while (at < segments.size() && segments[at].index < index)
      ++at;
    return at < segments.size() && segments[at].index == index ? &segments[at] : nullptr;
  };
  const RowFile::Segment* row = find(earlierRows_, earlierRowAt_);
  if (!row || !table_.file) return;
  const auto line = [](const RowFile& output, const RowFile::Segment& segment) {
    std::string text = output.file->ReadBack(segment.offset, static_cast<std::size_t>(segment.length));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  try {
    RunResult result = earlierReader_->Read(line(table_, *row));
    if (const RowFile::Segment* clusters = find(earlierClusters_, earlierClustersAt_); clusters && clusters_.file)
      if (std::optional<ClustersRead> read = ReadClustersRow(line(clusters_, *clusters))) {
        result.analysis.clusters = std::move(read->clusters);
        result.clustersKnown = true;
      }
    Count(result);
  } catch (const OutputError& error) {
    Report(error);
  } catch (const TableReadError& error) {
    Report(error.what());
  }
}

void SweepOutputs::Count(const RunResult& result) {
  const auto c = static_cast<std::size_t>(result.combination - 1);
  if (!sums_[c]) {
    // The summary file's parameters of the combination, without the run's
    // clusters.
    sums_[c] = std::make_unique<Sums>(Sums{CombinationSums(settings_.excludeCapped), result});
    sums_[c]->first.analysis = {};
  }
  sums_[c]->sums.Add(result);
}

void SweepOutputs::Settle(bool all) {
  const auto complete = [&](std::size_t c) {
    const std::size_t lastRun =
        static_cast<std::size_t>(combinations_.replicates - 1) * combinations_.count + c;
    return all || (combinations_.replicateMajor && lastRun < next_);
  };
  for (; settled_ < combinations_.count && complete(settled_); ++settled_) {
    // Its sums are done with: a plan of a million combinations keeps none.
    const std::unique_ptr<Sums> done = std::move(sums_[settled_]);
    if (done && (combinations_.replicates >= 2 || summaryFile_)) {
      const bool lines = combinations_.replicates >= 2;
      CombinationSummary summary = done->sums.Summary();
      if (!settings_.excludeCapped) cappedInMeans_ += summary.capped;
      if (lines)
        for (std::string& line : CombinationLines(combinations_.label(settled_), summary))
          meanLines_.push_back(std::move(line));
      if (combinations_.groupSize == 0) {
        if (summaryFile_) summaryFile_->Add(done->first, summary);
      } else {
        sizeGroup_.extrapolation.Add(combinations_.side(settled_), summary);
        if (summaryFile_) sizeGroup_.rows.emplace_back(std::move(done->first), std::move(summary));
      }
    }
    if (combinations_.groupSize != 0 && (settled_ + 1) % combinations_.groupSize == 0)
      EndSizeGroup(settled_ / combinations_.groupSize);
  }
}

void SweepOutputs::EndSizeGroup(std::size_t group) {
  const std::vector<Measure> limits = sizeGroup_.extrapolation.Measures();
  // A group none of whose runs ended has nothing to extrapolate.
  if (combinations_.replicates >= 2 && !limits.empty())
    meanLines_.push_back(SizeLimitLine(combinations_.groupLabel(group), limits));
  for (const auto& [first, summary] : sizeGroup_.rows)
    summaryFile_->Add(first, summary, limits);
  sizeGroup_ = {};
}

void SweepOutputs::Release() {
  for (; next_ < states_.size(); ++next_) {
    const State state = states_[next_];
    if (state == State::Waiting) return;
    if (state == State::Arrived) WriteRun(next_);
    if (state == State::Skipped) CountEarlier(next_);
    Settle(false);
  }
}

void SweepOutputs::Flush() {
  // The series and the clusters first: a table row never reaches the disk
  // before its run's series and clusters, and --resume runs again what a
  // table holds without its series.
  for (RowFile* output : {&series_, &clusters_, &table_}) {
    if (output->file && !output->buffer.empty()) {
      try {
        output->file->Write(output->buffer);
      } catch (const OutputError& error) {
        Drop(*output, error);
      }
    }
    output->buffer.clear();
  }
}

void SweepOutputs::Keep() {
  // Before any run has finished there is nothing to keep, and files from
  // before stay as they were.
  if (finished_ == 0) return;
  Flush();
  if (published_) return;
  published_ = true;
  lastCheckpoint_ = std::chrono::steady_clock::now();
  for (RowFile* output : {&series_, &clusters_, &table_}) {
    if (!output->file) continue;
    try {
      output->file->Publish();
    } catch (const OutputError& error) {
      Drop(*output, error);
    }
  }
}

void SweepOutputs::Tick(std::chrono::steady_clock::time_point now) {
  if (!published_ || now - lastCheckpoint_ < settings_.checkpoint) return;
  lastCheckpoint_ = now;
  Flush();
  for (RowFile* output : {&series_, &clusters_, &table_}) {
    if (!output->file) continue;
    try {
      output->file->Publish();
    } catch (const OutputError& error) {
      Drop(*output, error);
    }
  }
}

void SweepOutputs::Complete(RowFile& output) {
  if (!output.file) return;
  if (!output.inPlanOrder) {
    // A copy in plan order replaces the file; where the disk has no room
    // for it, the rows stay whole in the order their runs ended.
    try {
      std::vector<std::size_t> order(output.segments.size());
      for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return output.segments[a].index < output.segments[b].index;
      });
      OutputFile sorted(output.file->Path());
      // Rows a piece at a time, many runs' to a write.
      std::string piece = output.header;
      for (const std::size_t i : order) {
        const RowFile::Segment& segment = output.segments[i];
        for (std::uint64_t done = 0; done < segment.length; done += kChunk) {
          piece += output.file->ReadBack(segment.offset + done, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                                    kChunk, segment.length - done)));
          if (piece.size() >= kChunk) {
            sorted.Write(piece);
            piece.clear();
          }
        }
      }
      sorted.Write(piece);
      sorted.Commit();
      output.file.reset();
      return;
    } catch (const OutputError& error) {
      std::fprintf(err_, "%s: %s; its rows stay in the order the runs ended\n", kProgram, error.what());
    }
  }
  try {
    output.file->Commit();
  } catch (const OutputError& error) {
    Report(error);
  }
  output.file.reset();
}

void SweepOutputs::Finish(bool interrupted) {
  // A sweep stopped before any run finished has nothing to say: files from
  // before stay as they were.
  if (interrupted && finished_ == 0) {
    series_.file.reset();
    clusters_.file.reset();
    table_.file.reset();
    return;
  }
  // Runs that finished after one that never will: in plan order still,
  // past the unfinished ones as past failed ones.
  for (State& state : states_)
    if (state == State::Waiting) state = State::Failed;
  Release();
  Settle(true);
  for (const std::string& line : meanLines_)
    Print(line);
  // A capped run's figures are those of an unfinished aggregate: a mean with
  // one in it is no mean of finished runs, which is what is usually wanted.
  if (cappedInMeans_ > 0 && settings_.warn) settings_.warn(CappedRunsWarning(cappedInMeans_));
  if (summaryFile_) {
    try {
      WriteWholeFile(settings_.summaryPath, summaryFile_->Text());
    } catch (const OutputError& error) {
      Report(error);
    }
  }
  Flush();
  Complete(series_);
  Complete(table_);
  // Once every run of the plan is in the table, no resume needs the
  // clusters: they go as a temporary does.
  const bool whole = !failed_ && std::none_of(states_.begin(), states_.end(),
                                              [](State state) { return state == State::Failed; });
  if (whole && clusters_.file) {
    const std::string path = clusters_.file->Path();
    clusters_.file.reset();
    unlink(path.c_str());
    return;
  }
  Complete(clusters_);
}

std::string CappedRunsWarning(std::size_t capped) {
  return std::to_string(capped) + (capped == 1 ? " capped run is" : " capped runs are") +
         " counted in the means as " + (capped == 1 ? "it" : "they") +
         " ended; --exclude-capped leaves them out";
}
