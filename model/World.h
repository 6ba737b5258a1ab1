#pragma once

#include "model/agenten.h"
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
//
// Every mutable access from outside the world marks the grid as changed: the
// step then takes its full sweeps instead of updating only the cells that its
// own bookkeeping knows to have changed.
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

  Column operator[](std::int32_t column) {
    changed_ = true;
    return {cells_.data() + column, columns_};
  }
  TCell& At(std::int32_t column, std::int32_t row) {
    changed_ = true;
    return cells_[Index(column, row)];
  }
  const TCell& At(std::int32_t column, std::int32_t row) const { return cells_[Index(column, row)]; }

  std::vector<TCell>& RowMajor() {
    changed_ = true;
    return cells_;
  }
  const std::vector<TCell>& RowMajor() const { return cells_; }

private:
  friend class World;

  std::size_t Index(std::int32_t column, std::int32_t row) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column);
  }

  std::int32_t columns_ = 0;
  std::vector<TCell> cells_;
  bool changed_ = true;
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
  static constexpr std::int32_t CellPitch = 3;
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

  // The integer of a population text, refused above MaxPopulation.
  static std::int32_t PopulationSize(const std::string& agentCountText);
  static std::int32_t GridSizeForPixels(std::int32_t pixels);

private:
  struct CellAt {
    std::int32_t column;
    std::int32_t row;
  };
  std::size_t IndexOf(CellAt at) const { return Cells.Index(at.column, at.row); }
  CellAt CellOfAgent(const TAgent& agent) const {
    // round((p - 2) / 3) for the reachable p >= 1, in integers.
    return {(2 * agent.PositionX - 1) / 6, (2 * agent.PositionY - 1) / 6};
  }
  // Calls visit with the row-major index of each cell of the wrapped 3 x 3
  // block around (c, r), row by row; on a field narrower than three cells a
  // cell comes as often as the wrap names it.
  template <class Visit> void ForEachNeighbour(std::int32_t c, std::int32_t r, Visit&& visit) const {
    for (std::int32_t dr = -1; dr <= 1; ++dr) {
      std::int32_t rr = r + dr;
      if (rr < 0) rr = GridRows - 1;
      if (rr > GridRows - 1) rr = 0;
      for (std::int32_t dc = -1; dc <= 1; ++dc) {
        std::int32_t cc = c + dc;
        if (cc < 0) cc = GridColumns - 1;
        if (cc > GridColumns - 1) cc = 0;
        visit(Cells.Index(cc, rr));
      }
    }
  }

  // The step that visits every cell and every agent, for a world whose
  // cells or agents may have been changed from outside, and the step that
  // follows the changes its bookkeeping knows of.
  void FullClear();
  void FullMoveAndRegister();
  void FullAggregate(std::int32_t threshold);
  void Rebuild();
  bool CanFollow();
  void TrackedClear();
  void TrackedMoveAndRegister();
  void TrackedAggregate(std::int32_t threshold);
  void UpdateSums();
  void SweepSums();

  void MoveAgent(TAgent& agent);
  void RegisterFree(std::int32_t i, CellAt at);
  void PaintRegistration(const TAgent& agent, std::size_t cell);
  void ClearNeighbourSums();
  void AggregateCell(std::size_t index);
  void PaintField();
  void RepaintField();
  void MarkChanged(CellAt at, std::size_t index, std::int64_t delta);
  void Report();

  TCanvas* canvas_ = nullptr;
  ChartOperations* chart_ = nullptr;
  StepHost* host_ = nullptr;
  std::vector<std::int64_t> sumScratch_;

  // The bookkeeping that lets a step touch only what changes. It holds while
  // neither the grid nor the agents have been changed from outside; the
  // step checks that before it trusts it.
  //
  // Attached agents stand on aggregated cells and never move, so an
  // aggregated cell's State grows by the same count in every step, and every
  // cell's neighbourhood sum by the counts of the aggregated cells around
  // it, its drift. Only free agents and the cells they leave or enter change
  // anything else.
  bool tracking_ = false;
  // Whether this step takes the sums afresh from the States in order rather
  // than following each change; and how many cells one free agent weighs
  // against in that choice, as measured.
  bool sweepSums_ = false;
  static constexpr std::size_t kSweepPerFreeAgent = 32;
  // Agents that walk before any of them registers.
  static constexpr std::size_t kBatch = 16;
  // Every cell's State, in row-major order.
  std::vector<std::int32_t> states_;
  // The cell each attached agent stands on, -1 for a free agent.
  std::vector<std::int32_t> attachedCell_;
  // Per cell: its attached agents, and the sum of that count over its
  // wrapped 3 x 3 block.
  std::vector<std::int32_t> attachedCount_;
  std::vector<std::int64_t> drift_;
  // The cells with attached agents, and the cells with a drift.
  std::vector<std::int32_t> growing_;
  std::vector<std::int32_t> drifting_;
  // How many of them were in order after the last sort.
  std::size_t growingSorted_ = 0;
  std::size_t driftingSorted_ = 0;
  // Agents free at the start of the step, in agent order.
  std::vector<std::int32_t> free_;
  // Open cells registered in by the step (each once), and aggregated cells
  // that free agents registered in, whose lists then hold more than their
  // attached agents; each for this step and for the one before.
  std::vector<CellAt> registered_;
  std::vector<CellAt> registeredBefore_;
  std::vector<CellAt> visited_;
  std::vector<CellAt> visitedBefore_;
  std::vector<std::uint32_t> visitedIn_;
  // The cells whose State changes in this step beyond their drift, with the
  // change, and the exact (unclamped) neighbourhood sum of every cell.
  std::vector<CellAt> changedCells_;
  std::vector<std::int64_t> stateChange_;
  std::vector<std::int64_t> exactSums_;
  std::vector<std::uint32_t> changedIn_;
  // 1 where the cell is aggregated, for painting the field by rows.
  std::vector<std::uint8_t> aggregated_;
  std::vector<std::uint32_t> paintRow_;
  // Whether the canvas shows the whole field as painted by the world, and
  // the cells whose squares were painted over it since.
  bool fieldPainted_ = false;
  std::vector<std::int32_t> paintedOver_;
  std::uint32_t round_ = 0;
};
