#include "model/World.h"

#include "chart/ChartOperations.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"
#include "platform/Saturating.h"

#include <cassert>

void CellGrid::Allocate(std::int32_t columns, std::int32_t rows) {
  columns_ = columns;
  cells_.clear();
  cells_.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
}

void World::Attach(TCanvas* canvas, ChartOperations* chart, StepHost* host) {
  canvas_ = canvas;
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
}

void World::CreateCells() {
  for (std::int32_t r = 0; r < GridRows; ++r)
    for (std::int32_t c = 0; c < GridColumns; ++c)
      Cells.Construct(CellPitch * c + 2, CellPitch * r + 2, 2);
  ResetCells();
}

void World::ResetCells() {
  for (TCell& cell : Cells.RowMajor()) {
    cell.State = 0;
    cell.GreenLevel = 0;
    if (canvas_) cell.Draw(*canvas_);
  }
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
    if (canvas_) agent.Draw(*canvas_);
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
  ClearCells();
  MoveAndRegister();
  if (AllAttached && host_) host_->DisableTimer();
  std::int32_t threshold = 0;
  try {
    threshold = StrToInt(thresholdText);
  } catch (const EConvertError&) {
    ClearNeighbourSums();
    throw;
  }
  Aggregate(threshold);
  Report();
}

// Clearing writes only what changes: most of a field is already clear, and a
// sweep that only reads is several times cheaper than one that writes every
// cell. NeighbourSum is cleared by Aggregate, which rewrites it anyway, or
// by ClearNeighbourSums when the step ends before aggregation.
void World::ClearCells() {
  for (TCell& cell : Cells.RowMajor()) {
    if (cell.GreenLevel == 0 && cell.State != 0) cell.State = 0;
    if (!cell.AgentIndices.empty()) cell.AgentIndices.clear();
    if (canvas_) cell.Draw(*canvas_);
  }
}

void World::ClearNeighbourSums() {
  for (TCell& cell : Cells.RowMajor())
    if (cell.NeighbourSum != 0) cell.NeighbourSum = 0;
}

void World::MoveAndRegister() {
  FreeCount = 0;
  AllAttached = true;
  const auto count = static_cast<std::int32_t>(Agents.size());
  for (std::int32_t i = 0; i < count; ++i) {
    TAgent& agent = Agents[static_cast<std::size_t>(i)];
    if (agent.Moving == 1) {
      AllAttached = false;
      ++FreeCount;
      agent.ChangeHeading(Random, 2);
      agent.SetPositionX(agent.PositionX + CellPitch * agent.StepX);
      agent.SetPositionY(agent.PositionY + CellPitch * agent.StepY);
      if (agent.PositionX < 0) agent.SetPositionX(MaxX - 2);
      if (agent.PositionX > MaxX) agent.SetPositionX(1);
      if (agent.PositionY < 0) agent.SetPositionY(MaxY - 2);
      if (agent.PositionY > MaxY) agent.SetPositionY(1);
    }
    // round((p - 2) / 3) for the reachable p >= 1, in integers.
    const std::int32_t c = (2 * agent.PositionX - 1) / 6;
    const std::int32_t r = (2 * agent.PositionY - 1) / 6;
    assert(c >= 0 && c < GridColumns && r >= 0 && r < GridRows);
    TCell& cell = Cells.At(c, r);
    cell.State = SaturatingIncrement(cell.State);
    cell.AgentIndices.push_back(i);
    if (canvas_) {
      cell.Draw(*canvas_);
      agent.Draw(*canvas_);
    }
  }
}

std::int64_t World::SumNeighbourhood(std::int32_t c, std::int32_t r) {
  TCell& cell = Cells.At(c, r);
  std::int64_t sum = cell.NeighbourSum;
  for (std::int32_t dr = -1; dr <= 1; ++dr) {
    for (std::int32_t dc = -1; dc <= 1; ++dc) {
      std::int32_t cc = c + dc;
      if (cc < 0) cc = GridColumns - 1;
      if (cc > GridColumns - 1) cc = 0;
      std::int32_t rr = r + dr;
      if (rr < 0) rr = GridRows - 1;
      if (rr > GridRows - 1) rr = 0;
      sum += Cells.At(cc, rr).State;
    }
  }
  cell.NeighbourSum = ClampToInt32(sum);
  return sum;
}

void World::Aggregate(std::int32_t threshold) {
  // Equivalent to clearing NeighbourSum and then SumNeighbourhood for every
  // cell, row by row, but each State
  // is read once: the States of three rows are kept side by side, summed
  // down the columns and then across, with the wrap at both ends.
  //
  // The comparison uses the exact sum: an occupied open cell holds at least
  // one registration of its own, so a neighbour that has stopped at the top
  // of the 32-bit range still lifts the sum above every 32-bit threshold.
  std::vector<TCell>& cells = Cells.RowMajor();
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
    const std::int64_t* above = rowStates[(r + 2) % 3];
    const std::int64_t* here = rowStates[r % 3];
    const std::int64_t* below = rows == 1 ? here : rowStates[(r + 1) % 3];
    if (rows == 1) above = here;
    for (std::size_t c = 0; c < columns; ++c)
      columnSums[c] = above[c] + here[c] + below[c];
    columnSums[-1] = columnSums[columns - 1];
    columnSums[columns] = columnSums[0];

    TCell* row = cells.data() + r * columns;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::int64_t sum =
          columnSums[static_cast<std::ptrdiff_t>(c) - 1] + columnSums[c] + columnSums[c + 1];
      TCell& cell = row[c];
      const std::int32_t stored = ClampToInt32(sum);
      if (cell.NeighbourSum != stored) cell.NeighbourSum = stored;
      if (sum > threshold && cell.GreenLevel == 0 && !cell.AgentIndices.empty()) [[unlikely]] {
        cell.GreenLevel = 255;
        for (const std::int32_t index : cell.AgentIndices)
          Agents[static_cast<std::size_t>(index)].Moving = 0;
        if (canvas_) cell.Draw(*canvas_);
      }
    }
    // Row r + 2, wrapped, goes where row r - 1 was.
    if (r + 1 < rows) load((r + 2) % rows, rowStates[(r + 2) % 3]);
  }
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
