#pragma once

#include "sweep/Scheduler.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class MpiSession;

// The runs of a plan spread over the ranks of an MPI job. The first rank
// hands out runs in the given order as ranks become free, so that a rank
// that drew short runs takes more of them while another works through a
// long one; it runs runs on its own threads too, so one rank alone is a
// whole job. The other ranks say how many threads they have and get a run
// for each and one in reserve for each, so that a thread does not wait for
// the network; a rank whose threads find the reserve empty all the same
// (runs of a millisecond) asks for a deeper one. Every outcome sent back
// makes room for the next run. Once every run is handed out, runs still in
// reserve are called back and go to threads that are free, so a long run
// holds up nothing behind it. Outcomes travel to the first rank, which
// delivers them; only there do deliver and tick happen.
//
// Every rank calls Execute with the same order; all MPI calls happen on the
// thread that called it.
//
// Stopping: when stop() turns true on the first rank, it tells the others;
// each stops starting runs, calls its halt function so that its runs in
// progress end soon, sends back what they gave and leaves. When stop()
// turns true on another rank alone (it got a signal of its own), that rank
// gives back the runs it has not started and takes no more; the first rank
// hands them to the others.
//
// A rank that dies takes its runs with it. Open MPI then ends the job with
// SIGTERM to every rank and SIGKILL a little later (one second unless the
// job sets odls_base_sigkill_timeout); the first rank stops as for any
// signal, waits a short grace for the live ranks' last outcomes and then
// returns, with the runs that never came back in Lost().
class MpiScheduler final : public Scheduler {
public:
  using HaltFunction = std::function<void()>;

  struct LostRun {
    std::size_t index;
    int rank;
  };

  // jobs: the runs this rank runs side by side (at least one). pieceBytes:
  // the largest message an outcome travels in; longer ones are cut into
  // pieces of that size.
  MpiScheduler(const MpiSession& session, int jobs, HaltFunction halt = {},
               std::size_t pieceBytes = std::size_t{1} << 30);

  void Execute(const std::vector<std::size_t>& order, const RunFunction& run, const DeliverFunction& deliver,
               const TickFunction& tick, const StopFunction& stop) override;
  bool WritesOutputs() const override { return rank_ == 0; }

  // On the first rank after Execute: the runs handed to a rank that never
  // came back, in the order of their indices.
  const std::vector<LostRun>& Lost() const { return lost_; }
  // On any rank after Execute: what went wrong with MPI itself, empty when
  // nothing did.
  const std::string& Failure() const { return failure_; }

private:
  void ExecuteFirst(const std::vector<std::size_t>& order, const RunFunction& run,
                    const DeliverFunction& deliver, const TickFunction& tick, const StopFunction& stop);
  void ExecuteOther(const RunFunction& run, const StopFunction& stop);

  int rank_;
  int size_;
  int jobs_;
  HaltFunction halt_;
  std::size_t pieceBytes_;
  std::vector<LostRun> lost_;
  std::string failure_;
};
