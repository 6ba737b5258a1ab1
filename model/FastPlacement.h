#pragma once

#include "model/FastAgents.h"
#include "platform/Random.h"

#include <cstdint>

class StepTeam;

// A fast world's fresh population, placed with the draws of World's setup
// (Rules::PlacePopulation), so that both take the same run from one seed:
// every agent free, in agent order, or in the order of the rows as the first
// sort of the cell-order layout would leave them.
//
// With a team of lanes threads (null for none) a large population is placed
// in as many chunks side by side, each drawing from a copy of the random
// source moved on to its first agent's draws: the same agents, in the same
// places, as one thread places them. random ends after the last draw either way.
// Every agent's direction goes into headings, which must hold agents.
FastAgents::FreeList PlaceFreeAgents(TRandom& random, std::int32_t columns, std::int32_t rows,
                                     std::int32_t agents, FastAgents::Order order,
                                     FastAgents::HeadingList& headings, StepTeam* team = nullptr, int lanes = 1);
