#include "bench/reference/DenseReference.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kPitch = 3;
// sin and cos of the eight headings, rounded.
constexpr std::int32_t kStepX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::int32_t kStepY[8] = {1, 1, 0, -1, -1, -1, 0, 1};

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kLime = 0xFF00FF00u;
constexpr std::uint32_t kRed = 0xFFFF0000u;

} // namespace

DenseReference::DenseReference(std::int32_t columns, std::int32_t rows, std::int32_t agentCount,
                               std::uint64_t seed, bool painted, int width, int height)
    : columns_(columns), rows_(rows), maxX_(kPitch * columns), maxY_(kPitch * rows), painted_(painted),
      width_(painted ? width : 0), height_(painted ? height : 0) {
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  state_.assign(cells, 0);
  neighbourSum_.assign(cells, 0);
  green_.assign(cells, 0);
  first_.assign(cells, -1);
  last_.assign(cells, -1);
  if (painted_) {
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), kWhite);
    for (std::size_t cell = 0; cell < cells; ++cell)
      PaintCell(cell);
  }

  const auto n = static_cast<std::size_t>(std::max(agentCount, 0));
  x_.resize(n);
  y_.resize(n);
  direction_.resize(n);
  moving_.assign(n, 1);
  next_.assign(n, -1);
  random_.Seed(seed);
  for (std::size_t i = 0; i < n; ++i) {
    x_[i] = kPitch * static_cast<std::int32_t>(random_.Below(static_cast<std::uint32_t>(columns))) + 2;
    y_[i] = kPitch * static_cast<std::int32_t>(random_.Below(static_cast<std::uint32_t>(rows))) + 2;
    direction_[i] = static_cast<std::int32_t>(random_.Below(8));
    if (painted_) PaintDot(i);
  }
}

// A reachable coordinate p is 3k + 2 (a cell centre) or 3k + 1 (after a
// wrap), and round((p - 2) / 3) is k in both cases.
std::size_t DenseReference::CellOf(std::int32_t x, std::int32_t y) const {
  return static_cast<std::size_t>(y / kPitch) * static_cast<std::size_t>(columns_) +
         static_cast<std::size_t>(x / kPitch);
}

void DenseReference::Fill(int left, int top, int right, int bottom, std::uint32_t pixel) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] =
          pixel;
}

// A square of 4 x 4 pixels around the centre, right and bottom edges excluded.
void DenseReference::PaintCell(std::size_t cell) {
  const auto c = static_cast<std::int32_t>(cell % static_cast<std::size_t>(columns_));
  const auto r = static_cast<std::int32_t>(cell / static_cast<std::size_t>(columns_));
  const int x = kPitch * c + 2;
  const int y = kPitch * r + 2;
  Fill(x - 2, y - 2, x + 2, y + 2, green_[cell] ? kLime : kBlack);
}

// The ellipse in a 2 x 2 box fills the whole box.
void DenseReference::PaintDot(std::size_t agent) {
  Fill(x_[agent] - 1, y_[agent] - 1, x_[agent] + 1, y_[agent] + 1, kRed);
}

void DenseReference::Step(std::int32_t threshold) {
  const std::size_t cells = state_.size();

  for (std::size_t cell = 0; cell < cells; ++cell) {
    if (!green_[cell]) state_[cell] = 0;
    neighbourSum_[cell] = 0;
    first_[cell] = -1;
    last_[cell] = -1;
    if (painted_) PaintCell(cell);
  }

  freeCount_ = 0;
  allAttached_ = true;
  for (std::size_t i = 0; i < x_.size(); ++i) {
    if (moving_[i]) {
      allAttached_ = false;
      ++freeCount_;
      const auto turn = static_cast<std::int32_t>(std::floor(random_.Real() * 5.0)) - 2;
      direction_[i] = (direction_[i] + turn + 8) % 8;
      x_[i] += kPitch * kStepX[direction_[i]];
      y_[i] += kPitch * kStepY[direction_[i]];
      if (x_[i] < 0) x_[i] = maxX_ - 2;
      if (x_[i] > maxX_) x_[i] = 1;
      if (y_[i] < 0) y_[i] = maxY_ - 2;
      if (y_[i] > maxY_) y_[i] = 1;
    }
    const std::size_t cell = CellOf(x_[i], y_[i]);
    state_[cell] = SaturatingIncrement(state_[cell]);
    const auto agent = static_cast<std::int32_t>(i);
    next_[i] = -1;
    if (last_[cell] < 0)
      first_[cell] = agent;
    else
      next_[static_cast<std::size_t>(last_[cell])] = agent;
    last_[cell] = agent;
    if (painted_) {
      PaintCell(cell);
      PaintDot(i);
    }
  }

  const auto columns = static_cast<std::size_t>(columns_);
  const auto rows = static_cast<std::size_t>(rows_);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t above = (r == 0 ? rows - 1 : r - 1) * columns;
    const std::size_t here = r * columns;
    const std::size_t below = (r == rows - 1 ? 0 : r + 1) * columns;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t left = c == 0 ? columns - 1 : c - 1;
      const std::size_t right = c == columns - 1 ? 0 : c + 1;
      std::int64_t sum = 0;
      for (const std::size_t row : {above, here, below})
        sum += std::int64_t{state_[row + left]} + state_[row + c] + state_[row + right];
      const std::size_t cell = here + c;
      neighbourSum_[cell] = ClampToInt32(sum);
      if (sum > threshold && !green_[cell] && first_[cell] >= 0) {
        green_[cell] = 1;
        for (std::int32_t i = first_[cell]; i >= 0; i = next_[static_cast<std::size_t>(i)])
          moving_[static_cast<std::size_t>(i)] = 0;
        if (painted_) PaintCell(cell);
      }
    }
  }

  ++stepCount_;
}

std::int64_t DenseReference::AggregatedCells() const {
  return std::count(green_.begin(), green_.end(), std::uint8_t{1});
}

std::vector<std::int32_t> DenseReference::AgentIndices(std::size_t cell) const {
  std::vector<std::int32_t> indices;
  for (std::int32_t i = first_[cell]; i >= 0; i = next_[static_cast<std::size_t>(i)])
    indices.push_back(i);
  return indices;
}
