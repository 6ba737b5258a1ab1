#pragma once

#include "model/FastAgents.h"
#include "platform/Random.h"

#include <cstdint>

// A fast world's fresh population, placed with the draws of World's setup
// (Rules::PlacePopulation), so that both take the same run from one seed:
// every agent free, in agent order, or in the order of the rows as the first
// sort of the cell-order layout would leave them.
FastAgents::FreeList PlaceFreeAgents(TRandom& random, std::int32_t columns, std::int32_t rows,
                                     std::int32_t agents, FastAgents::Order order);
