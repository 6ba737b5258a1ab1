#include "analysis/Lanes.h"

namespace analysis {
namespace {

// Sharing out a field costs tens of microseconds a lane; a lane's strip has
// its seam to join and its patches from above to gather.
constexpr std::size_t kFewestCellsShared = std::size_t{1} << 18;
constexpr std::int64_t kFewestRowsPerLane = 64;

} // namespace

int LanesFor(int threads, std::int64_t rows, std::size_t cells) {
  if (cells < kFewestCellsShared) return 1;
  return static_cast<int>(
      std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(1, rows / kFewestRowsPerLane)));
}

std::pair<std::uint32_t, std::uint32_t> Strip(std::uint32_t rows, int lane, int lanes) {
  const auto at = [&](int l) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(l) /
                                      static_cast<std::uint64_t>(lanes));
  };
  return {at(lane), at(lane + 1)};
}

} // namespace analysis
