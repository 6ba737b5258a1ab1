#include "sweep/ThreadScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

namespace {

struct Threads {
  int threads;
  std::size_t runs;
};

class EveryRunOnce : public ::testing::TestWithParam<Threads> {};

TEST_P(EveryRunOnce, DeliveredOnTheCallingThread) {
  const auto [threads, runs] = GetParam();
  std::vector<std::size_t> order(runs);
  std::iota(order.rbegin(), order.rend(), std::size_t{0});
  std::vector<int> started(runs, 0);
  std::vector<int> delivered(runs, 0);
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  ThreadScheduler scheduler(threads);
  scheduler.Execute(
      order,
      [&](std::size_t index) {
        const int now = ++running;
        for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
        }
        ++started[index];
        // Runs of very different lengths, the long ones first.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (index % 7)));
        --running;
        return "outcome " + std::to_string(index);
      },
      [&](std::size_t index, std::string outcome) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        ++delivered[index];
        EXPECT_EQ(outcome, "outcome " + std::to_string(index));
      },
      [] {}, [] { return false; });
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(started, std::vector<int>(runs, 1));
  EXPECT_EQ(delivered, std::vector<int>(runs, 1));
  EXPECT_LE(mostAtOnce.load(), threads);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryRunOnce,
                         ::testing::Values(Threads{1, 5}, Threads{4, 100}, Threads{8, 3}, Threads{3, 0}));

TEST(ThreadScheduler, StartsInTheOrderGivenOnOneThread) {
  std::vector<std::size_t> started;
  ThreadScheduler(1).Execute(
      {4, 2, 0, 3, 1},
      [&](std::size_t index) {
        started.push_back(index);
        return std::string();
      },
      [](std::size_t, std::string) {}, [] {}, [] { return false; });
  EXPECT_EQ(started, (std::vector<std::size_t>{4, 2, 0, 3, 1}));
}

// Runs that end far faster than their outcomes are delivered wait for room:
// the outcomes held at any moment are a few dozen a thread, however many runs
// there are, never the whole sweep's.
TEST(ThreadScheduler, RunsFasterThanTheirDeliveryWaitForRoom) {
  constexpr int kThreads = 2;
  std::vector<std::size_t> order(5000);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::atomic<std::size_t> ended{0};
  std::size_t delivered = 0;
  std::size_t mostHeld = 0;
  ThreadScheduler(kThreads).Execute(
      order,
      [&](std::size_t) {
        ++ended;
        return std::string(100, 'x');
      },
      [&](std::size_t, std::string) {
        mostHeld = std::max(mostHeld, ended.load() - delivered);
        // A delivery that takes far longer than a run.
        volatile double sum = 0.0;
        for (int i = 0; i < 20000; ++i)
          sum = sum + static_cast<double>(i);
        ++delivered;
      },
      [] {}, [] { return false; });
  EXPECT_EQ(delivered, order.size());
  // Waiting to be taken, the batch being delivered, and one run a thread.
  EXPECT_LE(mostHeld, 2 * 32 * kThreads + kThreads);
}

TEST(ThreadScheduler, AStopStartsNoMoreRunsAndDeliversTheOnesGoingOn) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::size_t> order(1000);
  std::iota(order.begin(), order.end(), std::size_t{0});
  int delivered = 0;
  int ticks = 0;
  ThreadScheduler(2).Execute(
      order,
      [&](std::size_t) {
        ++started;
        // The run in progress sees the stop and gives up, as a real one does.
        while (!stop.load())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::string("given up");
      },
      [&](std::size_t, std::string) { ++delivered; }, [&] { ++ticks; },
      [&] {
        stop = true;
        return true;
      });
  EXPECT_LE(started.load(), 2);
  EXPECT_EQ(delivered, started.load());
  EXPECT_GE(ticks, 1);
}

} // namespace
