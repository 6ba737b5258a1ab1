#pragma once

#include "platform/Colors.h"

// What the world asks of the free-agent chart. An implementation must:
//  - Reset: remove all elements, then add a move-to element at (0, 0); it
//    redraws nothing.
//  - SetDataColor: the colour of the line-to elements added from now on (each
//    element keeps the colour it was added with).
//  - AddLineTo: add a line-to element at (x, y) in axis units.
//  - Show: redraw the data area with all elements, at once.
//  - SetRangeLow / SetRangeHigh: store the bound unchanged (no swapping, no
//    error) and redraw the whole chart at once.
// No Qt here: the world and its tests use this interface without a display;
// the window's chart implements it.
class ChartOperations {
public:
  enum class Axis { X, Y };

  virtual ~ChartOperations() = default;
  virtual void Reset() = 0;
  virtual void SetDataColor(TColor color) = 0;
  virtual void AddLineTo(double x, double y) = 0;
  virtual void Show() = 0;
  virtual void SetRangeLow(Axis axis, double value) = 0;
  virtual void SetRangeHigh(Axis axis, double value) = 0;
};
