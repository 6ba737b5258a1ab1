/*
 * Writes the end state of a run as two files, a mask of the aggregated cells and a CSV of the
 * agents, numbered from 1 in the world's order.
 */
#include "sweep/FinalState.h"

#include "model/FastWorld.h"
#include "sweep/Experiment.h"
#include "sweep/OutputFile.h"
#include "sweep/PbmFile.h"

namespace {

std::string AgentsCsv(const FastWorld& world) {
  std::string text = "agent,x,y,moving,heading\n";
  std::size_t index = 0;
  for (const TAgent& agent : world.Agents())
    text += std::to_string(++index) + "," + std::to_string(agent.PositionX) + "," +
            std::to_string(agent.PositionY) + "," + std::to_string(agent.Moving) + "," +
            std::to_string(agent.Heading) + "\n";
  return text;
}

} // namespace

void WriteFinalState(const FastWorld& world, const std::string& maskPath, const std::string& agentsPath,
                     const std::string& comment) {
  // The mask goes first: if writing the agents throws, the mask already written stays.
  WriteWholeFile(maskPath, EncodePbm(AggregateMask(world), comment));
  WriteWholeFile(agentsPath, AgentsCsv(world));
}
