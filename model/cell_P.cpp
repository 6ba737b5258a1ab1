/*
 * Paints a cell as one plain square; equal pen and brush colours leave no visible outline.
 */
#include "model/cell_P.h"

#include "platform/Canvas.h"

void TCell::Draw(TCanvas& canvas) const {
  canvas.Pen.Width = 0;
  const TColor color = static_cast<TColor>(GreenLevel & 0xFF) << 8;
  canvas.Brush.Color = color;
  canvas.Pen.Color = color;
  canvas.Rectangle(PositionX - Size, PositionY - Size, PositionX + Size, PositionY + Size);
}
