#include "sweep/ThreadScheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

ThreadScheduler::ThreadScheduler(int threads) : threads_(std::max(1, threads)) {}

void ThreadScheduler::Execute(const std::vector<std::size_t>& order, const RunFunction& run,
                              const DeliverFunction& deliver, const TickFunction& tick,
                              const StopFunction& stop) {
  std::mutex mutex;
  std::condition_variable finished;
  // Outcomes handed in but not yet delivered wait in memory: runs far
  // shorter than their delivery would pile them up without end, so a worker
  // with one to hand in waits for room. Room for a few dozen a worker keeps
  // the delivering thread busy; the bytes bound outcomes with long series.
  std::condition_variable room;
  const std::size_t mostWaiting = 32 * static_cast<std::size_t>(threads_);
  constexpr std::size_t kMostBytesWaiting = std::size_t{64} << 20;
  std::size_t bytesWaiting = 0;
  std::deque<std::pair<std::size_t, std::string>> outcomes;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  std::size_t running = 0;

  const auto work = [&] {
    for (;;) {
      if (stopping.load(std::memory_order_acquire)) break;
      const std::size_t at = next.fetch_add(1);
      if (at >= order.size()) break;
      std::string outcome = run(order[at]);
      {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] {
          return outcomes.empty() || (outcomes.size() < mostWaiting && bytesWaiting < kMostBytesWaiting);
        });
        bytesWaiting += outcome.size();
        outcomes.emplace_back(order[at], std::move(outcome));
      }
      finished.notify_one();
    }
    {
      const std::lock_guard lock(mutex);
      --running;
    }
    finished.notify_one();
  };

  const auto count =
      static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(threads_), order.size()));
  std::vector<std::thread> workers;
  running = count;
  for (std::size_t i = 0; i < count; ++i)
    workers.emplace_back(work);

  // Outcomes are delivered on this thread, one at a time, outside the lock:
  // a slow write never holds up a worker that is handing in its outcome.
  std::unique_lock lock(mutex);
  for (;;) {
    finished.wait_for(lock, std::chrono::milliseconds(200),
                      [&] { return !outcomes.empty() || running == 0; });
    // All that waits at once, so that the workers take the lock once a
    // batch, not once a run; ticks come between batches.
    std::deque<std::pair<std::size_t, std::string>> batch;
    batch.swap(outcomes);
    bytesWaiting = 0;
    lock.unlock();
    room.notify_all();
    for (auto& [index, outcome] : batch)
      deliver(index, std::move(outcome));
    tick();
    if (stop()) stopping.store(true, std::memory_order_release);
    lock.lock();
    if (running == 0 && outcomes.empty()) break;
  }
  lock.unlock();
  for (std::thread& worker : workers)
    worker.join();
}
