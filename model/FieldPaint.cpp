#include "model/FieldPaint.h"

#include "model/FastWorld.h"
#include "model/World.h"
#include "model/cell_P.h"
#include "platform/Canvas.h"

#include <stdexcept>
#include <vector>

namespace {

void PaintCell(TCanvas& canvas, std::int32_t c, std::int32_t r, bool green) {
  TCell cell(World::CellPitch * c + 2, World::CellPitch * r + 2, 2);
  cell.GreenLevel = green ? 255 : 0;
  cell.Draw(canvas);
}

} // namespace

void PaintAfterLastStep(const FastWorld& world, TCanvas& canvas) {
  const std::int32_t columns = world.Columns();
  const std::int32_t rows = world.Rows();
  const std::vector<TAgent> agents = world.Agents();

  if (world.StepCount() == 0) {
    for (std::int32_t r = 0; r < rows; ++r)
      for (std::int32_t c = 0; c < columns; ++c)
        PaintCell(canvas, c, r, false);
    for (const TAgent& agent : agents)
      agent.Draw(canvas);
    return;
  }
  if (world.OwnSteps() == 0) throw std::logic_error("the last step was not taken here");

  std::vector<bool> greenBefore(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < columns; ++c)
      greenBefore[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                  static_cast<std::size_t>(c)] = world.Aggregated(c, r);
  for (const std::int32_t i : world.AggregatedInLastStep())
    greenBefore[static_cast<std::size_t>(i)] = false;

  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < columns; ++c)
      PaintCell(canvas, c, r,
                greenBefore[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                            static_cast<std::size_t>(c)]);
  for (const TAgent& agent : agents) {
    const std::int32_t c = (2 * agent.PositionX - 1) / 6;
    const std::int32_t r = (2 * agent.PositionY - 1) / 6;
    PaintCell(canvas, c, r,
              greenBefore[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                          static_cast<std::size_t>(c)]);
    agent.Draw(canvas);
  }
  for (const std::int32_t i : world.AggregatedInLastStep())
    PaintCell(canvas, i % columns, i / columns, true);
}
