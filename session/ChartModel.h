#pragma once

#include "model/ChartOperations.h"

#include <cstdint>
#include <vector>

// The chart operations without a screen: the elements, the bounds, and what
// a chart that draws as the window's does would show. A face that draws the
// chart itself (the page) reads it after each event; tests read it too.
//
// Showing and setting a bound draw the current elements; a reset draws
// nothing, so until the next drawing the chart goes on showing the elements
// it had before.
class ChartModel : public ChartOperations {
public:
  // Laid out as the page reads it: 24 bytes, x and y, then the colour.
  struct Element {
    double X;
    double Y;
    // 0 for the move-to element, else 0xFF000000 | the data colour it was
    // added with.
    std::uint32_t Color;
  };

  void Reset() override;
  void SetDataColor(TColor color) override { color_ = color; }
  void AddLineTo(double x, double y) override;
  void Show() override { Draw(); }
  void SetRangeLow(Axis axis, double value) override;
  void SetRangeHigh(Axis axis, double value) override;

  // Every element, the move-to that starts the line first.
  const std::vector<Element>& Elements() const { return elements_; }
  // The elements on screen: after a reset, the old ones until the next drawing.
  const std::vector<Element>& Shown() const { return live_ ? elements_ : shown_; }
  // x low, x high, y low, y high: the window description's 0 to 1 until set.
  const double* Ranges() const { return ranges_; }
  double RangeLow(Axis axis) const { return ranges_[Slot(axis)]; }
  double RangeHigh(Axis axis) const { return ranges_[Slot(axis) + 1]; }
  // Drawings so far: a face redraws only after one.
  std::uint32_t Drawings() const { return drawings_; }

private:
  static int Slot(Axis axis) { return axis == Axis::X ? 0 : 2; }
  void Draw();

  std::vector<Element> elements_{{0, 0, 0}};
  std::vector<Element> shown_;
  bool live_ = true;
  TColor color_ = clBlack;
  double ranges_[4] = {0, 1, 0, 1};
  std::uint32_t drawings_ = 0;
};
