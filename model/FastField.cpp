#include "model/FastField.h"

#include <algorithm>
#include <stdexcept>

FastField::FastField(std::int32_t columns, std::int32_t rows, std::int32_t maxX, std::int32_t maxY,
                     std::int64_t stepCount, std::int64_t rebasePeriod)
    : columns_(columns), rows_(rows), maxX_(maxX), maxY_(maxY), stepCount_(stepCount), epoch_(stepCount),
      rebasePeriod_(std::max<std::int64_t>(rebasePeriod, 1)) {
  const std::size_t n = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  const auto places = [](std::int32_t max) {
    std::vector<Place> table;
    for (std::int32_t moved = -Rules::CellPitch; moved <= max + Rules::CellPitch; ++moved) {
      const std::int32_t p = Rules::Wrapped(moved, max);
      table.push_back({static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(Rules::CellOf(p))});
    }
    return table;
  };
  placesX_ = places(maxX_);
  for (const Place& place : places(maxY_))
    placesY_.push_back({place.p, place.cell, static_cast<std::uint32_t>(place.cell * columns_)});
  // Zeroed by the system: only the pages that the run writes take memory.
  cells_.resize(n + kPadding);
  linear_.resize(n);
}

std::int32_t FastField::StateAt(std::size_t cell) const {
  if ((cells_[cell] & kGreen) == 0) return static_cast<std::int32_t>(OpenCount(cell));
  return Rules::SaturatedState(std::int64_t{linear_[cell].base} +
                               std::int64_t{linear_[cell].attached} * (stepCount_ - epoch_) +
                               LowCount(cells_[cell]));
}

std::int64_t FastField::OpenNeighbourhoodSum(std::int32_t c, std::int32_t r) const {
  const auto [left, right, up, down] = Around(c, r);
  std::int64_t sum = 0;
  for (const std::int32_t rr : {up, r, down}) {
    const Word* const row = cells_.data() + Index(0, rr);
    sum += LowCount(row[left]) + LowCount(row[c]) + LowCount(row[right]);
  }
  return sum;
}

// An open cell's base is its carried count, or 0.
std::int64_t FastField::OpenCarriedAround(std::size_t cell) const {
  const auto columns = static_cast<std::size_t>(columns_);
  std::int64_t sum = 0;
  for (const std::size_t middle : {cell - columns, cell, cell + columns})
    sum += std::int64_t{linear_[middle - 1].base} + linear_[middle].base + linear_[middle + 1].base;
  return sum;
}

std::int64_t FastField::NeighbourhoodSum(std::int32_t c, std::int32_t r) const {
  const auto [left, right, up, down] = Around(c, r);
  std::int64_t sum = 0;
  for (const std::int32_t rr : {up, r, down}) {
    const std::size_t row = Index(0, rr);
    sum += StateAt(row + static_cast<std::size_t>(left));
    sum += StateAt(row + static_cast<std::size_t>(c));
    sum += StateAt(row + static_cast<std::size_t>(right));
  }
  return sum;
}

// With no State below zero a partial sum only grows, and the sum is known
// to pass the threshold once a part of it does: next to an aggregated cell,
// whose State grows in every step, that is soon.
bool FastField::NeighbourhoodExceeds(std::int32_t c, std::int32_t r, std::int32_t threshold) const {
  const auto [left, right, up, down] = Around(c, r);
  std::int64_t sum = 0;
  for (const std::int32_t rr : {up, r, down}) {
    const std::size_t row = Index(0, rr);
    for (const std::int32_t cc : {left, c, right}) {
      sum += StateAt(row + static_cast<std::size_t>(cc));
      if (Rules::Exceeds(sum, threshold)) return true;
    }
  }
  return false;
}

void FastField::Prefetch(const Touched& t) const {
  const std::int32_t here = t.r;
  const Rules::Neighbours around = Around(t.c, here);
  const auto c = static_cast<std::size_t>(t.c);
  for (const std::int32_t r : {around.up, here, around.down})
    __builtin_prefetch(&cells_[Index(0, r) + c]);
}

// Only a cell next to an aggregated or a carried one reads the linear States
// around it.
void FastField::PrefetchLinear(const Touched& t) const {
  if ((cells_[At(t)] & kReadsBases) == 0) return;
  const Rules::Neighbours around = Around(t.c, t.r);
  // The lines of the cells beside it, unwrapped: the wrapped ones are rare.
  const auto left = static_cast<std::size_t>(t.c == 0 ? 0 : t.c - 1);
  const auto right = static_cast<std::size_t>(t.c == columns_ - 1 ? t.c : t.c + 1);
  for (const std::int32_t r : {around.up, static_cast<std::int32_t>(t.r), around.down}) {
    __builtin_prefetch(&linear_[Index(0, r) + left]);
    __builtin_prefetch(&linear_[Index(0, r) + right]);
  }
}

void FastField::ReadStates(std::span<std::int32_t> out) const {
  if (out.size() != CellCount()) throw std::invalid_argument("the span does not hold every cell");
  for (std::size_t cell = 0; cell < out.size(); ++cell)
    out[cell] = StateAt(cell);
}

void FastField::ReadAggregated(std::span<std::uint8_t> out) const {
  if (out.size() != CellCount()) throw std::invalid_argument("the span does not hold every cell");
  for (std::size_t cell = 0; cell < out.size(); ++cell)
    out[cell] = (cells_[cell] & kGreen) != 0 ? 1 : 0;
}

void FastField::RebaseIfDue(std::int64_t freeAgents) {
  // The step takes attached * (step - epoch) one further, for the cells
  // aggregated so far and for those that its free agents can stop in.
  const std::int64_t reach = std::max(mostAttached_, freeAgents);
  if (stepCount_ - epoch_ >= rebasePeriod_ || (stepCount_ - epoch_ + 1) * reach > kLinearReach) Rebase();
}

void FastField::Rebase() {
  // Keeps every base within 32 bits however long a run goes; a State that
  // has reached the top stays there for good. It comes seldom enough (every
  // 2^30 / attached steps at most) that going through the whole field costs
  // little.
  mostAttached_ = 0;
  for (std::size_t cell = 0; cell < CellCount(); ++cell) {
    if ((cells_[cell] & kGreen) == 0) continue;
    const std::int32_t state = StateAt(cell);
    cells_[cell] &= static_cast<Word>(~kCountMask);
    if (state == Rules::StateMax)
      linear_[cell] = {Rules::StateMax, 0};
    else
      linear_[cell].base = state;
    mostAttached_ = std::max<std::int64_t>(mostAttached_, linear_[cell].attached);
  }
  epoch_ = stepCount_;
}

void FastField::TakeAggregated(std::int32_t c, std::int32_t r, std::int32_t state) {
  if (state < 0) statesNonNegative_ = false;
  linear_[Index(c, r)].base = state;
  MarkAggregated<false>(c, r, kGreen);
  ++aggregatedCount_;
}

void FastField::TakeOpen(std::size_t cell, std::int32_t state) {
  if (state < 0) statesNonNegative_ = false;
  cells_[cell] &= static_cast<Word>(~kCountMask);
  if (state >= 0 && state <= kCountMask) {
    cells_[cell] |= static_cast<Word>(state);
    return;
  }
  linear_[cell].base = state;
  MarkCarried(cell);
}

void FastField::MarkCarried(std::size_t cell) {
  carried_.push_back(cell);
  AroundAndAt(cell, [](Word& word) { word |= kCarried; });
}

void FastField::Carry(std::span<const std::size_t> carried) {
  for (const std::size_t cell : carried) {
    // An open count is at most the population; an aggregated cell's base
    // stops at the top as its State does.
    linear_[cell].base = Folded(linear_[cell].base, kCarry);
    MarkCarried(cell);
  }
}

// A cell that aggregated since, or was aggregated, keeps its base.
void FastField::ClearCarried() {
  for (const std::size_t cell : carried_) {
    if ((cells_[cell] & kGreen) == 0) linear_[cell].base = 0;
    AroundAndAt(cell, [](Word& word) { word &= static_cast<Word>(~kCarried); });
  }
  carried_.clear();
}
