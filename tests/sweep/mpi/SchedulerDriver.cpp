// Drives the MPI scheduler through toy runs of very different lengths under
// mpirun and checks, on the first rank, what came back: every run delivered
// once with its own outcome, nothing delivered that was not asked for, and
// after a fault exactly the runs that never came back named as lost.
#include "sweep/MpiScheduler.h"
#include "sweep/MpiSession.h"

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> signalled{false};
std::atomic<bool> halted{false};

void OnSignal(int) { signalled = true; }

struct Settings {
  std::size_t runs = 20;
  int jobs = 1;
  std::size_t pieceBytes = std::size_t{1} << 30;
  // The first rank's stop turns true after this many deliveries.
  std::size_t stopAfter = 0;
  // This rank's own stop turns true after it started this many runs.
  int refuseRank = -1;
  int refuseAfter = 0;
  // This rank dies (SIGKILL) as it starts this many-th run.
  int killRank = -1;
  int killAt = 0;
  std::string report;
};

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--runs")
      settings.runs = std::strtoull(value, nullptr, 10);
    else if (name == "--jobs")
      settings.jobs = std::atoi(value);
    else if (name == "--piece-bytes")
      settings.pieceBytes = std::strtoull(value, nullptr, 10);
    else if (name == "--stop-after")
      settings.stopAfter = std::strtoull(value, nullptr, 10);
    else if (name == "--refuse-rank")
      settings.refuseRank = std::atoi(value);
    else if (name == "--refuse-after")
      settings.refuseAfter = std::atoi(value);
    else if (name == "--kill-rank")
      settings.killRank = std::atoi(value);
    else if (name == "--kill-at")
      settings.killAt = std::atoi(value);
    else if (name == "--report")
      settings.report = value;
    else {
      std::fprintf(stderr, "scheduler-driver: unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  return settings;
}

// A run's own outcome: its length spread from a few bytes to a few hundred
// kilobytes, its bytes all of them (NUL included) telling which run it is.
std::string Expected(std::size_t index) {
  const std::size_t length = index % 9 == 4 ? 300000 + index : 5 + (index * 7919) % 3000;
  std::string outcome(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    outcome[i] = static_cast<char>((index * 131 + i * 17) % 256);
  return outcome;
}

// Every fifth run takes a hundred times as long as the others; a halted
// run ends early.
void Work(std::size_t index) {
  const int slices = index % 5 == 0 ? 150 : 1;
  for (int i = 0; i < slices && !halted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char** argv) {
  MpiSession session(argc, argv);
  const Settings settings = Parse(argc, argv);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::atomic<int> started{0};
  const auto run = [&](std::size_t index) {
    const int number = ++started;
    if (session.Rank() == settings.killRank && number == settings.killAt) std::raise(SIGKILL);
    Work(index);
    return Expected(index) + "@" + std::to_string(session.Rank());
  };

  // The long runs first, as a plan orders them.
  std::vector<std::size_t> order;
  for (int longer = 1; longer >= 0; --longer)
    for (std::size_t i = 0; i < settings.runs; ++i)
      if ((i % 5 == 0) == (longer == 1)) order.push_back(i);
  std::map<std::size_t, int> deliveries;
  std::map<int, int> perRank;
  std::vector<std::string> faults;
  const auto deliver = [&](std::size_t index, std::string outcome) {
    ++deliveries[index];
    const std::size_t at = outcome.rfind('@');
    if (index >= settings.runs || at == std::string::npos || outcome.substr(0, at) != Expected(index))
      faults.push_back("run " + std::to_string(index) + " came back with an outcome not its own");
    else
      ++perRank[std::atoi(outcome.c_str() + at + 1)];
  };
  const auto tick = [] {};
  const auto stop = [&] {
    if (signalled) return true;
    if (session.Rank() == 0) return settings.stopAfter > 0 && deliveries.size() >= settings.stopAfter;
    return session.Rank() == settings.refuseRank && started >= settings.refuseAfter;
  };

  MpiScheduler scheduler(
      session, settings.jobs, [] { halted = true; }, settings.pieceBytes);
  scheduler.Execute(order, run, deliver, tick, stop);
  if (!scheduler.Failure().empty())
    std::fprintf(stderr, "rank %d: %s\n", session.Rank(), scheduler.Failure().c_str());
  if (!scheduler.WritesOutputs()) return scheduler.Failure().empty() ? 0 : 1;

  // The checks, on the writing rank.
  std::set<std::size_t> lost;
  for (const MpiScheduler::LostRun& lostRun : scheduler.Lost()) {
    lost.insert(lostRun.index);
    if (lostRun.rank != settings.killRank)
      faults.push_back("run " + std::to_string(lostRun.index) + " lost with rank " + std::to_string(lostRun.rank) +
                       ", which did not die");
    if (deliveries.count(lostRun.index))
      faults.push_back("run " + std::to_string(lostRun.index) + " delivered and lost");
  }
  for (const auto& [index, count] : deliveries)
    if (count != 1)
      faults.push_back("run " + std::to_string(index) + " delivered " + std::to_string(count) + " times");
  const bool complete = settings.stopAfter == 0 && settings.killRank < 0;
  if (complete && deliveries.size() != settings.runs)
    faults.push_back(std::to_string(deliveries.size()) + " of " + std::to_string(settings.runs) +
                     " runs delivered");
  if (complete && settings.runs >= 8 * static_cast<std::size_t>(session.Size() * settings.jobs))
    for (int r = 0; r < session.Size(); ++r)
      if (r != settings.refuseRank && perRank[r] == 0)
        faults.push_back("rank " + std::to_string(r) + " ran nothing");
  if (settings.killRank >= 0 && lost.empty()) faults.push_back("a rank died and no run was lost");
  if (settings.stopAfter > 0 && deliveries.size() == settings.runs)
    faults.push_back("the stop stopped nothing");

  std::string text = "delivered " + std::to_string(deliveries.size()) + "; lost";
  for (std::size_t index : lost)
    text += " " + std::to_string(index);
  text += "; by rank";
  for (const auto& [rank, count] : perRank)
    text += " " + std::to_string(rank) + ":" + std::to_string(count);
  text += "\n";
  for (const std::string& fault : faults)
    text += "FAULT: " + fault + "\n";
  if (faults.empty()) text += "ok\n";
  // The report file first: while mpirun ends a job it may have stopped
  // reading, or closed, this rank's standard output.
  if (!settings.report.empty()) std::ofstream(settings.report) << text;
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  // A job that lost a rank cannot finish MPI in order.
  if (!lost.empty()) session.Abort(faults.empty() ? 3 : 1);
  return faults.empty() && scheduler.Failure().empty() ? 0 : 1;
}
