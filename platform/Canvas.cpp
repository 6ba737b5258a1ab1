/*
 * Takes the shapes that the inline fast paths of Rectangle and Ellipse pass on: other sizes, two
 * colours, or boxes crossing the bitmap's edge. Each painter converts the colours once, clips the
 * box to the bitmap and writes straight into the pixel rows, while outlines still follow the
 * unclipped box.
 */
#include "platform/Canvas.h"

#include <algorithm>
#include <cstdint>

// Negative sizes become 0. The pixel count uses the clamped members, so both must be declared
// before pixels_.
TCanvas::TCanvas(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, ToPixel(clWhite)) {}

// Drops the alpha byte and swaps red and blue: 0xFFFF0000 becomes 0x0000FF.
TColor TCanvas::FromPixel(std::uint32_t pixel) {
  const std::uint32_t red = (pixel >> 16) & 0xFF;
  const std::uint32_t green = (pixel >> 8) & 0xFF;
  const std::uint32_t blue = pixel & 0xFF;
  return red | (green << 8) | (blue << 16);
}

TColor TCanvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clWhite;
  return FromPixel(pixels_[static_cast<std::size_t>(y) * width_ + x]);
}

void TCanvas::PaintRectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  const std::uint32_t pen = ToPixel(Pen.Color);
  const std::uint32_t brush = ToPixel(Brush.Color);
  const int x0 = std::max(left, 0);
  const int x1 = std::min(right, width_);
  const int y0 = std::max(top, 0);
  const int y1 = std::min(bottom, height_);
  if (x0 >= x1 || y0 >= y1) return;

  if (pen == brush) {
    const int span = x1 - x0;
    std::uint32_t* row = Row(y0) + x0;
    for (int y = y0; y < y1; ++y, row += width_)
      std::fill_n(row, span, pen);
    return;
  }

  // The outline is the one-pixel ring just inside the box; the brush fills the rest.
  for (int y = y0; y < y1; ++y) {
    std::uint32_t* row = Row(y);
    // Compared with the unclipped box, so a side cut off by the bitmap's edge gets no outline
    // there.
    if (y == top || y == bottom - 1) {
      std::fill(row + x0, row + x1, pen);
      continue;
    }
    std::fill(row + x0, row + x1, brush);
    if (left >= x0) row[left] = pen;
    if (right - 1 < x1) row[right - 1] = pen;
  }
}

void TCanvas::PaintEllipse(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  const std::uint32_t pen = ToPixel(Pen.Color);
  const std::uint32_t brush = ToPixel(Brush.Color);
  // A pixel belongs to the ellipse inscribed in the box when its centre lies
  // inside or on it. In doubled coordinates, with a = width and b = height:
  // (dx / a)^2 + (dy / b)^2 <= 1, kept in integers.
  const std::int64_t a = right - left;
  const std::int64_t b = bottom - top;
  const auto inside = [&](int x, int y) {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    // Twice the distance from the pixel's centre to the box's centre. In a 4 x 4 box a corner has
    // dx = dy = -3, and 288 > 256 leaves it out.
    const std::int64_t dx = 2 * static_cast<std::int64_t>(x) + 1 - left - right;
    const std::int64_t dy = 2 * static_cast<std::int64_t>(y) + 1 - top - bottom;
    return dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
  };
  const int x0 = std::max(left, 0);
  const int x1 = std::min(right, width_);
  const int y0 = std::max(top, 0);
  const int y1 = std::min(bottom, height_);
  for (int y = y0; y < y1; ++y) {
    std::uint32_t* row = Row(y);
    for (int x = x0; x < x1; ++x) {
      if (!inside(x, y)) continue;
      if (pen == brush) {
        row[x] = pen;
        continue;
      }
      // An edge pixel has at least one of its four direct neighbours outside the ellipse; being
      // clipped does not count as outside.
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      row[x] = edge ? pen : brush;
    }
  }
}
