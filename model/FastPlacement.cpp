#include "model/FastPlacement.h"

#include "model/Rules.h"

#include <cstddef>
#include <vector>

FastAgents::FreeList PlaceFreeAgents(TRandom& random, std::int32_t columns, std::int32_t rows,
                                     std::int32_t agents, FastAgents::Order order) {
  FastAgents::FreeList free(static_cast<std::size_t>(agents));
  if (order == FastAgents::Order::Agents) {
    Rules::PlacePopulation(random, columns, rows, agents,
                           [&](std::int32_t i, std::int32_t x, std::int32_t y, std::int32_t direction) {
                             free[static_cast<std::size_t>(i)] = FastAgents::MakeFree(i, x, y, direction);
                           });
    return free;
  }
  // The draws are taken twice, once to count the agents of each row, which
  // costs less than a second list of them.
  std::vector<std::size_t> rowStarts(static_cast<std::size_t>(rows) + 1, 0);
  TRandom counting = random;
  Rules::PlacePopulation(counting, columns, rows, agents,
                         [&](std::int32_t, std::int32_t, std::int32_t y, std::int32_t) {
                           ++rowStarts[static_cast<std::size_t>(Rules::CellOf(y)) + 1];
                         });
  for (std::size_t r = 1; r < rowStarts.size(); ++r)
    rowStarts[r] += rowStarts[r - 1];
  Rules::PlacePopulation(random, columns, rows, agents,
                         [&](std::int32_t i, std::int32_t x, std::int32_t y, std::int32_t direction) {
                           free[rowStarts[static_cast<std::size_t>(Rules::CellOf(y))]++] =
                               FastAgents::MakeFree(i, x, y, direction);
                         });
  return free;
}
