#include "bench/reference/DenseReference.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <limits>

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
  columnSums_.assign(2 * static_cast<std::size_t>(columns) + 2, 0);
  if (painted_) {
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), kWhite);
    for (std::int32_t r = 0; r < rows_; ++r)
      for (std::int32_t c = 0; c < columns_; ++c)
        PaintCell(c, r, false);
  }

  const auto n = static_cast<std::size_t>(std::max(agentCount, 0));
  x_.resize(n);
  y_.resize(n);
  direction_.resize(n);
  moving_.assign(n, 1);
  agentCell_.assign(n, 0);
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
    std::fill(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + left,
              pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + right, pixel);
}

// A square of 4 x 4 pixels around the centre (3c + 2, 3r + 2), right and
// bottom edges excluded; a square wholly inside the image, as nearly all
// are, is filled without clipping.
void DenseReference::PaintCell(std::int32_t c, std::int32_t r, bool green) {
  const int left = kPitch * c;
  const int top = kPitch * r;
  const std::uint32_t pixel = green ? kLime : kBlack;
  if (left + 4 > width_ || top + 4 > height_) {
    Fill(left, top, left + 4, top + 4, pixel);
    return;
  }
  std::uint32_t* row = pixels_.data() + static_cast<std::ptrdiff_t>(top) * width_ + left;
  for (int y = 0; y < 4; ++y, row += width_)
    row[0] = row[1] = row[2] = row[3] = pixel;
}

void DenseReference::PaintCell(std::size_t cell) {
  const auto columns = static_cast<std::size_t>(columns_);
  PaintCell(static_cast<std::int32_t>(cell % columns), static_cast<std::int32_t>(cell / columns),
            green_[cell] != 0);
}

// The ellipse in a 2 x 2 box fills the whole box.
void DenseReference::PaintDot(std::size_t agent) {
  Fill(x_[agent] - 1, y_[agent] - 1, x_[agent] + 1, y_[agent] + 1, kRed);
}

void DenseReference::Step(std::int32_t threshold) {
  const std::size_t cells = state_.size();
  const auto columns = static_cast<std::size_t>(columns_);
  const auto rows = static_cast<std::size_t>(rows_);

  // Clear: open cells lose their count, every cell its sum; then paint.
  std::int32_t* const state = state_.data();
  const std::uint8_t* const green = green_.data();
  std::int32_t largest = 0;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    state[cell] = green[cell] ? state[cell] : 0;
    largest = std::max(largest, state[cell]);
  }
  largestState_ = largest;
  std::fill(neighbourSum_.begin(), neighbourSum_.end(), 0);
  if (painted_)
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < columns; ++c)
        PaintCell(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r), green_[r * columns + c] != 0);

  // Move and register.
  freeCount_ = 0;
  allAttached_ = true;
  for (std::size_t i = 0; i < x_.size(); ++i) {
    if (moving_[i]) {
      allAttached_ = false;
      ++freeCount_;
      // A random integer of -2 ... 2 from one real draw: -2 + floor(u * 5).
      const auto turn = static_cast<std::int32_t>(random_.Real() * 5.0) - 2;
      direction_[i] = (direction_[i] + turn + 8) % 8;
      x_[i] += kPitch * kStepX[direction_[i]];
      y_[i] += kPitch * kStepY[direction_[i]];
      if (x_[i] < 0) x_[i] = maxX_ - 2;
      if (x_[i] > maxX_) x_[i] = 1;
      if (y_[i] < 0) y_[i] = maxY_ - 2;
      if (y_[i] > maxY_) y_[i] = 1;
    }
    const std::size_t cell = CellOf(x_[i], y_[i]);
    agentCell_[i] = static_cast<std::int32_t>(cell);
    state_[cell] = SaturatingIncrement(state_[cell]);
    largestState_ = std::max(largestState_, state_[cell]);
    if (painted_) {
      PaintCell(cell);
      PaintDot(i);
    }
  }

  // While no sum of nine States can pass the 32-bit range, the sums are
  // taken in 32 bits, which the sweep does twice as fast.
  aggregatedNow_.clear();
  if (largestState_ <= std::numeric_limits<std::int32_t>::max() / 9)
    Aggregate<std::int32_t>(threshold);
  else
    Aggregate<std::int64_t>(threshold);

  // The agents of a cell that aggregated stop; only free agents stand in
  // open cells, so the free agents are the ones to look at.
  if (!aggregatedNow_.empty()) {
    for (const std::size_t cell : aggregatedNow_)
      green_[cell] = 2;
    for (std::size_t i = 0; i < x_.size(); ++i)
      if (moving_[i] && green_[static_cast<std::size_t>(agentCell_[i])] == 2) moving_[i] = 0;
    for (const std::size_t cell : aggregatedNow_)
      green_[cell] = 1;
  }

  ++stepCount_;
}

template <class Sum> void DenseReference::Aggregate(std::int32_t threshold) {
  const auto columns = static_cast<std::size_t>(columns_);
  const auto rows = static_cast<std::size_t>(rows_);
  const std::int32_t* const state = state_.data();
  const std::uint8_t* const green = green_.data();
  // Aggregate: the wrapped 3 x 3 sums, as the sums of three rows down each
  // column and then of three such column sums across. An open cell holds
  // registrations of this step exactly when its State is not 0; an
  // aggregated cell's State never is, so a cell that is 0 can be passed by.
  // Column sums of one row with the wrapped neighbour at each end, so that
  // cell c sums entries c, c + 1 and c + 2.
  Sum* const columnSums = reinterpret_cast<Sum*>(columnSums_.data());
  Sum* const sums = columnSums + columns + 2;
  std::int32_t* const neighbourSum = neighbourSum_.data();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int32_t* above = state + (r == 0 ? rows - 1 : r - 1) * columns;
    const std::int32_t* here = state + r * columns;
    const std::int32_t* below = state + (r == rows - 1 ? 0 : r + 1) * columns;
    for (std::size_t c = 0; c < columns; ++c)
      columnSums[c + 1] = Sum{above[c]} + here[c] + below[c];
    columnSums[0] = columnSums[columns];
    columnSums[columns + 1] = columnSums[1];
    for (std::size_t c = 0; c < columns; ++c)
      sums[c] = columnSums[c] + columnSums[c + 1] + columnSums[c + 2];
    std::int32_t* const rowSums = neighbourSum + r * columns;
    for (std::size_t c = 0; c < columns; ++c)
      rowSums[c] = ClampToInt32(sums[c]);
    const std::uint8_t* const rowGreen = green + r * columns;
    for (std::size_t c = 0; c < columns; ++c) {
      // Evaluated whole, without a branch per term: most cells fail one
      // term or another in no order a branch could guess.
      const bool aggregates = (here[c] != 0) & (rowGreen[c] == 0) & (sums[c] > threshold);
      if (aggregates) [[unlikely]] {
        const std::size_t cell = r * columns + c;
        green_[cell] = 1;
        aggregatedNow_.push_back(cell);
        if (painted_) PaintCell(cell);
      }
    }
  }
}

std::int64_t DenseReference::AggregatedCells() const {
  return std::count_if(green_.begin(), green_.end(), [](std::uint8_t green) { return green != 0; });
}
