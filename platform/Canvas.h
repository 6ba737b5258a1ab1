#pragma once

#include "platform/Colors.h"

#include <cstdint>
#include <vector>

struct TPen {
  TColor Color = clBlack;
  // 0 and 1 both give one-pixel lines; wider pens are not used by the program.
  int Width = 1;
};

struct TBrush {
  TColor Color = clWhite;
};

// A bitmap that keeps what was painted until it is painted over.
//
// Pixels are stored as 32-bit 0xFFRRGGBB words, row after row without padding,
// which is the layout a window can show as it is (an RGB32 image) without any
// per-pixel conversion. Colours are converted once, when a rectangle or an
// ellipse is painted, not per pixel.
//
// Rectangle and Ellipse take left, top, right, bottom and exclude the right and
// bottom edges, fill with the brush and outline with the pen, as GDI does.
// Everything outside the bitmap is clipped.
class TCanvas {
public:
  TCanvas(int width, int height);

  TPen Pen;
  TBrush Brush;

  void Rectangle(int left, int top, int right, int bottom) {
    // Every cell square of every step comes this way: one colour, inside the
    // bitmap, so it is kept inline and free of the general case's clipping.
    if (Pen.Color == Brush.Color && left >= 0 && top >= 0 && right <= width_ && bottom <= height_ &&
        right - left == 4 && bottom - top == 4) {
      const std::uint32_t pixel = ToPixel(Pen.Color);
      std::uint32_t* row = Row(top) + left;
      for (int y = 0; y < 4; ++y, row += width_)
        row[0] = row[1] = row[2] = row[3] = pixel;
      return;
    }
    PaintRectangle(left, top, right, bottom);
  }
  void Ellipse(int left, int top, int right, int bottom) {
    // An agent's dot: the ellipse in a 2 x 2 box covers the whole box.
    if (Pen.Color == Brush.Color && left >= 0 && top >= 0 && right <= width_ && bottom <= height_ &&
        right - left == 2 && bottom - top == 2) {
      const std::uint32_t pixel = ToPixel(Pen.Color);
      std::uint32_t* row = Row(top) + left;
      row[0] = row[1] = row[width_] = row[width_ + 1] = pixel;
      return;
    }
    PaintEllipse(left, top, right, bottom);
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The colour of one pixel, as a TColor; outside the bitmap: clWhite.
  TColor Pixel(int x, int y) const;
  const std::uint32_t* Bits() const { return pixels_.data(); }
  // The pixels of row y, for painters that fill whole rows at once.
  std::uint32_t* ScanLine(int y) { return Row(y); }
  int BytesPerLine() const { return width_ * 4; }

  static std::uint32_t ToPixel(TColor color) {
    return 0xFF000000u | ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
  }
  static TColor FromPixel(std::uint32_t pixel);

private:
  void PaintRectangle(int left, int top, int right, int bottom);
  void PaintEllipse(int left, int top, int right, int bottom);
  std::uint32_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }

  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};
