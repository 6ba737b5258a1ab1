#include "model/World.h"

#include "chart/ChartOperations.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <cassert>
#include <limits>

void CellGrid::Allocate(std::int32_t columns, std::int32_t rows) {
  columns_ = columns;
  changed_ = true;
  cells_.clear();
  cells_.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
}

void World::Attach(TCanvas* canvas, ChartOperations* chart, StepHost* host) {
  canvas_ = canvas;
  fieldPainted_ = false;
  chart_ = chart;
  host_ = host;
}

std::int32_t World::GridSizeForPixels(std::int32_t pixels) {
  // pixels / 3 rounded to the nearest integer; a third never ends in a half.
  return static_cast<std::int32_t>((static_cast<std::int64_t>(pixels) + 1) / CellPitch);
}

void World::CreateGeometry(std::int32_t panelWidth, std::int32_t panelHeight) {
  CreateGrid(GridSizeForPixels(panelWidth), GridSizeForPixels(panelHeight));
}

void World::CreateGrid(std::int32_t columns, std::int32_t rows) {
  if (columns < 1 || rows < 1 || columns > 65536 || rows > 65536)
    throw std::invalid_argument("the field needs 1 to 65536 columns and rows");
  GridColumns = columns;
  GridRows = rows;
  MaxX = CellPitch * GridColumns;
  MaxY = CellPitch * GridRows;
  Agents.clear();
  Cells.Allocate(GridColumns, GridRows);
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  tracking_ = false;
  stateChange_.assign(cells, 0);
  exactSums_.assign(cells, 0);
  changedIn_.assign(cells, 0);
  visitedIn_.assign(cells, 0);
  attachedCount_.assign(cells, 0);
  drift_.assign(cells, 0);
  aggregated_.assign(cells, 0);
  round_ = 0;
}

void World::CreateCells() {
  // Building the cells again replaces them rather than adding a second field.
  Cells.cells_.clear();
  for (std::int32_t r = 0; r < GridRows; ++r)
    for (std::int32_t c = 0; c < GridColumns; ++c)
      Cells.Construct(CellPitch * c + 2, CellPitch * r + 2, 2);
  ResetCells();
}

void World::ResetCells() {
  // NeighbourSum and AgentIndices stay as they are, so the next step must
  // sweep the whole field to clear them.
  Cells.changed_ = true;
  tracking_ = false;
  for (TCell& cell : Cells.cells_) {
    cell.State = 0;
    cell.GreenLevel = 0;
    if (canvas_) cell.Draw(*canvas_);
  }
  // Every cell painted in order is the field as the steps paint it.
  fieldPainted_ = canvas_ != nullptr;
  paintedOver_.clear();
  if (chart_) chart_->Reset();
}

std::int32_t World::PopulationSize(const std::string& agentCountText) {
  const std::int32_t n = StrToInt(agentCountText);
  if (n > MaxPopulation)
    throw EPopulationTooLarge("Die Agentenzahl " + IntToStr(n) + " ist zu groß: höchstens " +
                              IntToStr(MaxPopulation) + " Agenten sind möglich");
  return n;
}

void World::CreateAgents(const std::string& agentCountText) {
  const std::int32_t n = PopulationSize(agentCountText);
  if (n > 0) Agents.resize(Agents.size() + static_cast<std::size_t>(n));
  PlaceAgents();
}

void World::PlaceAgents() {
  tracking_ = false;
  if (FixedSeed)
    Random.Seed(*FixedSeed);
  else
    Random.SeedFromClock();
  const auto columns = static_cast<std::uint32_t>(GridColumns);
  const auto rows = static_cast<std::uint32_t>(GridRows);
  for (TAgent& agent : Agents) {
    agent.SetPositionX(CellPitch * static_cast<std::int32_t>(Random.Below(columns)) + 2);
    agent.SetPositionY(CellPitch * static_cast<std::int32_t>(Random.Below(rows)) + 2);
    agent.SetHeading(45 * static_cast<std::int32_t>(Random.Below(8)));
    agent.SetSize(1);
    agent.Moving = 1;
    if (canvas_) {
      agent.Draw(*canvas_);
      paintedOver_.push_back(static_cast<std::int32_t>(IndexOf(CellOfAgent(agent))));
    }
  }
}

void World::NewSetup(const std::string& agentCountText) {
  StepCount = 0;
  std::vector<TAgent>().swap(Agents);
  const std::int32_t n = PopulationSize(agentCountText);
  if (chart_) chart_->SetRangeHigh(ChartOperations::Axis::Y, static_cast<double>(n) + 50.0);
  ResetCells();
  CreateAgents(agentCountText);
}

void World::Step(const std::string& thresholdText) {
  const bool tracked = CanFollow();
  if (tracked) {
    // Each free agent changes the States of up to two cells and so the sums
    // of up to eighteen, scattered over the field; with many free agents one
    // sweep over the field's States in order costs less.
    sweepSums_ = free_.size() * kSweepPerFreeAgent > Cells.cells_.size();
    TrackedClear();
    TrackedMoveAndRegister();
  } else {
    FullClear();
    FullMoveAndRegister();
  }
  if (AllAttached && host_) host_->DisableTimer();
  std::int32_t threshold = 0;
  try {
    threshold = StrToInt(thresholdText);
  } catch (const EConvertError&) {
    ClearNeighbourSums();
    throw;
  }
  if (tracked) {
    TrackedAggregate(threshold);
  } else {
    FullAggregate(threshold);
    Rebuild();
  }
  Cells.changed_ = false;
  Report();
}

// The bookkeeping holds unless the grid or the agents were changed from
// outside since the last step: every free agent must be one the bookkeeping
// knows as free, every other agent must stand where it was attached. The
// same pass lists the free agents for the step.
bool World::CanFollow() {
  if (!tracking_ || Cells.changed_ || attachedCell_.size() != Agents.size()) return false;
  free_.clear();
  const auto count = static_cast<std::int32_t>(Agents.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const TAgent& agent = Agents[static_cast<std::size_t>(i)];
    const std::int32_t attachedTo = attachedCell_[static_cast<std::size_t>(i)];
    if (agent.Moving == 1) {
      if (attachedTo >= 0) return false;
      free_.push_back(i);
    } else if (attachedTo < 0 || static_cast<std::int32_t>(IndexOf(CellOfAgent(agent))) != attachedTo) {
      return false;
    }
  }
  return true;
}

void World::MoveAgent(TAgent& agent) {
  agent.ChangeHeading(Random, 2);
  agent.SetPositionX(agent.PositionX + CellPitch * agent.StepX);
  agent.SetPositionY(agent.PositionY + CellPitch * agent.StepY);
  if (agent.PositionX < 0) agent.SetPositionX(MaxX - 2);
  if (agent.PositionX > MaxX) agent.SetPositionX(1);
  if (agent.PositionY < 0) agent.SetPositionY(MaxY - 2);
  if (agent.PositionY > MaxY) agent.SetPositionY(1);
}

void World::PaintRegistration(const TAgent& agent, std::size_t cell) {
  Cells.cells_[cell].Draw(*canvas_);
  agent.Draw(*canvas_);
  paintedOver_.push_back(static_cast<std::int32_t>(cell));
}

void World::FullClear() {
  std::vector<TCell>& cells = Cells.cells_;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    TCell& cell = cells[i];
    if (cell.GreenLevel == 0 && cell.State != 0) cell.State = 0;
    if (!cell.AgentIndices.empty()) cell.AgentIndices.clear();
    aggregated_[i] = cell.GreenLevel != 0;
  }
  if (canvas_) PaintField();
}

void World::FullMoveAndRegister() {
  FreeCount = 0;
  AllAttached = true;
  std::vector<TCell>& cells = Cells.cells_;
  const auto count = static_cast<std::int32_t>(Agents.size());
  for (std::int32_t i = 0; i < count; ++i) {
    TAgent& agent = Agents[static_cast<std::size_t>(i)];
    if (agent.Moving == 1) {
      AllAttached = false;
      ++FreeCount;
      MoveAgent(agent);
    }
    const CellAt at = CellOfAgent(agent);
    assert(at.column >= 0 && at.column < GridColumns && at.row >= 0 && at.row < GridRows);
    const std::size_t index = IndexOf(at);
    TCell& cell = cells[index];
    cell.State = SaturatingIncrement(cell.State);
    cell.AgentIndices.push_back(i);
    if (canvas_) PaintRegistration(agent, index);
  }
}

void World::FullAggregate(std::int32_t threshold) {
  // Equivalent to clearing NeighbourSum and then SumNeighbourhood for every
  // cell, row by row, but each State is read once: the States of three rows
  // are kept side by side, summed down the columns and then across, with the
  // wrap at both ends.
  std::vector<TCell>& cells = Cells.cells_;
  const auto columns = static_cast<std::size_t>(GridColumns);
  const auto rows = static_cast<std::size_t>(GridRows);
  // Layout: three row buffers, then the column sums with one wrapped copy at each end.
  sumScratch_.resize(3 * columns + columns + 2);
  std::int64_t* const rowStates[3] = {sumScratch_.data(), sumScratch_.data() + columns,
                                      sumScratch_.data() + 2 * columns};
  std::int64_t* const columnSums = sumScratch_.data() + 3 * columns + 1;
  const auto load = [&](std::size_t row, std::int64_t* into) {
    const TCell* cell = cells.data() + row * columns;
    for (std::size_t c = 0; c < columns; ++c)
      into[c] = cell[c].State;
  };
  // rowStates[(r + 2) % 3] holds row r - 1, [r % 3] row r, [(r + 1) % 3] row r + 1.
  load(rows - 1, rowStates[2]);
  load(0, rowStates[0]);
  if (rows > 1) load(1, rowStates[1]);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int64_t* above = rows == 1 ? rowStates[0] : rowStates[(r + 2) % 3];
    const std::int64_t* here = rowStates[r % 3];
    const std::int64_t* below = rows == 1 ? rowStates[0] : rowStates[(r + 1) % 3];
    for (std::size_t c = 0; c < columns; ++c)
      columnSums[c] = above[c] + here[c] + below[c];
    columnSums[-1] = columnSums[columns - 1];
    columnSums[columns] = columnSums[0];

    TCell* row = cells.data() + r * columns;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::int64_t sum =
          columnSums[static_cast<std::ptrdiff_t>(c) - 1] + columnSums[c] + columnSums[c + 1];
      TCell& cell = row[c];
      exactSums_[r * columns + c] = sum;
      const std::int32_t stored = ClampToInt32(sum);
      if (cell.NeighbourSum != stored) cell.NeighbourSum = stored;
      if (sum > threshold && cell.GreenLevel == 0 && !cell.AgentIndices.empty()) [[unlikely]]
        AggregateCell(r * columns + c);
    }
    // Row r + 2, wrapped, goes where row r - 1 was.
    if (r + 1 < rows) load((r + 2) % rows, rowStates[(r + 2) % 3]);
  }
}

// Takes the bookkeeping up from a step that visited everything. Agents that
// are not free and stand on an open cell (put there from outside) leave it
// unusable, and the next step visits everything again.
void World::Rebuild() {
  const std::vector<TCell>& cells = Cells.cells_;
  const std::size_t cellCount = cells.size();
  tracking_ = true;
  attachedCell_.assign(Agents.size(), -1);
  std::fill(attachedCount_.begin(), attachedCount_.end(), 0);
  for (std::size_t i = 0; i < Agents.size(); ++i) {
    const TAgent& agent = Agents[i];
    if (agent.Moving == 1) continue;
    const std::size_t index = IndexOf(CellOfAgent(agent));
    if (cells[index].GreenLevel == 0) {
      tracking_ = false;
      continue;
    }
    attachedCell_[i] = static_cast<std::int32_t>(index);
    ++attachedCount_[index];
  }
  states_.resize(cellCount);
  for (std::size_t i = 0; i < cellCount; ++i)
    states_[i] = cells[i].State;
  std::fill(drift_.begin(), drift_.end(), 0);
  growing_.clear();
  registered_.clear();
  visited_.clear();
  for (std::int32_t r = 0; r < GridRows; ++r) {
    for (std::int32_t c = 0; c < GridColumns; ++c) {
      const std::size_t index = Cells.Index(c, r);
      const TCell& cell = cells[index];
      const std::int32_t attached = attachedCount_[index];
      if (attached > 0) {
        growing_.push_back(static_cast<std::int32_t>(index));
        ForEachNeighbour(c, r, [&](std::size_t neighbour) { drift_[neighbour] += attached; });
      }
      if (cell.GreenLevel == 0 && !cell.AgentIndices.empty()) registered_.push_back({c, r});
      if (cell.GreenLevel != 0 && cell.AgentIndices.size() != static_cast<std::size_t>(attached))
        visited_.push_back({c, r});
    }
  }
  drifting_.clear();
  for (std::size_t i = 0; i < cellCount; ++i)
    if (drift_[i] != 0) drifting_.push_back(static_cast<std::int32_t>(i));
  growingSorted_ = growing_.size();
  driftingSorted_ = drifting_.size();
}

// Only the open cells registered in the step before can hold registrations
// or a count to clear, and only the aggregated cells visited in it hold
// registrations beyond their attached agents.
void World::TrackedClear() {
  std::vector<TCell>& cells = Cells.cells_;
  registeredBefore_.swap(registered_);
  registered_.clear();
  visitedBefore_.swap(visited_);
  visited_.clear();
  changedCells_.clear();
  if (++round_ == 0) {
    std::fill(changedIn_.begin(), changedIn_.end(), 0);
    std::fill(visitedIn_.begin(), visitedIn_.end(), 0);
    round_ = 1;
  }
  for (const CellAt at : registeredBefore_) {
    const std::size_t index = IndexOf(at);
    TCell& cell = cells[index];
    // A cell that aggregated in the step before keeps its count, and its
    // registrations are its attached agents.
    if (cell.GreenLevel != 0) continue;
    if (!sweepSums_) MarkChanged(at, index, -std::int64_t{cell.State});
    cell.State = 0;
    states_[index] = 0;
    cell.AgentIndices.clear();
  }
  for (const CellAt at : visitedBefore_) {
    const std::size_t index = IndexOf(at);
    std::erase_if(cells[index].AgentIndices, [&](std::int32_t agent) {
      return attachedCell_[static_cast<std::size_t>(agent)] != static_cast<std::int32_t>(index);
    });
  }
  if (canvas_) {
    if (fieldPainted_)
      RepaintField();
    else
      PaintField();
  }
}

// The attached agents register where they did in the step before: each
// aggregated cell's State grows by its attached count, which the drift adds
// to the sums; a count that stops at the top of its range adds less, and the
// difference is a change of its own. Their registrations stand in the lists
// already. The free agents walk and register in agent order.
void World::TrackedMoveAndRegister() {
  std::vector<TCell>& cells = Cells.cells_;
  for (const std::int32_t index : growing_) {
    const auto i = static_cast<std::size_t>(index);
    TCell& cell = cells[i];
    const std::int32_t attached = attachedCount_[i];
    const std::int64_t grown = std::int64_t{cell.State} + attached;
    if (grown > std::numeric_limits<std::int32_t>::max()) [[unlikely]] {
      const std::int32_t stored = ClampToInt32(grown);
      const auto columns = static_cast<std::size_t>(GridColumns);
      MarkChanged({static_cast<std::int32_t>(i % columns), static_cast<std::int32_t>(i / columns)}, i,
                  std::int64_t{stored} - cell.State - attached);
      cell.State = stored;
    } else {
      cell.State = static_cast<std::int32_t>(grown);
    }
    states_[i] = cell.State;
  }
  FreeCount = static_cast<std::int32_t>(free_.size());
  AllAttached = free_.empty();
  // The agents walk a batch at a time and then register in the same order,
  // so that the cells they enter are asked for from memory while the batch
  // walks; on a field larger than the caches that is most of the cost.
  CellAt at[kBatch];
  const auto walk = [&](std::size_t slot, std::int32_t i) {
    TAgent& agent = Agents[static_cast<std::size_t>(i)];
    MoveAgent(agent);
    at[slot] = CellOfAgent(agent);
    const TCell& cell = cells[IndexOf(at[slot])];
    __builtin_prefetch(&cell, 1);
    __builtin_prefetch(&cell.State, 1);
  };
  if (!canvas_) {
    for (std::size_t start = 0; start < free_.size(); start += kBatch) {
      const std::size_t end = std::min(free_.size(), start + kBatch);
      for (std::size_t j = start; j < end; ++j)
        walk(j - start, free_[j]);
      for (std::size_t j = start; j < end; ++j)
        RegisterFree(free_[j], at[j - start]);
    }
    return;
  }
  // Painting goes in agent order over every agent: each one paints its cell
  // over the dots painted before it.
  const std::size_t count = Agents.size();
  for (std::size_t start = 0; start < count; start += kBatch) {
    const std::size_t end = std::min(count, start + kBatch);
    for (std::size_t i = start; i < end; ++i)
      if (attachedCell_[i] < 0) walk(i - start, static_cast<std::int32_t>(i));
    for (std::size_t i = start; i < end; ++i) {
      const std::int32_t attachedTo = attachedCell_[i];
      if (attachedTo >= 0) {
        PaintRegistration(Agents[i], static_cast<std::size_t>(attachedTo));
        continue;
      }
      RegisterFree(static_cast<std::int32_t>(i), at[i - start]);
      PaintRegistration(Agents[i], IndexOf(at[i - start]));
    }
  }
}

void World::RegisterFree(std::int32_t i, CellAt at) {
  assert(at.column >= 0 && at.column < GridColumns && at.row >= 0 && at.row < GridRows);
  const std::size_t index = IndexOf(at);
  TCell& cell = Cells.cells_[index];
  const std::int32_t before = cell.State;
  cell.State = SaturatingIncrement(before);
  states_[index] = cell.State;
  if (!sweepSums_) MarkChanged(at, index, cell.State - before);
  if (cell.GreenLevel == 0) {
    if (cell.AgentIndices.empty()) registered_.push_back(at);
    cell.AgentIndices.push_back(i);
    return;
  }
  // An aggregated cell's list holds its attached agents; a visitor goes
  // among them in agent order, after any visitor before it in this step.
  if (visitedIn_[index] != round_) {
    visitedIn_[index] = round_;
    visited_.push_back(at);
  }
  std::vector<std::int32_t>& list = cell.AgentIndices;
  list.insert(std::upper_bound(list.begin(), list.end(), i), i);
}

void World::MarkChanged(CellAt at, std::size_t index, std::int64_t delta) {
  if (changedIn_[index] != round_) {
    changedIn_[index] = round_;
    changedCells_.push_back(at);
    stateChange_[index] = delta;
  } else {
    stateChange_[index] += delta;
  }
}

// A step that ends before aggregation leaves every NeighbourSum cleared.
void World::ClearNeighbourSums() {
  Cells.changed_ = true;
  for (TCell& cell : Cells.cells_)
    if (cell.NeighbourSum != 0) cell.NeighbourSum = 0;
}

// The same result as the full sweep: every sum moves by its drift and by
// every change in its neighbourhood, and only open cells registered in now
// can aggregate. Aggregating paints every new cell in the same colour, so
// their order does not change the picture; a cell that aggregates adds to
// the drift only from the next step on, when its agents first count as
// attached.
void World::UpdateSums() {
  std::vector<TCell>& cells = Cells.cells_;
  for (const std::int32_t index : drifting_) {
    const auto i = static_cast<std::size_t>(index);
    exactSums_[i] += drift_[i];
    cells[i].NeighbourSum = ClampToInt32(exactSums_[i]);
  }
  for (const CellAt at : changedCells_) {
    const std::int64_t delta = stateChange_[IndexOf(at)];
    if (delta == 0) continue;
    ForEachNeighbour(at.column, at.row, [&](std::size_t neighbour) {
      exactSums_[neighbour] += delta;
      cells[neighbour].NeighbourSum = ClampToInt32(exactSums_[neighbour]);
    });
  }
}

// The sums from the States kept in order beside the cells: the sums of three
// rows down each column, then of three such column sums across.
void World::SweepSums() {
  std::vector<TCell>& cells = Cells.cells_;
  const auto columns = static_cast<std::size_t>(GridColumns);
  const auto rows = static_cast<std::size_t>(GridRows);
  // The column sums of a row with the wrapped neighbour at each end, so that
  // cell c sums entries c, c + 1 and c + 2.
  sumScratch_.resize(columns + 2);
  std::int64_t* const columnSums = sumScratch_.data();
  const std::int32_t* const states = states_.data();
  std::int64_t* const sums = exactSums_.data();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int32_t* above = states + (r == 0 ? rows - 1 : r - 1) * columns;
    const std::int32_t* here = states + r * columns;
    const std::int32_t* below = states + (r == rows - 1 ? 0 : r + 1) * columns;
    for (std::size_t c = 0; c < columns; ++c)
      columnSums[c + 1] = std::int64_t{above[c]} + here[c] + below[c];
    columnSums[0] = columnSums[columns];
    columnSums[columns + 1] = columnSums[1];
    std::int64_t* const rowSums = sums + r * columns;
    for (std::size_t c = 0; c < columns; ++c)
      rowSums[c] = columnSums[c] + columnSums[c + 1] + columnSums[c + 2];
    TCell* const row = cells.data() + r * columns;
    for (std::size_t c = 0; c < columns; ++c)
      row[c].NeighbourSum = ClampToInt32(rowSums[c]);
  }
}

// The same result as the full sweep: every sum moves by its drift and by
// every change in its neighbourhood, or is taken afresh, and only open cells
// registered in now can aggregate. Aggregating paints every new cell in the
// same colour, so their order does not change the picture; a cell that
// aggregates adds to the drift only from the next step on, when its agents
// first count as attached.
void World::TrackedAggregate(std::int32_t threshold) {
  std::vector<TCell>& cells = Cells.cells_;
  if (sweepSums_)
    SweepSums();
  else
    UpdateSums();
  for (const CellAt at : registered_) {
    const std::size_t index = IndexOf(at);
    if (cells[index].GreenLevel != 0 || exactSums_[index] <= threshold) continue;
    AggregateCell(index);
    const auto attached = static_cast<std::int32_t>(cells[index].AgentIndices.size());
    for (const std::int32_t agent : cells[index].AgentIndices)
      attachedCell_[static_cast<std::size_t>(agent)] = static_cast<std::int32_t>(index);
    attachedCount_[index] = attached;
    growing_.push_back(static_cast<std::int32_t>(index));
    ForEachNeighbour(at.column, at.row, [&](std::size_t neighbour) {
      if (drift_[neighbour] == 0) drifting_.push_back(static_cast<std::int32_t>(neighbour));
      drift_[neighbour] += attached;
    });
  }
  // Visited in the order of the cells, the lists walk the field's memory
  // forward; cells added since the last sort are few enough to leave.
  for (auto [list, sorted] :
       {std::pair{&growing_, &growingSorted_}, std::pair{&drifting_, &driftingSorted_}}) {
    if (list->size() < *sorted + *sorted / 4 + 16) continue;
    std::sort(list->begin(), list->end());
    *sorted = list->size();
  }
}

// The comparison uses the exact sum: an occupied open cell holds at least one
// registration of its own, so a neighbour that has stopped at the top of the
// 32-bit range still lifts the sum above every 32-bit threshold.
void World::AggregateCell(std::size_t index) {
  TCell& cell = Cells.cells_[index];
  aggregated_[index] = 1;
  cell.GreenLevel = 255;
  for (const std::int32_t agent : cell.AgentIndices)
    Agents[static_cast<std::size_t>(agent)].Moving = 0;
  if (canvas_) {
    cell.Draw(*canvas_);
    paintedOver_.push_back(static_cast<std::int32_t>(index));
  }
}

// Painting every cell row by row leaves each pixel in the colour of the last
// cell that covers it: pixel (x, y) shows cell (x / 3, y / 3), the last
// column and row of cells also covering the pixel beyond them. While the
// cells keep the geometry they were built with, the field is painted that
// way, a pixel row at a time, with the same result.
void World::PaintField() {
  std::vector<TCell>& cells = Cells.cells_;
  paintedOver_.clear();
  if (Cells.changed_) {
    fieldPainted_ = false;
    for (const TCell& cell : cells)
      cell.Draw(*canvas_);
    return;
  }
  fieldPainted_ = true;
  const std::int32_t columns = GridColumns;
  const int width = std::min(canvas_->Width(), CellPitch * columns + 1);
  const int height = std::min(canvas_->Height(), CellPitch * GridRows + 1);
  const std::uint32_t open = TCanvas::ToPixel(clBlack);
  const std::uint32_t green = TCanvas::ToPixel(clLime);
  paintRow_.resize(static_cast<std::size_t>(CellPitch * columns + 1));
  for (std::int32_t r = 0; r < GridRows; ++r) {
    const int top = CellPitch * r;
    if (top >= height) break;
    const std::uint8_t* aggregated = aggregated_.data() + static_cast<std::size_t>(r) * columns;
    std::uint32_t* pixel = paintRow_.data();
    for (std::int32_t c = 0; c < columns; ++c, pixel += CellPitch)
      pixel[0] = pixel[1] = pixel[2] = aggregated[c] ? green : open;
    pixel[0] = aggregated[columns - 1] ? green : open;
    const int bottom = std::min(height, r == GridRows - 1 ? top + CellPitch + 1 : top + CellPitch);
    for (int y = top; y < bottom; ++y)
      std::copy_n(paintRow_.data(), width, canvas_->ScanLine(y));
  }
}

// Since the field was last painted whole, only the squares of the cells
// painted over it (by an agent's registration, by aggregating, by a dot at
// the setup) can differ from it: each covers its own cell's pixels, and every
// dot lies inside the square of the cell its agent registers in. Painting
// those squares as the field shows them, with the colours of now, gives the
// same picture as painting the whole field. Nothing else paints the canvas
// between steps; attaching one starts over with the whole field.
void World::RepaintField() {
  const std::int32_t columns = GridColumns;
  const std::int32_t rows = GridRows;
  const int width = std::min(canvas_->Width(), CellPitch * columns + 1);
  const int height = std::min(canvas_->Height(), CellPitch * rows + 1);
  const std::uint32_t colours[2] = {TCanvas::ToPixel(clBlack), TCanvas::ToPixel(clLime)};
  const auto colour = [&](std::int32_t c, std::int32_t r) {
    return colours[aggregated_[static_cast<std::size_t>(std::min(r, rows - 1)) *
                                   static_cast<std::size_t>(columns) +
                               static_cast<std::size_t>(std::min(c, columns - 1))]];
  };
  for (const std::int32_t index : paintedOver_) {
    // Attached agents paint their cells' squares whole again in this step,
    // over whatever is beneath.
    if (attachedCount_[static_cast<std::size_t>(index)] > 0) continue;
    const std::int32_t c = index % columns;
    const std::int32_t r = index / columns;
    const int left = CellPitch * c;
    const int top = CellPitch * r;
    // The square's first three pixel columns and rows show the cell, the
    // fourth the cell to the right or below.
    const std::uint32_t here = colour(c, r);
    const std::uint32_t right = colour(c + 1, r);
    const std::uint32_t below = colour(c, r + 1);
    const std::uint32_t belowRight = colour(c + 1, r + 1);
    const int bottom = std::min(height, top + 4);
    if (left + 4 <= width) {
      for (int y = top; y < bottom; ++y) {
        std::uint32_t* pixel = canvas_->ScanLine(y) + left;
        const bool last = y == top + 3;
        pixel[0] = pixel[1] = pixel[2] = last ? below : here;
        pixel[3] = last ? belowRight : right;
      }
      continue;
    }
    for (int y = top; y < bottom; ++y) {
      std::uint32_t* pixel = canvas_->ScanLine(y);
      const bool last = y == top + 3;
      for (int x = left; x < width; ++x)
        pixel[x] = x == left + 3 ? (last ? belowRight : right) : (last ? below : here);
    }
  }
  paintedOver_.clear();
}

std::int64_t World::SumNeighbourhood(std::int32_t c, std::int32_t r) {
  Cells.changed_ = true;
  std::vector<TCell>& cells = Cells.cells_;
  TCell& cell = cells[Cells.Index(c, r)];
  std::int64_t sum = cell.NeighbourSum;
  ForEachNeighbour(c, r, [&](std::size_t neighbour) { sum += cells[neighbour].State; });
  cell.NeighbourSum = ClampToInt32(sum);
  return sum;
}

void World::Report() {
  ++StepCount;
  if (host_) host_->SetStepsCaption(IntToStr(StepCount));
  if (StepCount < ChartSteps && chart_) {
    chart_->SetDataColor(clRed);
    chart_->AddLineTo(static_cast<double>(StepCount), static_cast<double>(FreeCount));
    chart_->Show();
  }
}
