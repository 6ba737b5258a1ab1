#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Where the runs of a plan are carried out: threads of this process, or the
// ranks of an MPI job each with threads of its own. A run travels as its
// index in the plan and comes back as an opaque outcome (the encoded result,
// or the encoded failure), so a scheduler never needs to know what a run
// computes and an outcome can cross a process boundary unchanged.
//
// Contract for an implementation:
// - run(index) may be called on any thread of any process, at most once per
//   index unless the process that ran it was lost; it never throws (failures
//   are encoded in the outcome by the caller's run function).
// - deliver(index, outcome) is called only in the process whose
//   WritesOutputs() is true, on the thread that called Execute, once per
//   index that finished, in the order the runs finish.
// - tick() is called on that same thread at least every quarter second
//   while runs are going on, for the progress display.
// - Once stop() returns true, no new run is started; Execute returns after
//   the runs in progress have been delivered or abandoned.
class Scheduler {
public:
  using RunFunction = std::function<std::string(std::size_t index)>;
  using DeliverFunction = std::function<void(std::size_t index, std::string outcome)>;
  using TickFunction = std::function<void()>;
  using StopFunction = std::function<bool()>;

  virtual ~Scheduler() = default;

  // Carries out the runs listed in order (indices into the plan, the ones
  // to start first first).
  virtual void Execute(const std::vector<std::size_t>& order, const RunFunction& run,
                       const DeliverFunction& deliver, const TickFunction& tick,
                       const StopFunction& stop) = 0;

  // True in the one process that writes the table, the summaries and the
  // per-step series.
  virtual bool WritesOutputs() const = 0;
};
