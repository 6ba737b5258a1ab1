/*
 * Draws rectangles and ellipses on canvases a few pixels wide and compares the result with rows of
 * text. Each test sets the pen and brush colours first, since a shape takes the colours in force
 * when it is drawn, and then has Picture read the pixels back one at a time. One test also reads
 * the raw pixel words, where the order of the colour bytes shows.
 */
#include "platform/Canvas.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The canvas as rows of characters: '.' white, 'k' black, 'r' red, 'g' lime, '?' other.
std::string Picture(const TCanvas& canvas, int x0, int y0, int x1, int y1) {
  std::string out;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      switch (canvas.Pixel(x, y)) {
      case clWhite:
        out += '.';
        break;
      case clBlack:
        out += 'k';
        break;
      case clRed:
        out += 'r';
        break;
      case clLime:
        out += 'g';
        break;
      default:
        // A colour without a letter of its own shows as '?', so a wrong colour fails the
        // comparison instead of passing for white.
        out += '?';
      }
    }
    out += '\n';
  }
  return out;
}

TEST(Canvas, StartsWhiteAndStoresPixelsAsRgb32) {
  TCanvas canvas(3, 2);
  EXPECT_EQ(Picture(canvas, 0, 0, 3, 2), "...\n...\n");
  canvas.Pen.Color = canvas.Brush.Color = clRed;
  canvas.Rectangle(0, 0, 1, 1);
  EXPECT_EQ(canvas.Bits()[0], 0xFFFF0000u) << "red must sit in the RGB32 word's red byte";
  // Three pixels of four bytes give 12, with no padding in the row.
  EXPECT_EQ(canvas.BytesPerLine(), 12);
}

TEST(Canvas, RectangleExcludesRightAndBottomAndOutlinesWithThePen) {
  TCanvas canvas(6, 6);
  canvas.Pen.Color = clRed;
  canvas.Brush.Color = clLime;
  canvas.Rectangle(1, 1, 5, 5);
  EXPECT_EQ(Picture(canvas, 0, 0, 6, 6), "......\n"
                                         ".rrrr.\n"
                                         ".rggr.\n"
                                         ".rggr.\n"
                                         ".rrrr.\n"
                                         "......\n");
}

TEST(Canvas, ShapesAreClippedAtEveryEdge) {
  TCanvas canvas(4, 4);
  canvas.Pen.Color = canvas.Brush.Color = clBlack;
  canvas.Rectangle(-2, -2, 2, 2);
  canvas.Rectangle(3, 3, 9, 9);
  // The box is one row high and runs from column -100 up to but not including column 1, so only
  // column 0 of row 2 remains.
  canvas.Ellipse(-100, 2, 1, 3);
  canvas.Rectangle(2, 0, 2, 4); // empty: right == left
  EXPECT_EQ(Picture(canvas, 0, 0, 4, 4), "kk..\n"
                                         "kk..\n"
                                         "k...\n"
                                         "...k\n");
}

// The dot of an agent; at the bitmap's edge it takes the general, clipping path.
TEST(Canvas, TwoByTwoEllipseFillsItsWholeBox) {
  TCanvas canvas(4, 4);
  canvas.Pen.Color = canvas.Brush.Color = clRed;
  canvas.Ellipse(1, 1, 3, 3);
  canvas.Ellipse(3, -1, 5, 1);
  canvas.Pen.Color = clLime;
  // Columns -1 and 0 by rows 3 and 4: only pixel (0, 3) is on the canvas. The brush is still red,
  // so the 'g' there shows that the pen colours it.
  canvas.Ellipse(-1, 3, 1, 5);
  EXPECT_EQ(Picture(canvas, 0, 0, 4, 4), "...r\n"
                                         ".rr.\n"
                                         ".rr.\n"
                                         "g...\n");
}

TEST(Canvas, LargerEllipseLeavesTheCornersAndOutlinesWithThePen) {
  TCanvas canvas(8, 8);
  canvas.Pen.Color = clRed;
  canvas.Brush.Color = clLime;
  canvas.Ellipse(0, 0, 8, 8);
  EXPECT_EQ(Picture(canvas, 0, 0, 8, 8), "..rrrr..\n"
                                         ".rggggr.\n"
                                         "rggggggr\n"
                                         "rggggggr\n"
                                         "rggggggr\n"
                                         "rggggggr\n"
                                         ".rggggr.\n"
                                         "..rrrr..\n");
}

} // namespace
