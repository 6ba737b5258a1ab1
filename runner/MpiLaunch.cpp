#include "runner/MpiLaunch.h"

#include "sweep/Interruption.h"
#include "sweep/MpiScheduler.h"
#include "sweep/MpiSession.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";

// The first rank's standard output, through a thread of its own to the
// launcher. Open MPI's mpirun stops reading what the ranks print once it is
// ending the job (a rank died, or mpirun itself got SIGTERM); a summary line
// written straight to it would then wait until SIGKILL, and the table would
// never be written. Through the pump, the program's writes always go on and
// the lines wait in memory instead, for as long as the launcher reads them.
class OutputPump {
public:
  OutputPump() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    target_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (target_ < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
      close(ends[0]);
      close(ends[1]);
      if (target_ >= 0) close(target_);
      target_ = -1;
      return;
    }
    close(ends[1]);
    source_ = ends[0];
    flags_ = fcntl(target_, F_GETFL);
    fcntl(target_, F_SETFL, flags_ | O_NONBLOCK);
    thread_ = std::thread([this] { Pump(); });
  }
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // Gives the launcher what is left, waiting for it at most patience, and
  // puts the standard output back.
  void Finish(std::chrono::seconds patience) {
    if (!thread_.joinable()) return;
    std::fflush(stdout);
    deadline_ = (Clock::now() + patience).time_since_epoch().count();
    // The pipe's only writing end closes, which the pump reads as its end.
    dup2(target_, STDOUT_FILENO);
    thread_.join();
    fcntl(target_, F_SETFL, flags_);
    close(target_);
  }

private:
  using Clock = std::chrono::steady_clock;

  void Pump() {
    std::string pending;
    char buffer[1 << 16];
    bool open = true;
    while (open || !pending.empty()) {
      if (!open && Clock::now().time_since_epoch().count() > deadline_) break;
      pollfd watched[2];
      nfds_t count = 0;
      if (open) watched[count++] = {source_, POLLIN, 0};
      if (!pending.empty()) watched[count++] = {target_, POLLOUT, 0};
      if (poll(watched, count, open ? -1 : 100) < 0 && errno != EINTR) break;
      if (open && watched[0].revents != 0) {
        const ssize_t n = read(source_, buffer, sizeof buffer);
        if (n > 0)
          pending.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          open = false;
      }
      if (!pending.empty()) {
        const ssize_t n = write(target_, pending.data(), pending.size());
        if (n > 0)
          pending.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
          pending.clear(); // the launcher is gone, and what it would show with it
      }
    }
    close(source_);
  }

  int source_ = -1;
  int target_ = -1;
  int flags_ = 0;
  std::atomic<Clock::rep> deadline_{0};
  std::thread thread_;
};

struct Launched {
  MpiSession session;
  // This rank's own standard error, for what only it can tell.
  std::FILE* messages = stderr;
  bool lostRanks = false;
  std::optional<OutputPump> output;

  Launched(int& argc, char**& argv) : session(argc, argv) {}
};
Launched* launched = nullptr;

// Variables the launchers set for the processes they start: Open MPI's
// mpirun, PMIx launchers (srun --mpi=pmix among them), PMI-2 launchers.
bool StartedByLauncher() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"})
    if (std::getenv(name)) return true;
  return false;
}

void Quieten(Launched& rank) {
  const int saved = dup(STDERR_FILENO);
  if (saved >= 0) {
    fcntl(saved, F_SETFD, FD_CLOEXEC);
    if (std::FILE* file = fdopen(saved, "w")) rank.messages = file;
  }
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

// The MPI scheduler, and afterwards what the job lost: named on the first
// rank by run number (the plan's index plus one, as in the table).
class LaunchedScheduler final : public Scheduler {
public:
  explicit LaunchedScheduler(int jobs)
      // A rank the first rank stops ends its runs in progress as a signal
      // would, without a signal to report.
      : scheduler_(launched->session, jobs, RequestStop) {}

  void Execute(const std::vector<std::size_t>& order, const RunFunction& run, const DeliverFunction& deliver,
               const TickFunction& tick, const StopFunction& stop) override {
    scheduler_.Execute(order, run, deliver, tick, stop);
    if (!scheduler_.Failure().empty())
      std::fprintf(launched->messages, "%s: rank %d: MPI: %s\n", kProgram, launched->session.Rank(),
                   scheduler_.Failure().c_str());
    const auto& lost = scheduler_.Lost();
    if (lost.empty()) return;
    launched->lostRanks = true;
    std::string runs;
    for (const MpiScheduler::LostRun& lostRun : lost)
      runs += (runs.empty() ? "" : ", ") + std::to_string(lostRun.index + 1) + " (rank " +
              std::to_string(lostRun.rank) + ")";
    std::fprintf(launched->messages, "%s: %zu run%s lost with ranks that ended: %s; --resume runs %s again\n",
                 kProgram, lost.size(), lost.size() == 1 ? "" : "s", runs.c_str(),
                 lost.size() == 1 ? "it" : "them");
    std::fflush(launched->messages);
  }
  bool WritesOutputs() const override { return scheduler_.WritesOutputs(); }

private:
  MpiScheduler scheduler_;
};

} // namespace

MpiLaunch::MpiLaunch(int& argc, char**& argv) {
  if (!StartedByLauncher()) return;
  try {
    launched = new Launched(argc, argv);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    std::exit(1);
  }
  if (launched->session.Rank() != 0)
    Quieten(*launched);
  else
    launched->output.emplace();
}

MpiLaunch::~MpiLaunch() {
  if (!launched) return;
  // Where the launcher has stopped reading, SIGKILL ends the wait.
  if (launched->output) launched->output->Finish(std::chrono::seconds(10));
  // MPI_Finalize waits for every rank, and a lost one never comes: the
  // session stays open and the process ends with the program's status.
  if (launched->lostRanks) return;
  delete launched;
  launched = nullptr;
}

std::unique_ptr<Scheduler> MakeMpiScheduler(int jobs) {
  if (!launched) return nullptr;
  return std::make_unique<LaunchedScheduler>(jobs);
}

bool WritesOutputsHere() { return !launched || launched->session.Rank() == 0; }

std::uint64_t SameOnEveryRank(std::uint64_t value) {
  return launched ? launched->session.Share(value) : value;
}
