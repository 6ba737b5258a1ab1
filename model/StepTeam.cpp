/*
 * Runs one callable on every lane and returns when all are done. Run announces work by raising
 * round_, which the threads in Serve wait on; each calls Do and counts running_ down, while the
 * caller takes lane 0 and then waits for zero. Stop ends the threads through the same signal.
 */
#include "model/StepTeam.h"

namespace {

// Phases follow each other within microseconds, sooner than a sleeping
// thread wakes: a thread looks for the next one for a while before it
// sleeps.
constexpr int kSpins = 4000;

template <class T> T AwaitChange(const std::atomic<T>& value, T old) {
  for (int i = 0; i < kSpins; ++i) {
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  value.wait(old, std::memory_order_acquire);
  return value.load(std::memory_order_acquire);
}

} // namespace

StepTeam::StepTeam(int lanes) {
  threads_.reserve(static_cast<std::size_t>(lanes - 1));
  try {
    for (int lane = 1; lane < lanes; ++lane)
      threads_.emplace_back([this, lane] { Serve(lane); });
  } catch (...) {
    // The destructor does not run when a constructor throws, so threads already started are joined
    // here.
    Stop();
    throw;
  }
}

StepTeam::~StepTeam() { Stop(); }

void StepTeam::Run(const std::function<void(int)>& work) {
  work_ = &work;
  error_ = nullptr;
  running_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
  // Comes after the stores above: the release makes them visible to a thread that sees the new
  // round.
  round_.fetch_add(1, std::memory_order_release);
  round_.notify_all();
  Do(0);
  for (int left = running_.load(std::memory_order_acquire); left != 0;)
    left = AwaitChange(running_, left);
  if (error_) std::rethrow_exception(error_);
}

void StepTeam::Do(int lane) {
  try {
    (*work_)(lane);
  } catch (...) {
    const std::lock_guard lock(errorMutex_);
    if (!error_) error_ = std::current_exception();
  }
}

void StepTeam::Serve(int lane) {
  // Matches round_'s initial 0, so a thread starting late still takes round 1 as new.
  std::uint64_t seen = 0;
  for (;;) {
    seen = AwaitChange(round_, seen);
    if (stopping_.load(std::memory_order_acquire)) return;
    Do(lane);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
  }
}

void StepTeam::Stop() {
  // Set before round_ rises, so a woken thread returns instead of calling Do.
  stopping_.store(true, std::memory_order_release);
  round_.fetch_add(1, std::memory_order_release);
  round_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}
