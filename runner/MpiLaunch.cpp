#include "runner/MpiLaunch.h"

#include "runner/Interruption.h"
#include "runner/MpiScheduler.h"
#include "runner/MpiSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kProgram = "vicsek-szalay-run";

struct Launched {
  MpiSession session;
  // This rank's own standard error, for what only it can tell.
  std::FILE* messages = stderr;
  bool lostRanks = false;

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
      // A rank the first rank stops ends its runs in progress as a closed
      // output would: the same flag, without a signal to report.
      : scheduler_(launched->session, jobs, StopForClosedOutput) {}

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
    for (const MpiScheduler::LostRun& run : lost)
      runs += (runs.empty() ? "" : ", ") + std::to_string(run.index + 1) + " (rank " +
              std::to_string(run.rank) + ")";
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
  if (launched->session.Rank() != 0) Quieten(*launched);
}

MpiLaunch::~MpiLaunch() {
  // MPI_Finalize waits for every rank, and a lost one never comes: the
  // session stays open and the process ends with the program's status.
  if (!launched || launched->lostRanks) return;
  delete launched;
  launched = nullptr;
}

std::unique_ptr<Scheduler> MakeMpiScheduler(int jobs) {
  if (!launched) return nullptr;
  return std::make_unique<LaunchedScheduler>(jobs);
}

std::uint64_t SameOnEveryRank(std::uint64_t value) {
  return launched ? launched->session.Share(value) : value;
}
