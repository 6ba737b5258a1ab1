#pragma once

#include <string>

class FastWorld;

// The state a run ends in, for analysing a field again without running it:
// the aggregated cells as a PBM mask (P4, a set pixel an aggregated cell) at
// maskPath, and the agents as CSV at agentsPath (agent,x,y,moving,heading:
// the position in the panel's pixels as the world keeps it, 1 while still
// free, degrees). Each file whole or absent; OutputError on failure.
void WriteFinalState(const FastWorld& world, const std::string& maskPath, const std::string& agentsPath,
                     const std::string& comment);
