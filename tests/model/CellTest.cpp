/*
 * Checks a lone cell's starting values and the square it paints, and then how the squares of two
 * neighbours overlap.
 */
#include "model/cell_P.h"
#include "platform/Canvas.h"

#include <gtest/gtest.h>

namespace {

TEST(Cell, ConstructionStoresGeometryAndStartsOpenAndEmpty) {
  const TCell cell(5, 8, 2);
  EXPECT_EQ(cell.PositionX, 5);
  EXPECT_EQ(cell.PositionY, 8);
  EXPECT_EQ(cell.Size, 2);
  EXPECT_EQ(cell.State, 0);
  EXPECT_EQ(cell.GreenLevel, 0);
  EXPECT_EQ(cell.NeighbourSum, 0);
  EXPECT_TRUE(cell.AgentIndices.empty());
}

TEST(Cell, PaintsAFourByFourSquareInItsColour) {
  // The canvas starts white, so neither black nor lime can be mistaken for an unpainted pixel.
  for (const auto& [green, colour] : {std::pair{0, clBlack}, std::pair{255, clLime}}) {
    TCanvas canvas(8, 8);
    TCell cell(2, 2, 2);
    cell.GreenLevel = green;
    cell.Draw(canvas);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(canvas.Pixel(x, y), x < 4 && y < 4 ? colour : clWhite) << x << "," << y;
  }
}

TEST(Cell, TheLaterOfTwoNeighboursCoversTheSharedColumn) {
  TCanvas canvas(8, 4);
  // Centres 2 and 5 are three apart but each square is four wide: columns 0 to 3 and 3 to 6, so
  // drawing order decides column 3.
  TCell first(2, 2, 2), second(5, 2, 2);
  first.GreenLevel = 255;
  first.Draw(canvas);
  second.Draw(canvas);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(canvas.Pixel(2, y), clLime);
    EXPECT_EQ(canvas.Pixel(3, y), clBlack) << "column 3 belongs to whichever cell came last";
    EXPECT_EQ(canvas.Pixel(6, y), clBlack);
    EXPECT_EQ(canvas.Pixel(7, y), clWhite);
  }
}

} // namespace
