/*
 * Carries a run between the two representations of the same simulation. Going in, TakeCells has to
 * fill the field before TakeAgents runs, because each attached agent is checked against the
 * aggregated cells already there. Coming back, AgentsOf rebuilds the agent records and CopyField
 * moves them into the world, then derives the cells' registration lists from the agents'
 * positions. Agents keep their index in both directions, which is what ties a free agent to its
 * record.
 */
#include "model/WorldTransfer.h"

#include "model/Rules.h"
#include "model/World.h"
#include "platform/Saturating.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

void TakeCells(const World& world, FastField& field, FastField::TouchedList& touched) {
  const std::vector<TCell>& cells = world.Cells.RowMajor();
  for (std::int32_t r = 0; r < field.Rows(); ++r) {
    for (std::int32_t c = 0; c < field.Columns(); ++c) {
      const std::size_t i = field.Index(c, r);
      const TCell& from = cells[i];
      // The check sits inside the sweep, so a throw leaves field and touched filled up to the
      // offending cell.
      if (from.GreenLevel != 0 && from.GreenLevel != 255)
        throw std::invalid_argument("a cell's GreenLevel is neither 0 nor 255");
      if (from.GreenLevel != 0) {
        // An aggregated cell is taken even with State 0; only open cells without registrations are
        // skipped.
        field.TakeAggregated(c, r, from.State);
      } else if (from.State != 0) {
        field.TakeOpen(i, from.State);
        touched.push_back({static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)});
      }
    }
  }
}

FastAgents::FreeList TakeAgents(const World& world, FastField& field, FastAgents::HeadingList& headings) {
  FastAgents::FreeList free;
  for (std::size_t i = 0; i < world.Agents.size(); ++i) {
    const TAgent& agent = world.Agents[i];
    // Tested in pixels before CellOf, then again in cells below, so that Index gets only a column
    // and row of the field.
    if (agent.PositionX < 1 || agent.PositionX > field.MaxX() || agent.PositionY < 1 ||
        agent.PositionY > field.MaxY())
      throw std::invalid_argument("an agent stands outside the field");
    const std::int32_t c = Rules::CellOf(agent.PositionX);
    const std::int32_t r = Rules::CellOf(agent.PositionY);
    if (c >= field.Columns() || r >= field.Rows())
      throw std::invalid_argument("an agent stands outside the field");
    const std::size_t cell = field.Index(c, r);
    if (agent.Moving == 1) {
      // Reduced first, so a heading of 450 becomes 90 and is stored as direction 2.
      const std::int32_t heading = Rules::ReducedDegrees(agent.Heading);
      if (heading % 45 != 0) throw std::invalid_argument("a free agent's heading is not a multiple of 45");
      free.push_back(FastAgents::MakeFree(static_cast<std::int32_t>(i), agent.PositionX, agent.PositionY));
      headings[i] = static_cast<std::uint8_t>(heading / 45);
    } else {
      // Any Moving other than 1 counts as attached. Such an agent gets no entry in headings.
      if (!field.Aggregated(cell)) throw std::invalid_argument("an attached agent stands on an open cell");
      field.Attach(cell);
    }
  }
  return free;
}

std::vector<TAgent> AgentsOf(const FastAgents& agents, bool turned) {
  // A fresh setup placed every agent walking, of size 1, not yet turned.
  const bool placed = agents.CameWith().empty();
  // Starts from the records the agents came with; one found in neither loop below keeps its record
  // unchanged.
  std::vector<TAgent> out = agents.CameWith();
  if (placed) {
    out.resize(static_cast<std::size_t>(agents.AgentCount()));
    for (TAgent& agent : out)
      agent.Size = 1;
  }
  agents.ForEachFree([&](const FastAgents::FreeAgent& agent) {
    TAgent& to = out[agent.index];
    const std::int32_t direction = agents.DirectionOf(agent);
    to.Moving = 1;
    to.PositionX = static_cast<std::int32_t>(agent.x);
    to.PositionY = static_cast<std::int32_t>(agent.y);
    // Before its first step here an agent taken over keeps the heading it came with.
    if (turned || placed) to.Heading = 45 * direction;
    // Until the first turn StepX and StepY stay as they came, or 0 after a fresh setup.
    if (turned) {
      to.StepX = Rules::StepX[direction];
      to.StepY = Rules::StepY[direction];
    }
  });
  for (const FastAgents::FreeAgent& agent : agents.Stopped()) {
    TAgent& to = out[agent.index];
    const std::int32_t direction = agents.DirectionOf(agent);
    to.Moving = 0;
    to.PositionX = static_cast<std::int32_t>(agent.x);
    to.PositionY = static_cast<std::int32_t>(agent.y);
    to.Heading = 45 * direction;
    to.StepX = Rules::StepX[direction];
    to.StepY = Rules::StepY[direction];
  }
  return out;
}

void CopyField(const FastField& field, std::vector<TAgent> agents, bool stepped, World& world) {
  std::vector<TCell>& cells = world.Cells.RowMajor();
  // Checked before the move, so a mismatch leaves the world's own agents in place.
  if (world.GridColumns != field.Columns() || world.GridRows != field.Rows() ||
      cells.size() != field.CellCount())
    throw std::invalid_argument("the world has another geometry");
  world.Agents = std::move(agents);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i].State = field.StateAt(i);
    cells[i].GreenLevel = field.Aggregated(i) ? 255 : 0;
  }
  if (!stepped) return;
  for (TCell& cell : cells)
    cell.AgentIndices.clear();
  // Ascending i leaves each cell's AgentIndices in agent order.
  for (std::size_t i = 0; i < world.Agents.size(); ++i) {
    const TAgent& agent = world.Agents[i];
    cells[field.Index(Rules::CellOf(agent.PositionX), Rules::CellOf(agent.PositionY))].AgentIndices.push_back(
        static_cast<std::int32_t>(i));
  }
  for (std::int32_t r = 0; r < field.Rows(); ++r)
    for (std::int32_t c = 0; c < field.Columns(); ++c)
      cells[field.Index(c, r)].NeighbourSum = ClampToInt32(field.NeighbourhoodSum(c, r));
}
