#include "model/FastPlacement.h"

#include "model/Rules.h"
#include "model/StepTeam.h"

#include <cstddef>
#include <vector>

namespace {

// Below this many agents a chunk costs more to hand out than to place.
constexpr std::int32_t kFewestShared = std::int32_t{1} << 17;

} // namespace

FastAgents::FreeList PlaceFreeAgents(TRandom& random, std::int32_t columns, std::int32_t rows,
                                     std::int32_t agents, FastAgents::Order order,
                                     FastAgents::HeadingList& headings, StepTeam* team, int lanes) {
  FastAgents::FreeList free(static_cast<std::size_t>(agents));
  const auto chunks = static_cast<std::size_t>(team && lanes > 1 && agents >= kFewestShared ? lanes : 1);
  // Runs place(chunk, random, first, end) for every chunk, each with the
  // random source at the chunk's first draw.
  const auto forEachChunk = [&](const auto& place) {
    const auto run = [&](std::size_t chunk) {
      const auto [first, end] = Share(static_cast<std::size_t>(agents), chunks, chunk);
      TRandom drawing = random;
      drawing.Advance(Rules::PlacementDraws * first);
      place(chunk, drawing, static_cast<std::int32_t>(first), static_cast<std::int32_t>(end));
    };
    if (chunks == 1)
      run(0);
    else
      team->Run([&](int lane) { run(static_cast<std::size_t>(lane)); });
  };
  if (order == FastAgents::Order::Agents) {
    forEachChunk([&](std::size_t, TRandom& drawing, std::int32_t first, std::int32_t end) {
      Rules::PlaceAgentsOf(drawing, columns, rows, first, end,
                           [&](std::int32_t i, std::int32_t x, std::int32_t y, std::int32_t direction) {
                             free[static_cast<std::size_t>(i)] = FastAgents::MakeFree(i, x, y);
                             headings[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(direction);
                           });
    });
    random.Advance(Rules::PlacementDraws * static_cast<std::uint64_t>(agents));
    return free;
  }
  // The draws are taken twice, once to count each chunk's agents of each row,
  // which costs less than a second list of them. A row's agents go in the
  // order of the chunks, and within a chunk in agent order: agent order.
  const auto rowCount = static_cast<std::size_t>(rows);
  std::vector<std::vector<std::size_t>> starts(chunks, std::vector<std::size_t>(rowCount, 0));
  forEachChunk([&](std::size_t chunk, TRandom& drawing, std::int32_t first, std::int32_t end) {
    std::vector<std::size_t>& counts = starts[chunk];
    Rules::PlaceAgentsOf(drawing, columns, rows, first, end,
                         [&](std::int32_t, std::int32_t, std::int32_t y, std::int32_t) {
                           ++counts[static_cast<std::size_t>(Rules::CellOf(y))];
                         });
  });
  std::size_t next = 0;
  for (std::size_t r = 0; r < rowCount; ++r)
    for (std::vector<std::size_t>& chunkStarts : starts) {
      const std::size_t count = chunkStarts[r];
      chunkStarts[r] = next;
      next += count;
    }
  forEachChunk([&](std::size_t chunk, TRandom& drawing, std::int32_t first, std::int32_t end) {
    std::vector<std::size_t>& at = starts[chunk];
    Rules::PlaceAgentsOf(drawing, columns, rows, first, end,
                         [&](std::int32_t i, std::int32_t x, std::int32_t y, std::int32_t direction) {
                           free[at[static_cast<std::size_t>(Rules::CellOf(y))]++] = FastAgents::MakeFree(i, x, y);
                           headings[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(direction);
                         });
  });
  random.Advance(Rules::PlacementDraws * static_cast<std::uint64_t>(agents));
  return free;
}
