#pragma once

#include "model/Rules.h"
#include "platform/AtomicRef.h"
#include "platform/HugePages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// The cells of a fast world: what each cell holds, and the reads and marks
// the step makes on them, at a cost that grows with the cells a step touches.
//
// Every cell the step reads is one byte: its registrations of the last step
// in the low bits and its flags in the high ones, so that a cell's test finds
// its flags on the line of its own count, a line holds 64 cells and a field
// of 16384 x 16384 cells takes a quarter of a gigabyte. A count that outgrows
// the low bits (more agents in one cell in one step than they hold, or a
// State a world handed over) keeps the rest exactly in its cell's linear
// State, which an open cell has no other use for: for that step the cell and
// its neighbours are flagged as carried, and their tests take the path that
// reads it.
//
// An open cell's State is its registrations of the last step. An aggregated
// cell's State grows by its attached agents in every step, so it is kept as a
// linear function of the step number and read on demand. Aggregated cells are
// the only ones whose State ever saturates, and a saturating count that only
// grows by one at a time is min(INT32_MAX, exact count), which is what the
// linear form gives once clamped.
//
// What the step does for every agent (the cell of a position, the marks of a
// cell that aggregates) is inline here. The neighbourhood reads, made for
// the cells registered in, are calls: inlined into the step's test of those
// cells they make a step on a large field about a fifth slower.
class FastField {
public:
  using Word = std::uint8_t;
  // The low bits of a word: the count, or a part of it from 1 up. They are 0
  // only for a count of 0, so that a registration knows whether it is the
  // cell's first.
  static constexpr int kCountBits = 4;
  static constexpr Word kCountMask = (1U << kCountBits) - 1;
  // A registration on a full count leaves 1 in the low bits and carries the
  // rest, kCarry, to the linear base.
  static constexpr Word kCarry = kCountMask;
  static Word Registered(Word word) {
    return static_cast<Word>(word + 1 - kCarry * ((word & kCountMask) == kCountMask));
  }
  // Per-cell flags.
  static constexpr Word kGreen = 1U << 4;
  // Aggregated in the step being taken.
  static constexpr Word kNew = 1U << 5;
  // The cell or one of its eight neighbours is aggregated.
  static constexpr Word kNearAggregate = 1U << 6;
  // The cell or one of its eight neighbours counts beyond its low bits, until
  // the next step clears the counts.
  static constexpr Word kCarried = 1U << 7;
  static constexpr Word kReadsBases = kNearAggregate | kCarried;
  static std::int32_t LowCount(Word word) { return word & kCountMask; }

  // A field has at most 65536 columns and rows; the cell's index is worked
  // out again from them, which halves the lists of a large population.
  struct Touched {
    std::uint16_t c;
    std::uint16_t r;
  };
  using TouchedList = std::vector<Touched, HugePageAllocator<Touched>>;

  // An aggregated cell's State is min(INT32_MAX, base + attached * (step -
  // epoch) + count), the step being the last completed one, taken in 64
  // bits. Side by side, as every reader of one reads the other; 32 bits each,
  // which halves the largest array of a large field: the States are rebased
  // before attached * (step - epoch) could take a base below -2^30.
  struct Linear {
    std::int32_t base;
    std::int32_t attached;
  };

  FastField() = default;
  // columns x rows open cells with no registration, at step stepCount, for
  // positions 0 to maxX and 0 to maxY. The rebase period (at least 1) is how
  // often the linear States are folded back into plain counts.
  FastField(std::int32_t columns, std::int32_t rows, std::int32_t maxX, std::int32_t maxY,
            std::int64_t stepCount, std::int64_t rebasePeriod);

  std::int32_t Columns() const { return columns_; }
  std::int32_t Rows() const { return rows_; }
  std::int32_t MaxX() const { return maxX_; }
  std::int32_t MaxY() const { return maxY_; }
  std::size_t CellCount() const { return cells_.size() - kPadding; }
  // The counts of a cell off the edges and of its eight neighbours,
  // summed three at a time as the bytes of 32-bit words, whose fourth byte
  // the masks drop: no lane of the sums passes 9 * 15. Of the words and
  // the columns the step's loop holds, rather than the field's members,
  // which it would read again after every byte it stores.
  static std::int32_t InnerLowSum(const Word* words, std::size_t columns, std::size_t cell) {
    constexpr std::uint32_t kLows = 0x000F0F0FU * kCountMask / 0xF;
    const auto lows = [words](std::size_t from) {
      std::uint32_t word = 0;
      std::memcpy(&word, words + from, sizeof word);
      return word & kLows;
    };
    const std::uint32_t lanes = lows(cell - columns - 1) + lows(cell - 1) + lows(cell + columns - 1);
    return static_cast<std::int32_t>(((lanes * 0x00010101U) >> 16) & 0xFFU);
  }
  std::int64_t StepCount() const { return stepCount_; }
  std::int64_t AggregatedCount() const { return aggregatedCount_; }
  // False once a cell was given a negative State; the step makes none.
  bool StatesNonNegative() const { return statesNonNegative_; }

  std::size_t Index(std::int32_t c, std::int32_t r) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c);
  }
  std::size_t At(const Touched& t) const { return Index(t.c, t.r); }
  // A coordinate after a move, wrapped, and its column or row, from a table
  // rather than Rules::Wrapped's tests and Rules::CellOf's division: one
  // read for both, and fewer values for the walk to keep than the field's
  // ends and its width, which the WebAssembly engine's registers run out
  // of. Tables of every coordinate from -CellPitch to the end + CellPitch;
  // a row's with the index of its first cell.
  struct Place {
    std::uint16_t p;
    std::uint16_t cell;
  };
  const Place* PlacesX() const { return placesX_.data() + Rules::CellPitch; }
  struct RowPlace {
    std::uint16_t p;
    std::uint16_t cell;
    std::uint32_t start;
  };
  const RowPlace* PlacesY() const { return placesY_.data() + Rules::CellPitch; }

  bool Aggregated(std::size_t cell) const { return (cells_[cell] & kGreen) != 0; }
  std::int32_t StateAt(std::size_t cell) const;
  // An open cell's registrations of the last step, the carried part included.
  std::int64_t OpenCount(std::size_t cell) const {
    const Word word = cells_[cell];
    return LowCount(word) + ((word & kReadsBases) ? std::int64_t{linear_[cell].base} : 0);
  }
  // Every cell in one pass, row-major: its State, or 1 where it is
  // aggregated and 0 where open. out must hold every cell;
  // std::invalid_argument otherwise.
  void ReadStates(std::span<std::int32_t> out) const;
  void ReadAggregated(std::span<std::uint8_t> out) const;

  // The array itself, for the step's loops over many cells.
  Word* Words() { return cells_.data(); }
  const Word* Words() const { return cells_.data(); }
  Linear* Linears() { return linear_.data(); }
  // The base after count more registrations, stopped at the top as the
  // State it stands for.
  static std::int32_t Folded(std::int32_t base, std::int64_t count) {
    return Rules::SaturatedState(std::int64_t{base} + count);
  }
  // An aggregated cell's registrations go into its base.
  static void FoldCount(Word& word, Linear& linear) {
    linear.base = Folded(linear.base, LowCount(word));
    word &= static_cast<Word>(~kCountMask);
  }

  // After the registrations of a step, on one thread: the carries of
  // registrations in these cells (one per entry) go to their bases, which
  // for an aggregated cell keeps its State as it is.
  void Carry(std::span<const std::size_t> carried);
  // Before the registrations of a step, on one thread: the carried counts of
  // the open cells are cleared, and the marks of the carries.
  void ClearCarried();

  Rules::Neighbours Around(std::int32_t c, std::int32_t r) const {
    return Rules::Around(c, r, columns_, rows_);
  }
  std::int64_t NeighbourhoodSum(std::int32_t c, std::int32_t r) const;
  // Whether NeighbourhoodSum passes the threshold, for States none of which
  // is negative.
  bool NeighbourhoodExceeds(std::int32_t c, std::int32_t r, std::int32_t threshold) const;
  // The same sum for a cell with no aggregated cell around it.
  std::int64_t OpenNeighbourhoodSum(std::int32_t c, std::int32_t r) const;
  // For a cell off the edges with no aggregated cell around it: what its
  // neighbourhood counts beyond the low bits.
  std::int64_t OpenCarriedAround(std::size_t cell) const;
  // The memory a cell's test reads, in two stages: its flags and counts
  // first, then, once the flags have come, the linear States around it.
  void Prefetch(const Touched& t) const;
  void PrefetchLinear(const Touched& t) const;

  // The cell aggregates, keeping its State, now in the attached form: its
  // registrations become its attached agents. Shared, the flags of a cell
  // next to another thread's are set with atomic operations. Returns the
  // registrations.
  template <bool kShared> std::int32_t Aggregate(const Touched& t);
  void AddAggregated(std::int64_t cells) { aggregatedCount_ += cells; }

  // The most agents attached to one cell.
  void NoteAttached(std::int64_t attached) {
    if (attached > mostAttached_) mostAttached_ = attached;
  }

  // Before a step that freeAgents can register in: folds the linear States
  // back into plain counts when the period is over or the step could take
  // a base out of reach. After the registrations: the step is complete.
  void RebaseIfDue(std::int64_t freeAgents);
  void Advance() { stepCount_ += 1; }

  // Taking over cells as they are: an aggregated one with its State, to which
  // Attach adds its attached agents one by one, or an open one's
  // registrations.
  void TakeAggregated(std::int32_t c, std::int32_t r, std::int32_t state);
  void TakeOpen(std::size_t cell, std::int32_t state);
  void Attach(std::size_t cell) { NoteAttached(++linear_[cell].attached); }

private:
  static constexpr std::int64_t kLinearReach = std::int64_t{1} << 30;

  template <bool kShared> void MarkAggregated(std::int32_t c, std::int32_t r, Word own);
  // The cell and its eight neighbours get bits, or lose them.
  template <class Change> void AroundAndAt(std::size_t cell, const Change& change);
  void MarkCarried(std::size_t cell);
  void Rebase();

  std::int32_t columns_ = 0;
  std::int32_t rows_ = 0;
  std::int32_t maxX_ = 0;
  std::int32_t maxY_ = 0;
  std::int64_t stepCount_ = 0;
  std::int64_t epoch_ = 0;
  std::int64_t rebasePeriod_ = 1;
  bool statesNonNegative_ = true;
  std::int64_t aggregatedCount_ = 0;
  std::int64_t mostAttached_ = 0;
  std::vector<Place> placesX_;
  std::vector<RowPlace> placesY_;
  // The word read beyond the last cell of the row below the last inner one.
  static constexpr std::size_t kPadding = 1;
  // Registrations in the last step and flags. An open cell's State is its
  // count; an aggregated cell's count is added to its base by the next step.
  std::vector<Word, HugePageAllocator<Word>> cells_;
  // The cells that carried since the counts were last cleared.
  std::vector<std::size_t> carried_;
  // Written only at the aggregated cells, which lie scattered over a field
  // that is mostly open.
  std::vector<Linear, HugePageAllocator<Linear, false>> linear_;
};

// Sets own on the cell and marks its neighbourhood.
template <class Change> void FastField::AroundAndAt(std::size_t cell, const Change& change) {
  const auto columns = static_cast<std::size_t>(columns_);
  const auto c = static_cast<std::int32_t>(cell % columns);
  const auto r = static_cast<std::int32_t>(cell / columns);
  const auto [left, right, up, down] = Around(c, r);
  for (const std::int32_t rr : {up, r, down})
    for (const std::int32_t cc : {left, c, right})
      change(cells_[Index(cc, rr)]);
}

template <bool kShared> void FastField::MarkAggregated(std::int32_t c, std::int32_t r, Word own) {
  const auto mark = [this](std::size_t i, Word bits) {
    // Most neighbours of a cell that aggregates are marked already, and
    // reading is much cheaper than an atomic write.
    if constexpr (kShared) {
      AtomicRef<Word> word(cells_[i]);
      if ((word.load(std::memory_order_relaxed) & bits) != bits) word.fetch_or(bits, std::memory_order_relaxed);
    } else
      cells_[i] |= bits;
  };
  mark(Index(c, r), own);
  const auto [left, right, up, down] = Around(c, r);
  for (const std::int32_t rr : {up, r, down})
    for (const std::int32_t cc : {left, c, right})
      mark(Index(cc, rr), kNearAggregate);
}

template <bool kShared> std::int32_t FastField::Aggregate(const Touched& t) {
  const auto cell = At(t);
  constexpr auto kCleared = static_cast<Word>(~kCountMask);
  // Shared, another lane can be marking the cell as a neighbour of its own.
  Word before = 0;
  if constexpr (kShared)
    before = AtomicRef<Word>(cells_[cell]).fetch_and(kCleared, std::memory_order_relaxed);
  else {
    before = cells_[cell];
    cells_[cell] = before & kCleared;
  }
  const auto count = static_cast<std::int32_t>(
      LowCount(before) + ((before & kReadsBases) ? std::int64_t{linear_[cell].base} : 0));
  linear_[cell] = {static_cast<std::int32_t>(count - std::int64_t{count} * (stepCount_ - epoch_)), count};
  MarkAggregated<kShared>(t.c, t.r, kGreen | kNew);
  return count;
}
