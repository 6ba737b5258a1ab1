#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A small team of threads kept for the life of a fast world. A step hands it
// a few phases, and each phase runs once on every lane, the caller taking
// lane 0, before the next begins. The threads are started once and wait
// between phases, since a step's phases follow each other within
// microseconds and starting a thread costs more than most of them.
class StepTeam {
public:
  // lanes - 1 threads besides the caller's; std::system_error when the
  // system refuses one (none are left running then).
  explicit StepTeam(int lanes);
  StepTeam(const StepTeam&) = delete;
  StepTeam& operator=(const StepTeam&) = delete;
  ~StepTeam();

  // Returns once work has returned on every lane; rethrows the first
  // exception one of them threw.
  void Run(const std::function<void(int)>& work);

private:
  void Do(int lane);
  void Serve(int lane);
  void Stop();

  std::vector<std::thread> threads_;
  const std::function<void(int)>* work_ = nullptr;
  std::atomic<std::uint64_t> round_{0};
  std::atomic<int> running_{0};
  std::atomic<bool> stopping_{false};
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

// The share of n items that lane takes of lanes, in order: the first lanes
// take the first items.
inline std::pair<std::size_t, std::size_t> Share(std::size_t n, std::size_t lanes, std::size_t lane) {
  return {n * lane / lanes, n * (lane + 1) / lanes};
}
