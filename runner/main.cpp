// vicsek-szalay-run: the model without a window, for experiments.
#include "model/FastWorld.h"
#include "model/FieldPaint.h"
#include "model/World.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"
#include "platform/Random.h"
#include "runner/Experiment.h"
#include "runner/Options.h"
#include "runner/Plan.h"
#include "runner/PngFile.h"
#include "runner/Summary.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef VSM_VERSION
#define VSM_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One run's outcome as the workers hand it to the main thread.
struct Slot {
  std::optional<RunResult> result;
  File csvRows;
  std::string error;
  bool done = false;
};

class ProgressBar {
public:
  ProgressBar(const std::unique_ptr<RunProgress[]>& runs, std::int32_t count)
      : runs_(runs), count_(count), start_(std::chrono::steady_clock::now()),
        shown_(isatty(STDERR_FILENO) == 1) {}

  void Show() {
    if (!shown_) return;
    double attached = 0.0;
    std::int64_t steps = 0;
    std::int64_t free = 0;
    std::int32_t done = 0;
    for (std::int32_t i = 0; i < count_; ++i) {
      const RunProgress& run = runs_[static_cast<std::size_t>(i)];
      const std::int32_t agents = run.agents.load(std::memory_order_relaxed);
      const std::int32_t stillFree = run.freeAgents.load(std::memory_order_relaxed);
      const bool finished = run.done.load(std::memory_order_acquire);
      steps += run.steps.load(std::memory_order_relaxed);
      free += finished ? 0 : stillFree;
      done += finished ? 1 : 0;
      attached += finished ? 1.0 : agents > 0 ? 1.0 - static_cast<double>(stillFree) / agents : 0.0;
    }
    const double fraction = attached / count_;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    constexpr int kWidth = 30;
    const int filled = std::clamp(static_cast<int>(fraction * kWidth), 0, kWidth);
    std::fprintf(stderr, "\r[%s%s] %3d%%  runs %d/%d  steps %lld  free %lld  %.0f steps/s\033[K",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '-').c_str(),
                 static_cast<int>(fraction * 100), done, count_, static_cast<long long>(steps),
                 static_cast<long long>(free), seconds > 0 ? static_cast<double>(steps) / seconds : 0.0);
    std::fflush(stderr);
  }
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

private:
  const std::unique_ptr<RunProgress[]>& runs_;
  std::int32_t count_;
  std::chrono::steady_clock::time_point start_;
  bool shown_;
};

// What one run holds at its peak, from above: the literal world that places
// the population beside the fast world taking it over, then the analysis and
// the canvas of the picture.
double PeakBytesOfRun(const Options& options) {
  double cells = 0.0;
  double canvas = 0.0;
  for (const FieldSize& field : options.fields) {
    cells = std::max(cells, static_cast<double>(field.columns) * field.rows);
    canvas = std::max(canvas, options.pngPath.empty() ? 0.0 : 4.0 * field.canvasWidth * field.canvasHeight);
  }
  double agents = 0.0;
  for (const PopulationItem& item : options.agents)
    agents = std::max(agents, static_cast<double>(item.count));
  return cells * 82.0 + agents * 104.0 + canvas + (1 << 20);
}

// Runs side by side must fit in memory together; three quarters of it are
// theirs.
std::int32_t JobsThatFit(const Options& options, std::int32_t jobs) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return jobs;
  const double budget = 0.75 * static_cast<double>(pages) * static_cast<double>(pageSize);
  const double fit = std::floor(budget / PeakBytesOfRun(options));
  return fit < 1.0 ? 1 : static_cast<std::int32_t>(std::min<double>(jobs, fit));
}

bool CopyInto(std::FILE* from, std::FILE* to) {
  std::rewind(from);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), from);
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, n, to) != n) return false;
  }
  return !std::ferror(from);
}

int Run(const Options& options) {
  const std::uint64_t firstSeed = options.seed ? *options.seed : TRandom().SeedFromClock();
  ExperimentPlan plan;
  try {
    plan = MakePlan(options, firstSeed);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 2;
  }
  const std::string& provenance = plan.provenance;
  const std::string software = std::string(kProgram) + " " + VSM_VERSION;

  // Every output is opened before the first step, so that a bad path costs
  // no run.
  File csv;
  if (!options.csvPath.empty()) {
    csv.reset(std::fopen(options.csvPath.c_str(), "wb"));
    if (!csv) {
      std::fprintf(stderr, "%s: cannot write '%s': %s\n", kProgram, options.csvPath.c_str(),
                   std::strerror(errno));
      return 2;
    }
    std::fprintf(csv.get(),
                 "# %s\n# options: %s\n# grid: %dx%d cells; free_agents: agents that walked in the step; "
                 "aggregated_cells: after the step\nrun,seed,step,free_agents,aggregated_cells\n",
                 software.c_str(), provenance.c_str(), plan.runs.front().columns, plan.runs.front().rows);
  }
  if (!options.pngPath.empty()) {
    for (const RunPlan& run : plan.runs) {
      const std::string path = PathForRun(options.pngPath, plan, run);
      if (!File(std::fopen(path.c_str(), "wb"))) {
        std::fprintf(stderr, "%s: cannot write '%s': %s\n", kProgram, path.c_str(), std::strerror(errno));
        return 2;
      }
    }
  }

  const auto runs = static_cast<std::int32_t>(plan.runs.size());
  const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const std::int32_t jobs = JobsThatFit(options, std::min(runs, options.jobs > 0 ? options.jobs : cores));
  std::unique_ptr<RunProgress[]> progress(new RunProgress[static_cast<std::size_t>(runs)]);
  std::vector<Slot> slots(static_cast<std::size_t>(runs));
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::int32_t> next{0};

  const auto work = [&] {
    for (std::int32_t i = next++; i < runs; i = next++) {
      const RunPlan& run = plan.runs[static_cast<std::size_t>(i)];
      Slot outcome;
      try {
        if (csv) {
          outcome.csvRows.reset(std::tmpfile());
          if (!outcome.csvRows) throw std::runtime_error("cannot create a temporary file for the CSV rows");
        }
        const auto paint = [&](const FastWorld& world, const RunResult& result) {
          if (options.pngPath.empty()) return;
          // A picture that cannot be written loses the picture, not the run.
          try {
            TCanvas canvas(run.canvasWidth, run.canvasHeight);
            PaintAfterLastStep(world, canvas);
            WritePng(PathForRun(options.pngPath, plan, run), canvas,
                     {{"Title", "Vicsek-Szalay Model"},
                      {"Software", software},
                      {"Comment", "options: " + provenance},
                      {"Seed", std::to_string(run.seed)},
                      {"Steps", std::to_string(result.steps)}});
          } catch (const std::exception& error) {
            outcome.error = error.what();
          }
        };
        outcome.result =
            RunExperiment(run, outcome.csvRows.get(), &progress[static_cast<std::size_t>(i)], paint);
      } catch (const std::exception& error) {
        outcome.error = error.what();
      }
      progress[static_cast<std::size_t>(i)].done.store(true, std::memory_order_release);
      {
        const std::lock_guard lock(mutex);
        outcome.done = true;
        slots[static_cast<std::size_t>(i)] = std::move(outcome);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (std::int32_t j = 0; j < jobs; ++j)
    workers.emplace_back(work);

  // Summaries and CSV rows go out in the order of the seeds, whatever order
  // the runs finish in.
  ProgressBar bar(progress, runs);
  bool failed = false;
  std::vector<RunResult> results;
  for (std::int32_t i = 0; i < runs; ++i) {
    Slot slot;
    {
      std::unique_lock lock(mutex);
      while (!slots[static_cast<std::size_t>(i)].done) {
        if (changed.wait_for(lock, std::chrono::milliseconds(200)) == std::cv_status::timeout) {
          lock.unlock();
          bar.Show();
          lock.lock();
        }
      }
      slot = std::move(slots[static_cast<std::size_t>(i)]);
    }
    bar.Clear();
    if (!slot.result) {
      std::fprintf(stderr, "%s: run with seed %llu: %s\n", kProgram,
                   static_cast<unsigned long long>(plan.runs[static_cast<std::size_t>(i)].seed),
                   slot.error.c_str());
      failed = true;
      continue;
    }
    if (!slot.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, slot.error.c_str());
      failed = true;
    }
    std::printf("%s\n", SummaryLine(*slot.result).c_str());
    std::fflush(stdout);
    if (csv && slot.csvRows && !CopyInto(slot.csvRows.get(), csv.get())) {
      std::fprintf(stderr, "%s: cannot write '%s'\n", kProgram, options.csvPath.c_str());
      failed = true;
    }
    results.push_back(*slot.result);
    bar.Show();
  }
  for (std::thread& worker : workers)
    worker.join();
  bar.Clear();
  if (runs > 1 && !results.empty())
    for (const std::string& line : MeanAndDeviationLines(results))
      std::printf("%s\n", line.c_str());
  if (csv && (std::fflush(csv.get()) != 0 || std::ferror(csv.get()))) {
    std::fprintf(stderr, "%s: cannot write '%s'\n", kProgram, options.csvPath.c_str());
    failed = true;
  }
  if (std::fflush(stdout) != 0) failed = true;
  return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Exception& error) {
    // As the window's error box shows it: the message and a full stop.
    std::fprintf(stderr, "%s.\n", error.Message().c_str());
    return 2;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, error.what(), kProgram);
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgram, VSM_VERSION);
    return 0;
  }
  return Run(options);
}
