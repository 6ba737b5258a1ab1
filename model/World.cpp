#include "model/World.h"

#include "model/ChartOperations.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <cassert>

void CellGrid::Allocate(std::int32_t columns, std::int32_t rows) {
  columns_ = columns;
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
  for (TCell& cell : Cells.cells_) {
    cell.State = 0;
    cell.GreenLevel = 0;
    if (canvas_) cell.Draw(*canvas_);
  }
  // Every cell painted in order is the field as the steps paint it.
  fieldPainted_ = canvas_ != nullptr;
  shown_.assign(Cells.cells_.size(), 0);
  paintedOver_.clear();
  if (chart_) chart_->Reset();
}

std::int32_t World::PopulationSize(const std::string& agentCountText, std::int32_t most) {
  const std::int32_t n = StrToInt(agentCountText);
  if (n > most)
    throw EPopulationTooLarge("Die Agentenzahl " + IntToStr(n) + " ist zu groß: höchstens " + IntToStr(most) +
                              " Agenten sind möglich");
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
  Rules::PlacePopulation(Random, GridColumns, GridRows, static_cast<std::int32_t>(Agents.size()),
                         [&](std::int32_t i, std::int32_t x, std::int32_t y, std::int32_t direction) {
                           TAgent& agent = Agents[static_cast<std::size_t>(i)];
                           agent.SetPositionX(x);
                           agent.SetPositionY(y);
                           agent.SetHeading(45 * direction);
                           agent.SetSize(1);
                           agent.Moving = 1;
                           if (canvas_) {
                             agent.Draw(*canvas_);
                             paintedOver_.push_back(static_cast<std::int32_t>(IndexOf(CellOfAgent(agent))));
                           }
                         });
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
  Clear();
  MoveAndRegister();
  StopCheck();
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

// Open cells lose their registrations' count, every cell its registrations;
// then the field is painted as every cell painted in order shows it.
void World::Clear() {
  std::vector<TCell>& cells = Cells.cells_;
  shown_.resize(cells.size(), 0);
  // Written without a branch: which cells held agents follows no pattern.
  const auto clear = [](TCell& cell) {
    cell.State = cell.GreenLevel == 0 ? 0 : cell.State;
    cell.AgentIndices.clear();
  };
  if (!canvas_) {
    for (TCell& cell : cells)
      clear(cell);
    return;
  }
  // The squares are painted in pixel rows while every cell keeps the
  // geometry it was built with and shows black or lime; a cell whose colour
  // changed since the last step, from outside too, is repainted.
  bool asBuilt = cells.size() == static_cast<std::size_t>(GridColumns) * static_cast<std::size_t>(GridRows);
  std::size_t i = 0;
  for (std::int32_t r = 0; r < GridRows && i < cells.size(); ++r) {
    for (std::int32_t c = 0; c < GridColumns && i < cells.size(); ++c, ++i) {
      TCell& cell = cells[i];
      clear(cell);
      asBuilt &= (cell.PositionX == CellPitch * c + 2) & (cell.PositionY == CellPitch * r + 2) & (cell.Size == 2) &
                 ((cell.GreenLevel == 0) | (cell.GreenLevel == 255));
      const std::uint8_t aggregated = cell.GreenLevel != 0;
      if (aggregated != shown_[i]) [[unlikely]] {
        shown_[i] = aggregated;
        paintedOver_.push_back(static_cast<std::int32_t>(i));
      }
    }
  }
  for (; i < cells.size(); ++i)
    clear(cells[i]);
  PaintField(asBuilt);
}

void World::MoveAndRegister() {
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
    cell.State = Rules::Registered(cell.State);
    cell.AgentIndices.push_back(i);
    if (canvas_) PaintRegistration(agent, index);
  }
}

void World::StopCheck() {
  if (AllAttached && host_) host_->DisableTimer();
}

void World::MoveAgent(TAgent& agent) {
  agent.ChangeHeading(Random, 2);
  agent.SetPositionX(Rules::Wrapped(agent.PositionX + CellPitch * agent.StepX, MaxX));
  agent.SetPositionY(Rules::Wrapped(agent.PositionY + CellPitch * agent.StepY, MaxY));
}

void World::PaintRegistration(const TAgent& agent, std::size_t cell) {
  Cells.cells_[cell].Draw(*canvas_);
  agent.Draw(*canvas_);
  paintedOver_.push_back(static_cast<std::int32_t>(cell));
}

// Equivalent to clearing NeighbourSum and then SumNeighbourhood for every
// cell, row by row, but each State is read once: the States of three rows
// are kept side by side, summed down the columns and then across, with the
// rows and columns beyond the edges the ones the wrap names. Aggregating
// changes no State, so no cell's sum depends on which cells aggregated
// before it.
void World::Aggregate(std::int32_t threshold) {
  std::vector<TCell>& cells = Cells.cells_;
  const auto columns = static_cast<std::size_t>(GridColumns);
  const auto rows = static_cast<std::size_t>(GridRows);
  // Three row buffers, and the column sums with one wrapped copy at each
  // end. The rows stay in 32 bits: copied out of the cells into 64 bits,
  // the compiler's vectorised copy stalls on its own stores.
  rowScratch_.resize(3 * columns);
  sumScratch_.resize(columns + 2);
  std::int32_t* rowStates[3] = {rowScratch_.data(), rowScratch_.data() + columns,
                                rowScratch_.data() + 2 * columns};
  std::int64_t* const columnSums = sumScratch_.data() + 1;
  const auto load = [&](std::int32_t row, std::int32_t* into) {
    const TCell* cell = cells.data() + static_cast<std::size_t>(row) * columns;
    for (std::size_t c = 0; c < columns; ++c)
      into[c] = cell[c].State;
  };
  // The columns beside the first and the last are the same in every row.
  const Rules::Neighbours first = Rules::Around(0, 0, GridColumns, GridRows);
  const auto beforeFirst = static_cast<std::size_t>(first.left);
  const auto afterLast =
      static_cast<std::size_t>(Rules::Around(GridColumns - 1, 0, GridColumns, GridRows).right);
  // rowStates[0] holds the row above row r, [1] row r, [2] the row below.
  load(first.up, rowStates[0]);
  load(0, rowStates[1]);
  load(first.down, rowStates[2]);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int32_t* above = rowStates[0];
    const std::int32_t* here = rowStates[1];
    const std::int32_t* below = rowStates[2];
    for (std::size_t c = 0; c < columns; ++c)
      columnSums[c] = std::int64_t{above[c]} + here[c] + below[c];
    columnSums[-1] = columnSums[beforeFirst];
    columnSums[columns] = columnSums[afterLast];

    TCell* row = cells.data() + r * columns;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::int64_t sum =
          columnSums[static_cast<std::ptrdiff_t>(c) - 1] + columnSums[c] + columnSums[c + 1];
      TCell& cell = row[c];
      const std::int32_t stored = ClampToInt32(sum);
      cell.NeighbourSum = stored;
      if (Rules::Aggregates(cell.GreenLevel == 0, !cell.AgentIndices.empty(), sum, threshold)) [[unlikely]]
        AggregateCell(r * columns + c);
    }
    // Row r + 1 is next: its row above is row r, it is the row below, and the
    // row below it the wrap names takes the place of the row above.
    if (r + 1 < rows) {
      std::rotate(rowStates, rowStates + 1, rowStates + 3);
      load(Rules::Around(0, static_cast<std::int32_t>(r + 1), GridColumns, GridRows).down, rowStates[2]);
    }
  }
}

// A step that ends before aggregation leaves every NeighbourSum cleared.
void World::ClearNeighbourSums() {
  for (TCell& cell : Cells.cells_)
    if (cell.NeighbourSum != 0) cell.NeighbourSum = 0;
}

void World::AggregateCell(std::size_t index) {
  TCell& cell = Cells.cells_[index];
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
// way, a pixel row at a time, or, once painted whole, only in the squares
// painted over since.
void World::PaintField(bool asBuilt) {
  if (!asBuilt) {
    fieldPainted_ = false;
    for (const TCell& cell : Cells.cells_)
      cell.Draw(*canvas_);
  } else if (fieldPainted_) {
    RepaintSquares();
  } else {
    fieldPainted_ = true;
    const std::int32_t columns = GridColumns;
    const int width = std::min(canvas_->Width(), CellPitch * columns + 1);
    const int height = std::min(canvas_->Height(), CellPitch * GridRows + 1);
    const std::uint32_t colours[2] = {TCanvas::ToPixel(clBlack), TCanvas::ToPixel(clLime)};
    paintRow_.resize(static_cast<std::size_t>(CellPitch * columns + 1));
    for (std::int32_t r = 0; r < GridRows; ++r) {
      const int top = CellPitch * r;
      if (top >= height) break;
      const std::uint8_t* aggregated = shown_.data() + static_cast<std::size_t>(r) * columns;
      std::uint32_t* pixel = paintRow_.data();
      for (std::int32_t c = 0; c < columns; ++c, pixel += CellPitch)
        pixel[0] = pixel[1] = pixel[2] = colours[aggregated[c]];
      pixel[0] = colours[aggregated[columns - 1]];
      const int bottom = std::min(height, r == GridRows - 1 ? top + CellPitch + 1 : top + CellPitch);
      for (int y = top; y < bottom; ++y)
        std::copy_n(paintRow_.data(), width, canvas_->ScanLine(y));
    }
  }
  paintedOver_.clear();
}

// Since the field was last painted whole, only the squares of the cells
// painted over it can differ from it: each covers its own cell's pixels, and
// every dot lies inside the square of the cell its agent registers in.
// Painting those squares as the field shows them, with the colours of now,
// gives the same picture as painting the whole field. Nothing else paints the
// canvas between steps; attaching one starts over with the whole field.
void World::RepaintSquares() {
  const std::int32_t columns = GridColumns;
  const std::int32_t rows = GridRows;
  const int width = std::min(canvas_->Width(), CellPitch * columns + 1);
  const int height = std::min(canvas_->Height(), CellPitch * rows + 1);
  const std::uint32_t colours[2] = {TCanvas::ToPixel(clBlack), TCanvas::ToPixel(clLime)};
  const auto colour = [&](std::int32_t c, std::int32_t r) {
    return colours[shown_[static_cast<std::size_t>(std::min(r, rows - 1)) * static_cast<std::size_t>(columns) +
                          static_cast<std::size_t>(std::min(c, columns - 1))]];
  };
  for (const std::int32_t index : paintedOver_) {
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
}

std::int64_t World::SumNeighbourhood(std::int32_t c, std::int32_t r) {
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
