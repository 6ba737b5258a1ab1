/*
 * Recovers the colours from before the last step by taking the present aggregated flags and
 * clearing those set in that step, then paints in passes whose order matters, as later squares
 * cover earlier pixels.
 */
#include "model/FieldPaint.h"

#include "model/FastWorld.h"
#include "model/Rules.h"
#include "model/cell_P.h"
#include "platform/Canvas.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

void PaintCell(TCanvas& canvas, std::int32_t c, std::int32_t r, bool green) {
  // Neighbouring squares share a pixel line, where the later one wins: column 0 covers x 0 to 3,
  // column 1 starts at 3.
  TCell cell(Rules::CellPitch * c + 2, Rules::CellPitch * r + 2, 2);
  cell.GreenLevel = green ? 255 : 0;
  cell.Draw(canvas);
}

} // namespace

void PaintAfterLastStep(const FastWorld& world, TCanvas& canvas) {
  const std::int32_t columns = world.Columns();
  const std::int32_t rows = world.Rows();
  const std::vector<TAgent> agents = world.Agents();
  const auto index = [&](std::int32_t c, std::int32_t r) {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c);
  };

  if (world.StepCount() == 0) {
    for (std::int32_t r = 0; r < rows; ++r)
      for (std::int32_t c = 0; c < columns; ++c)
        PaintCell(canvas, c, r, false);
    for (const TAgent& agent : agents)
      agent.Draw(canvas);
    return;
  }
  if (world.OwnSteps() == 0) throw std::logic_error("the last step was not taken here");

  // One past the last index is the cell count: 4 columns and 3 rows give 12.
  std::vector<std::uint8_t> greenBefore(index(0, rows));
  world.ReadAggregated(greenBefore);
  for (const std::int32_t i : world.AggregatedInLastStep())
    greenBefore[static_cast<std::size_t>(i)] = 0;

  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < columns; ++c)
      PaintCell(canvas, c, r, greenBefore[index(c, r)] != 0);
  // Repainting the cell wipes the dots of earlier agents in it, so the last one shows.
  for (const TAgent& agent : agents) {
    const std::int32_t c = Rules::CellOf(agent.PositionX);
    const std::int32_t r = Rules::CellOf(agent.PositionY);
    PaintCell(canvas, c, r, greenBefore[index(c, r)] != 0);
    agent.Draw(canvas);
  }
  // Painted last, green hides the dots in these cells; with 10 columns, index 23 is column 3, row
  // 2.
  for (const std::int32_t i : world.AggregatedInLastStep())
    PaintCell(canvas, i % columns, i / columns, true);
}
