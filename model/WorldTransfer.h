#pragma once

#include "model/FastAgents.h"
#include "model/FastField.h"
#include "model/agenten.h"

#include <vector>

class World;

// The conversions between the literal world and the fast one's parts, both
// ways, so that a run can start in one and go on in the other: the window
// hands a world to the fast step and takes it back to paint.

// A world's cells, taken into field, which was made for its geometry. Every
// GreenLevel must be 0 or 255; std::invalid_argument otherwise. The open
// cells holding registrations are listed in touched, in row-major order.
void TakeCells(const World& world, FastField& field, FastField::TouchedList& touched);
// A world's agents: the attached ones into the States of their cells, which
// must be aggregated, and the free ones, whose headings must be multiples
// of 45 degrees, into the list returned, in agent order, their directions
// into headings, which must hold every agent. Every agent must stand on the
// field; std::invalid_argument otherwise.
FastAgents::FreeList TakeAgents(const World& world, FastField& field, FastAgents::HeadingList& headings);

// Every agent as World holds it, once the fast world has turned them
// (stepped) or not.
std::vector<TAgent> AgentsOf(const FastAgents& agents, bool turned);
// The agents and every cell's State and GreenLevel into a world of the
// field's geometry; once stepped, NeighbourSum and AgentIndices too (before
// that they are left as they are). std::invalid_argument for another
// geometry, with nothing written.
void CopyField(const FastField& field, std::vector<TAgent> agents, bool stepped, World& world);
