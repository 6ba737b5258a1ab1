#pragma once

#include "model/agenten.h"
#include "model/Rules.h"
#include "model/cell_P.h"
#include "platform/Exception.h"
#include "platform/Random.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class TCanvas;
class ChartOperations;

// What a step does to the window around the world. An implementation must
// disable the timer that drives the steps when asked, and show the caption as
// the step label's text.
class StepHost {
public:
  virtual ~StepHost() = default;
  virtual void DisableTimer() = 0;
  virtual void SetStepsCaption(const std::string& caption) = 0;
};

// A population size that could not be held; reported like a conversion error.
class EPopulationTooLarge : public Exception {
public:
  using Exception::Exception;
};

// The field's cells, addressed as Cells[column][row] and stored row after row,
// the order in which every sweep of the step visits them.
class CellGrid {
public:
  class Column {
  public:
    Column(TCell* first, std::int32_t stride) : first_(first), stride_(stride) {}
    TCell& operator[](std::int32_t row) const { return first_[static_cast<std::ptrdiff_t>(row) * stride_]; }

  private:
    TCell* first_;
    std::int32_t stride_;
  };

  void Allocate(std::int32_t columns, std::int32_t rows);
  // Constructs the cell of column c, row r; cells must come row by row.
  void Construct(std::int32_t x, std::int32_t y, std::int32_t size) { cells_.emplace_back(x, y, size); }

  Column operator[](std::int32_t column) { return {cells_.data() + column, columns_}; }
  TCell& At(std::int32_t column, std::int32_t row) { return cells_[Index(column, row)]; }
  const TCell& At(std::int32_t column, std::int32_t row) const { return cells_[Index(column, row)]; }

  std::vector<TCell>& RowMajor() { return cells_; }
  const std::vector<TCell>& RowMajor() const { return cells_; }

private:
  friend class World;

  std::size_t Index(std::int32_t column, std::int32_t row) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column);
  }

  std::int32_t columns_ = 0;
  std::vector<TCell> cells_;
};

// The field of cells and the population of agents, with the operations that
// build, reset and step them. It paints on the canvas, reports to the chart
// and asks the host to stop the timer, each only where one is attached, so
// the same world serves the window, the tests and headless runs.
class World {
public:
  // Larger populations are refused before anything is allocated: ten million
  // agents take about 400 MB with their registrations.
  static constexpr std::int32_t MaxPopulation = 10'000'000;
  static constexpr std::int32_t CellPitch = Rules::CellPitch;
  static constexpr std::int32_t ChartSteps = 1000;

  CellGrid Cells;
  std::vector<TAgent> Agents;
  std::int32_t GridColumns = 0;
  std::int32_t GridRows = 0;
  std::int32_t MaxX = 0;
  std::int32_t MaxY = 0;
  // 64 bits, so that the count stays right however long the window runs.
  std::int64_t StepCount = 0;
  // Of the last step: the agents that moved, and whether none did.
  std::int32_t FreeCount = 0;
  bool AllAttached = true;

  TRandom Random;
  // When set, every placement seeds the random source with it instead of the
  // clock, which makes a run reproducible.
  std::optional<std::uint64_t> FixedSeed;

  // The canvas is the world's alone to paint: a step repaints only what
  // the steps before it painted over, so anything else painted on it stays
  // until attaching a canvas (the same one again too) repaints it whole.
  void Attach(TCanvas* canvas, ChartOperations* chart, StepHost* host);

  // Geometry and allocation from the drawing panel's outer size in pixels.
  void CreateGeometry(std::int32_t panelWidth, std::int32_t panelHeight);
  // The same for a field of columns x rows cells (at least one of each).
  void CreateGrid(std::int32_t columns, std::int32_t rows);

  void CreateCells();
  void ResetCells();
  void CreateAgents(const std::string& agentCountText);
  void PlaceAgents();
  // The body of "new Setup".
  void NewSetup(const std::string& agentCountText);
  // One simulation step; the threshold text is converted before aggregation.
  void Step(const std::string& thresholdText);

  // Adds the nine States of the wrapped 3 x 3 block around the cell to its
  // NeighbourSum, which stops at the top of its range; returns the exact sum.
  std::int64_t SumNeighbourhood(std::int32_t c, std::int32_t r);

  // The integer of a population text, refused above most (the window's
  // MaxPopulation unless a world of another kind holds more).
  static std::int32_t PopulationSize(const std::string& agentCountText, std::int32_t most = MaxPopulation);
  static std::int32_t GridSizeForPixels(std::int32_t pixels);

private:
  struct CellAt {
    std::int32_t column;
    std::int32_t row;
  };
  std::size_t IndexOf(CellAt at) const { return Cells.Index(at.column, at.row); }
  static CellAt CellOfAgent(const TAgent& agent) {
    return {Rules::CellOf(agent.PositionX), Rules::CellOf(agent.PositionY)};
  }
  // Calls visit with the row-major index of each cell of the wrapped 3 x 3
  // block around (c, r), row by row.
  template <class Visit> void ForEachNeighbour(std::int32_t c, std::int32_t r, Visit&& visit) const {
    const auto [left, right, up, down] = Rules::Around(c, r, GridColumns, GridRows);
    for (const std::int32_t rr : {up, r, down})
      for (const std::int32_t cc : {left, c, right})
        visit(Cells.Index(cc, rr));
  }

  // The phases of a step, in their order.
  void Clear();
  void MoveAndRegister();
  void StopCheck();
  void Aggregate(std::int32_t threshold);
  void Report();

  void MoveAgent(TAgent& agent);
  void PaintRegistration(const TAgent& agent, std::size_t cell);
  void ClearNeighbourSums();
  void AggregateCell(std::size_t index);
  void PaintField(bool asBuilt);
  void RepaintSquares();

  TCanvas* canvas_ = nullptr;
  ChartOperations* chart_ = nullptr;
  StepHost* host_ = nullptr;
  std::vector<std::int32_t> rowScratch_;
  std::vector<std::int64_t> sumScratch_;

  // Painting every cell in order at the start of a step is the same as
  // repainting only the squares painted over since the field was last shown
  // whole: by a registration, by aggregating, by a dot at the setup, or a
  // cell whose colour changed. shown_ holds 1 where a cell is aggregated as
  // of the last clear, which is the colour its square shows once repainted.
  bool fieldPainted_ = false;
  std::vector<std::uint8_t> shown_;
  std::vector<std::int32_t> paintedOver_;
  std::vector<std::uint32_t> paintRow_;
};
