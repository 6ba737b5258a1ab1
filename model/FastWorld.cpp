#include "model/FastWorld.h"

#include "model/World.h"
#include "platform/Saturating.h"

#include <limits>
#include <stdexcept>

namespace {

constexpr std::int64_t kStateMax = std::numeric_limits<std::int32_t>::max();

// sin and cos of the eight headings, rounded, as TAgent computes them.
constexpr std::int32_t kStepX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::int32_t kStepY[8] = {1, 1, 0, -1, -1, -1, 0, 1};

std::int32_t ReduceDegrees(std::int32_t heading) {
  const std::int32_t reduced = heading % 360;
  return reduced < 0 ? reduced + 360 : reduced;
}

// round((p - 2) / 3), as the step maps a coordinate to its cell.
std::int32_t CellOf(std::int32_t p) { return (2 * p - 1) / 6; }

} // namespace

FastWorld::FastWorld(const World& world, std::int64_t rebasePeriod, Layout layout)
    : columns_(world.GridColumns), rows_(world.GridRows), maxX_(world.MaxX), maxY_(world.MaxY),
      stepCount_(world.StepCount), epoch_(world.StepCount),
      rebasePeriod_(rebasePeriod < 1 ? 1 : rebasePeriod), freeCount_(world.FreeCount),
      allAttached_(world.AllAttached), random_(world.Random), agents_(world.Agents) {
  const std::vector<TCell>& cells = world.Cells.RowMajor();
  if (columns_ < 1 || rows_ < 1 ||
      cells.size() != static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_))
    throw std::invalid_argument("the world's cells have not been created");

  const std::size_t n = cells.size();
  const bool large = layout == Layout::BySize ? n >= kPrefetchFrom : layout == Layout::CellOrder;
  prefetchDistance_ = large ? kDistance : 0;
  count_.assign(n, 0);
  flags_.assign(n, 0);
  base_.assign(n, 0);
  attached_.assign(n, 0);
  for (std::int32_t r = 0; r < rows_; ++r) {
    for (std::int32_t c = 0; c < columns_; ++c) {
      const std::size_t i = Index(c, r);
      const TCell& from = cells[i];
      if (from.GreenLevel != 0 && from.GreenLevel != 255)
        throw std::invalid_argument("a cell's GreenLevel is neither 0 nor 255");
      if (from.GreenLevel != 0) {
        base_[i] = from.State;
        MarkAggregated(c, r);
      } else if (from.State != 0) {
        count_[i] = from.State;
        touched_.push_back({static_cast<std::int32_t>(i), c, r});
      }
    }
  }
  aggregatedCount_ = static_cast<std::int64_t>(aggregated_.size());

  for (std::size_t i = 0; i < agents_.size(); ++i) {
    const TAgent& agent = agents_[i];
    if (agent.PositionX < 1 || agent.PositionX > maxX_ || agent.PositionY < 1 || agent.PositionY > maxY_)
      throw std::invalid_argument("an agent stands outside the field");
    const std::int32_t c = CellOf(agent.PositionX);
    const std::int32_t r = CellOf(agent.PositionY);
    if (c >= columns_ || r >= rows_) throw std::invalid_argument("an agent stands outside the field");
    const auto cell = static_cast<std::int32_t>(Index(c, r));
    if (agent.Moving == 1) {
      const std::int32_t heading = ReduceDegrees(agent.Heading);
      if (heading % 45 != 0) throw std::invalid_argument("a free agent's heading is not a multiple of 45");
      free_.push_back({static_cast<std::int32_t>(i), agent.PositionX, agent.PositionY, heading / 45, cell});
    } else {
      if ((flags_[static_cast<std::size_t>(cell)] & kGreen) == 0)
        throw std::invalid_argument("an attached agent stands on an open cell");
      ++attached_[static_cast<std::size_t>(cell)];
    }
  }
  if (prefetchDistance_ > 0) {
    freeByIndex_.reserve(free_.size());
    for (const FreeAgent& agent : free_)
      freeByIndex_.push_back(agent.index);
    draws_.resize(agents_.size());
    stepsSinceSort_ = kSortEvery;
  }
}

std::int32_t FastWorld::StateAt(std::size_t cell) const {
  if ((flags_[cell] & kGreen) == 0) return count_[cell];
  const std::int64_t state = base_[cell] + static_cast<std::int64_t>(attached_[cell]) * (stepCount_ - epoch_);
  return state > kStateMax ? static_cast<std::int32_t>(kStateMax) : static_cast<std::int32_t>(state);
}

void FastWorld::MarkAggregated(std::int32_t c, std::int32_t r) {
  const std::size_t i = Index(c, r);
  flags_[i] |= kGreen;
  aggregated_.push_back(static_cast<std::int32_t>(i));
  const std::int32_t left = c == 0 ? columns_ - 1 : c - 1;
  const std::int32_t right = c == columns_ - 1 ? 0 : c + 1;
  const std::int32_t up = r == 0 ? rows_ - 1 : r - 1;
  const std::int32_t down = r == rows_ - 1 ? 0 : r + 1;
  for (const std::int32_t rr : {up, r, down})
    for (const std::int32_t cc : {left, c, right})
      flags_[Index(cc, rr)] |= kNearAggregate;
}

std::int64_t FastWorld::OpenNeighbourhoodSum(std::int32_t c, std::int32_t r) const {
  const std::int32_t left = c == 0 ? columns_ - 1 : c - 1;
  const std::int32_t right = c == columns_ - 1 ? 0 : c + 1;
  const std::int32_t up = r == 0 ? rows_ - 1 : r - 1;
  const std::int32_t down = r == rows_ - 1 ? 0 : r + 1;
  const auto columns = static_cast<std::size_t>(columns_);
  const std::int32_t* const rowUp = count_.data() + static_cast<std::size_t>(up) * columns;
  const std::int32_t* const rowHere = count_.data() + static_cast<std::size_t>(r) * columns;
  const std::int32_t* const rowDown = count_.data() + static_cast<std::size_t>(down) * columns;
  // Open counts are at most the population, so the 32-bit sum of nine cannot overflow.
  return static_cast<std::int64_t>(rowUp[left]) + rowUp[c] + rowUp[right] + rowHere[left] + rowHere[c] +
         rowHere[right] + rowDown[left] + rowDown[c] + rowDown[right];
}

std::int64_t FastWorld::NeighbourhoodSum(std::int32_t c, std::int32_t r) const {
  // The same wrap as World::SumNeighbourhood: on a field one or two cells
  // wide a cell is its own neighbour, or its neighbour's twice.
  const std::int32_t left = c == 0 ? columns_ - 1 : c - 1;
  const std::int32_t right = c == columns_ - 1 ? 0 : c + 1;
  const std::int32_t up = r == 0 ? rows_ - 1 : r - 1;
  const std::int32_t down = r == rows_ - 1 ? 0 : r + 1;
  std::int64_t sum = 0;
  for (const std::int32_t rr : {up, r, down}) {
    const std::size_t row = static_cast<std::size_t>(rr) * static_cast<std::size_t>(columns_);
    sum += StateAt(row + static_cast<std::size_t>(left));
    sum += StateAt(row + static_cast<std::size_t>(c));
    sum += StateAt(row + static_cast<std::size_t>(right));
  }
  return sum;
}

void FastWorld::Prefetch(const Touched& t) const {
  const std::int32_t up = t.r == 0 ? rows_ - 1 : t.r - 1;
  const std::int32_t down = t.r == rows_ - 1 ? 0 : t.r + 1;
  const auto columns = static_cast<std::size_t>(columns_);
  const auto c = static_cast<std::size_t>(t.c);
  __builtin_prefetch(&flags_[static_cast<std::size_t>(t.cell)]);
  for (const std::int32_t r : {up, t.r, down})
    __builtin_prefetch(&count_[static_cast<std::size_t>(r) * columns + c]);
}

void FastWorld::SortByCell() {
  // A stable counting sort by row: agents walk one cell a step, so a few
  // dozen steps after a sort the order still follows the rows closely.
  stepsSinceSort_ = 0;
  std::vector<std::size_t> starts(static_cast<std::size_t>(rows_) + 1, 0);
  for (const FreeAgent& agent : free_)
    ++starts[static_cast<std::size_t>(CellOf(agent.y)) + 1];
  for (std::size_t r = 1; r < starts.size(); ++r)
    starts[r] += starts[r - 1];
  sorted_.resize(free_.size());
  for (const FreeAgent& agent : free_)
    sorted_[starts[static_cast<std::size_t>(CellOf(agent.y))]++] = agent;
  free_.swap(sorted_);
}

void FastWorld::Rebase() {
  // Keeps attached * (step - epoch) far from the 64-bit limit however long a
  // run goes; a State that has reached the top stays there for good.
  for (const std::int32_t i : aggregated_) {
    const auto cell = static_cast<std::size_t>(i);
    const std::int64_t state =
        base_[cell] + static_cast<std::int64_t>(attached_[cell]) * (stepCount_ - epoch_);
    if (state >= kStateMax) {
      base_[cell] = kStateMax;
      attached_[cell] = 0;
    } else {
      base_[cell] = state;
    }
  }
  epoch_ = stepCount_;
}

void FastWorld::Step(std::int32_t threshold) {
  if (prefetchDistance_ > 0)
    StepAs<true>(threshold);
  else
    StepAs<false>(threshold);
}

template <bool kLarge> void FastWorld::StepAs(std::int32_t threshold) {
  if (stepCount_ - epoch_ >= rebasePeriod_) Rebase();
  ++ownSteps_;

  // Clear: only the open cells registered in by the last step hold a count.
  for (const Touched& t : touched_)
    count_[static_cast<std::size_t>(t.cell)] = 0;
  touched_.clear();
  newlyAggregated_.clear();

  // Move and register. Attached agents register too, through the attached
  // term of their cell's State.
  freeCount_ = static_cast<std::int32_t>(free_.size());
  allAttached_ = free_.empty();
  const std::int32_t maxX = maxX_;
  const std::int32_t maxY = maxY_;
  const auto columns = static_cast<std::size_t>(columns_);
  const auto registerAt = [this](std::size_t index, std::int32_t c, std::int32_t r) {
    if (flags_[index] & kGreen) {
      ++base_[index];
    } else {
      if (count_[index] == 0) touched_.push_back({static_cast<std::int32_t>(index), c, r});
      ++count_[index];
    }
  };
  // On a large field moving an agent and registering it are two stages
  // kDistance agents apart: the first asks for its cell's memory, the second
  // uses it. The order of registrations changes no count.
  const std::size_t n = free_.size();
  if constexpr (kLarge) {
    // On a large field free_ is kept in the order of the cells, for the
    // memory's sake, and the draws are made first, in agent order.
    if (++stepsSinceSort_ >= kSortEvery) SortByCell();
    for (const std::int32_t i : freeByIndex_)
      draws_[static_cast<std::size_t>(i)] = random_.Next32();
  }
  // Held apart from free_, which the stores into touched_ could otherwise
  // have changed as far as the compiler knows.
  FreeAgent* const walkers = free_.data();
  for (std::size_t j = 0; j < n; ++j) {
    FreeAgent& agent = walkers[j];
    std::uint32_t draw = 0;
    if constexpr (kLarge) {
      if (j + 2 * kDistance < n)
        __builtin_prefetch(&draws_[static_cast<std::size_t>(walkers[j + 2 * kDistance].index)]);
      draw = draws_[static_cast<std::size_t>(agent.index)];
    } else
      draw = random_.Next32();
    // RandomInRange(-2, 2): floor(u / 2^32 * 5) - 2 is exact in integers.
    const auto turn = static_cast<std::int32_t>((static_cast<std::uint64_t>(draw) * 5u) >> 32) - 2;
    agent.direction = (agent.direction + turn + 8) & 7;
    std::int32_t x = agent.x + World::CellPitch * kStepX[agent.direction];
    std::int32_t y = agent.y + World::CellPitch * kStepY[agent.direction];
    if (x < 0) x = maxX - 2;
    if (x > maxX) x = 1;
    if (y < 0) y = maxY - 2;
    if (y > maxY) y = 1;
    agent.x = x;
    agent.y = y;
    const std::int32_t c = CellOf(x);
    const std::int32_t r = CellOf(y);
    const std::size_t index = static_cast<std::size_t>(r) * columns + static_cast<std::size_t>(c);
    agent.cell = static_cast<std::int32_t>(index);
    if constexpr (kLarge) {
      __builtin_prefetch(&flags_[index]);
      __builtin_prefetch(&count_[index], 1);
      if (j >= kDistance) {
        const FreeAgent& behind = walkers[j - kDistance];
        registerAt(static_cast<std::size_t>(behind.cell), CellOf(behind.x), CellOf(behind.y));
      }
    } else {
      registerAt(index, c, r);
    }
  }
  if constexpr (kLarge) {
    for (std::size_t j = n > kDistance ? n - kDistance : 0; j < n; ++j)
      registerAt(static_cast<std::size_t>(walkers[j].cell), CellOf(walkers[j].x), CellOf(walkers[j].y));
  }
  stepCount_ += 1;

  // Aggregate. Only an open cell registered in this step can aggregate. A cell
  // that does keeps the same State, now in the attached form, and marks its
  // neighbours, so the cells tested after it read the same sums as World's
  // sweep does.
  const std::size_t candidates = touched_.size();
  const Touched* const tested = touched_.data();
  for (std::size_t k = 0; k < candidates; ++k) {
    if constexpr (kLarge) {
      if (k + kDistance < candidates) Prefetch(tested[k + kDistance]);
    }
    const Touched& t = tested[k];
    const auto cell = static_cast<std::size_t>(t.cell);
    const std::int64_t sum =
        (flags_[cell] & kNearAggregate) ? NeighbourhoodSum(t.c, t.r) : OpenNeighbourhoodSum(t.c, t.r);
    if (sum <= threshold) continue;
    const std::int32_t count = count_[cell];
    count_[cell] = 0;
    attached_[cell] = count;
    base_[cell] = count - static_cast<std::int64_t>(count) * (stepCount_ - epoch_);
    MarkAggregated(t.c, t.r);
    flags_[cell] |= kNew;
    newlyAggregated_.push_back(t.cell);
  }
  if (newlyAggregated_.empty()) return;

  // The agents registered in a cell that has just aggregated stop, in agent
  // order; the others keep theirs.
  std::size_t kept = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if constexpr (kLarge) {
      if (j + kDistance < n)
        __builtin_prefetch(&flags_[static_cast<std::size_t>(walkers[j + kDistance].cell)]);
    }
    const FreeAgent agent = walkers[j];
    if (flags_[static_cast<std::size_t>(agent.cell)] & kNew) {
      TAgent& stopped = agents_[static_cast<std::size_t>(agent.index)];
      stopped.Moving = 0;
      stopped.PositionX = agent.x;
      stopped.PositionY = agent.y;
      stopped.Heading = 45 * agent.direction;
      stopped.StepX = kStepX[agent.direction];
      stopped.StepY = kStepY[agent.direction];
    } else {
      walkers[kept++] = agent;
    }
  }
  free_.resize(kept);
  if constexpr (kLarge) {
    std::erase_if(freeByIndex_,
                  [this](std::int32_t i) { return agents_[static_cast<std::size_t>(i)].Moving == 0; });
  }
  for (const std::int32_t i : newlyAggregated_)
    flags_[static_cast<std::size_t>(i)] &= ~kNew;
  aggregatedCount_ += static_cast<std::int64_t>(newlyAggregated_.size());
}

std::vector<TAgent> FastWorld::Agents() const {
  std::vector<TAgent> agents = agents_;
  for (const FreeAgent& agent : free_) {
    TAgent& to = agents[static_cast<std::size_t>(agent.index)];
    to.PositionX = agent.x;
    to.PositionY = agent.y;
    // Before its first step here an agent keeps the heading it came with.
    if (ownSteps_ > 0) {
      to.Heading = 45 * agent.direction;
      to.StepX = kStepX[agent.direction];
      to.StepY = kStepY[agent.direction];
    }
  }
  return agents;
}

void FastWorld::CopyTo(World& world) const {
  std::vector<TCell>& cells = world.Cells.RowMajor();
  if (world.GridColumns != columns_ || world.GridRows != rows_ || cells.size() != count_.size())
    throw std::invalid_argument("the world has another geometry");
  world.StepCount = stepCount_;
  world.FreeCount = freeCount_;
  world.AllAttached = allAttached_;
  world.Random = random_;
  world.Agents = Agents();

  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i].State = StateAt(i);
    cells[i].GreenLevel = (flags_[i] & kGreen) ? 255 : 0;
  }
  if (ownSteps_ == 0) return;
  for (TCell& cell : cells)
    cell.AgentIndices.clear();
  for (std::size_t i = 0; i < world.Agents.size(); ++i) {
    const TAgent& agent = world.Agents[i];
    cells[Index(CellOf(agent.PositionX), CellOf(agent.PositionY))].AgentIndices.push_back(
        static_cast<std::int32_t>(i));
  }
  for (std::int32_t r = 0; r < rows_; ++r)
    for (std::int32_t c = 0; c < columns_; ++c)
      cells[Index(c, r)].NeighbourSum = ClampToInt32(NeighbourhoodSum(c, r));
}
