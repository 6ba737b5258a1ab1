/*
 * Edits build one element list, copied only when a reset would lose the drawn picture.
 */
#include "session/ChartModel.h"

void ChartModel::Reset() {
  if (live_) {
    // Skipped on a repeated reset, which would replace the picture with undrawn elements.
    shown_ = elements_;
    live_ = false;
  }
  elements_.clear();
  elements_.push_back({0, 0, 0});
}

void ChartModel::AddLineTo(double x, double y) { elements_.push_back({x, y, 0xFF000000u | color_}); }

void ChartModel::SetRangeLow(Axis axis, double value) {
  ranges_[Slot(axis)] = value;
  Draw();
}

void ChartModel::SetRangeHigh(Axis axis, double value) {
  ranges_[Slot(axis) + 1] = value;
  Draw();
}

void ChartModel::Draw() {
  live_ = true;
  ++drawings_;
}
