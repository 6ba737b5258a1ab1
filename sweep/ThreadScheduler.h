#pragma once

#include "sweep/Scheduler.h"

// The runs of a plan on threads of this process: each thread takes the next
// run in the given order as soon as it is free, so that with the longest
// runs first no core waits while one long run finishes last.
class ThreadScheduler : public Scheduler {
public:
  explicit ThreadScheduler(int threads);

  void Execute(const std::vector<std::size_t>& order, const RunFunction& run, const DeliverFunction& deliver,
               const TickFunction& tick, const StopFunction& stop) override;
  bool WritesOutputs() const override { return true; }

private:
  int threads_;
};
