#pragma once

// One field's analysis shared between threads: lanes that each take a strip
// of rows, or the next of a list of jobs.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace analysis {

// Calls work(lane, lanes) for every lane, lane 0 on the calling thread. A
// thread the system refuses costs speed, not the figures: its lane runs on
// the calling thread.
template <class Work> void OnLanes(int lanes, const Work& work) {
  std::vector<std::jthread> others;
  for (int lane = 1; lane < lanes; ++lane)
    try {
      others.emplace_back([&work, lane, lanes] { work(lane, lanes); });
    } catch (const std::system_error&) {
      work(lane, lanes);
    }
  work(0, lanes);
}

// The lanes worth sharing a field between: each takes a strip of rows, and
// a small field is quicker on one thread than handed out.
int LanesFor(int threads, std::int64_t rows, std::size_t cells);

// Lane's strip of rows, [first, last).
std::pair<std::uint32_t, std::uint32_t> Strip(std::uint32_t rows, int lane, int lanes);

// Calls work(j) for j in [0, count) on up to lanes threads, each taking the
// next j left from the last: the ladders' last steps cost the most, and
// so go first.
template <class Work> void Share(std::size_t count, int lanes, const Work& work) {
  std::atomic<std::size_t> next{0};
  OnLanes(static_cast<int>(
              std::min<std::size_t>(static_cast<std::size_t>(lanes), std::max<std::size_t>(count, 1))),
          [&](int, int) {
            for (std::size_t j; (j = next++) < count;)
              work(count - 1 - j);
          });
}

} // namespace analysis
