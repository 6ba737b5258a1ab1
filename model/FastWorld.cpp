#include "model/FastWorld.h"

#include "model/FastPlacement.h"
#include "model/StepTeam.h"
#include "model/World.h"
#include "model/WorldTransfer.h"
#include "platform/AtomicRef.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// The flags of the cell an agent registered in during the step, worked out
// again from its position rather than kept: on a large field every byte of an
// agent is read and written from memory twice a step. The tables are copied
// out of the field, as the compiler cannot rule out aliasing between them and
// the stores into the lists.
class CellFlagsOf {
public:
  explicit CellFlagsOf(const FastField& field)
      : flags_(field.Words()), placesX_(field.PlacesX()), placesY_(field.PlacesY()),
        columns_(static_cast<std::size_t>(field.Columns())) {}
  const FastField::Word& operator()(const FastAgents::FreeAgent& agent) const {
    return flags_[std::size_t{placesY_[agent.y].cell} * columns_ + placesX_[agent.x].cell];
  }

private:
  const FastField::Word* flags_;
  const FastField::Place* placesX_;
  const FastField::RowPlace* placesY_;
  std::size_t columns_;
};

} // namespace

bool FastWorld::CellOrderFor(std::int32_t columns, std::int32_t rows, Layout layout) {
  const std::size_t n = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  return layout == Layout::BySize ? n >= kPrefetchFrom : layout == Layout::CellOrder;
}

FastWorld::FastWorld(const World& world, std::int64_t rebasePeriod, Layout layout)
    : freeCount_(world.FreeCount), allAttached_(world.AllAttached), random_(world.Random) {
  if (world.Agents.size() >= static_cast<std::size_t>(FastAgents::kMostAgents))
    throw std::invalid_argument("more agents than the fast step can hold");
  const std::int32_t columns = world.GridColumns;
  const std::int32_t rows = world.GridRows;
  if (columns < 1 || rows < 1 ||
      world.Cells.RowMajor().size() != static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))
    throw std::invalid_argument("the world's cells have not been created");
  if (world.MaxX >= FastAgents::kCoordinatesBelow || world.MaxY >= FastAgents::kCoordinatesBelow)
    throw std::invalid_argument("a field wider than the fast step can hold");
  field_ = FastField(columns, rows, world.MaxX, world.MaxY, world.StepCount, rebasePeriod);
  TakeCells(world, field_, lanes_[0].touched);
  lanes_[0].touchedCount = lanes_[0].touched.size();
  FastAgents::HeadingList headings(world.Agents.size());
  FastAgents::FreeList free = TakeAgents(world, field_, headings);
  agents_ = FastAgents(std::move(free), std::move(headings), FastAgents::Order::Agents,
                       CellOrderFor(columns, rows, layout), static_cast<std::int32_t>(world.Agents.size()),
                       world.Agents);
}

FastWorld::FastWorld(std::int32_t columns, std::int32_t rows, std::int32_t agents, std::uint64_t seed,
                     std::int64_t rebasePeriod, Layout layout, int threads)
    : random_(seed) {
  if (columns < 1 || rows < 1 || columns > kMostSide || rows > kMostSide)
    throw std::invalid_argument("the field needs 1 to " + std::to_string(kMostSide) + " columns and rows");
  field_ = FastField(columns, rows, Rules::CellPitch * columns, Rules::CellPitch * rows, 0, rebasePeriod);
  const bool cellOrder = CellOrderFor(columns, rows, layout);
  // In cell order the agents are placed straight in the order of the rows,
  // as the first step's sort would leave them.
  const FastAgents::Order order = cellOrder ? FastAgents::Order::Rows : FastAgents::Order::Agents;
  const std::int32_t count = std::max(agents, 0);
  try {
    SetThreads(threads);
  } catch (const std::system_error&) {
    // Refused threads cost speed, not the world.
  }
  FastAgents::HeadingList headings(static_cast<std::size_t>(count));
  FastAgents::FreeList free = PlaceFreeAgents(random_, columns, rows, count, order, headings, team_.get(), Threads());
  agents_ = FastAgents(std::move(free), std::move(headings), order, cellOrder, count, {});
  agents_.SetLanes(lanes_.size());
  if (order == FastAgents::Order::Rows) agents_.KnowRows(rows);
}

FastWorld::FastWorld(FastWorld&&) noexcept = default;
FastWorld& FastWorld::operator=(FastWorld&&) noexcept = default;
FastWorld::~FastWorld() = default;

void FastWorld::ReadStates(std::span<std::int32_t> out) const { field_.ReadStates(out); }
void FastWorld::ReadAggregated(std::span<std::uint8_t> out) const { field_.ReadAggregated(out); }
std::vector<TAgent> FastWorld::Agents() const { return AgentsOf(agents_, ownSteps_ > 0); }

void FastWorld::CopyTo(World& world) const {
  CopyField(field_, Agents(), ownSteps_ > 0, world);
  world.StepCount = field_.StepCount();
  world.FreeCount = freeCount_;
  world.AllAttached = allAttached_;
  world.Random = random_;
}

void FastWorld::SetThreads(int threads, std::size_t fewestAgents) {
  const auto lanes = static_cast<std::size_t>(std::max(threads, 1));
  if (lanes != lanes_.size()) {
    // The threads come first: if the system refuses them, the world steps
    // on as it did.
    std::unique_ptr<StepTeam> team =
        lanes > 1 ? std::make_unique<StepTeam>(static_cast<int>(lanes)) : nullptr;
    std::vector<Lane> next(lanes);
    for (std::size_t i = 0; i < lanes; ++i)
      next[i].number = i;
    agents_.SetLanes(lanes);
    // The cells registered in by the last step are cleared by the next, so
    // they go to lane 0 of the new lanes, as not folded: a folded cell's
    // count is 0, which the base takes in without harm.
    FastField::TouchedList& touched = next[0].touched;
    for (const Lane& lane : lanes_)
      touched.insert(touched.end(), lane.touched.begin(),
                     lane.touched.begin() + static_cast<std::ptrdiff_t>(lane.touchedCount));
    next[0].touchedCount = touched.size();
    team_ = std::move(team);
    lanes_ = std::move(next);
  }
  fewestAgentsShared_ = fewestAgents;
}

template <class Work> void FastWorld::ForEachLane(const Work& work) {
  if (active_ == 1) {
    work(lanes_[0]);
    return;
  }
  team_->Run([&](int lane) { work(lanes_[static_cast<std::size_t>(lane)]); });
}

void FastWorld::Step(std::int32_t threshold) {
  active_ = team_ && agents_.FreeCount() >= fewestAgentsShared_ ? lanes_.size() : 1;
  if (agents_.CellOrder()) {
    if (active_ > 1)
      StepAs<true, true>(threshold);
    else
      StepAs<true, false>(threshold);
  } else {
    if (active_ > 1)
      StepAs<false, true>(threshold);
    else
      StepAs<false, false>(threshold);
  }
}

template <bool kCellOrder, bool kShared> void FastWorld::StepAs(std::int32_t threshold) {
  field_.RebaseIfDue(static_cast<std::int64_t>(agents_.FreeCount()));
  ++ownSteps_;
  newlyAggregated_.clear();

  const std::size_t n = agents_.FreeCount();
  freeCount_ = static_cast<std::int32_t>(n);
  allAttached_ = n == 0;
  agents_.Split(active_);
  if constexpr (kCellOrder) {
    // On a large field the free agents are kept in the order of the cells,
    // for the memory's sake, and the draws are made first, in agent order.
    if (agents_.SortDue()) SortByCell();
  }
  field_.ClearCarried();
  // A step on one thread clears what the lanes of a shared step left.
  for (std::size_t i = active_; i < lanes_.size(); ++i)
    ClearLane(lanes_[i]);
  ForEachLane([&](Lane& lane) {
    ClearLane(lane);
    if constexpr (kCellOrder) DrawLane(lane);
  });
  ForEachLane([&](Lane& lane) { MoveLane<kCellOrder, kShared>(lane); });
  random_.Advance(n);
  field_.Advance();
  for (std::size_t i = 0; i < active_; ++i)
    field_.Carry(lanes_[i].carried);

  // Aggregate: every lane tests the cells it registered in first, then all
  // mark the cells that aggregate.
  ForEachLane([&](Lane& lane) { DecideLane<kCellOrder, kShared>(lane, threshold); });
  std::size_t aggregating = 0;
  for (std::size_t i = 0; i < active_; ++i)
    aggregating += lanes_[i].newlyAggregated.size();
  if (aggregating == 0) return;
  ForEachLane([&](Lane& lane) { AggregateLane<kShared>(lane); });
  for (std::size_t i = 0; i < active_; ++i)
    field_.NoteAttached(lanes_[i].mostStopping);
  StopAndList<kCellOrder>(aggregating);
  field_.AddAggregated(static_cast<std::int64_t>(aggregating));
}

// The agents in the cells that aggregated stop, and the new cells are listed
// in ascending order: when they are many, each lane collects those of its
// band of rows from the flags, else their lists are joined and sorted. The
// lanes share the going through, but the sort is on one thread.
template <bool kCellOrder> void FastWorld::StopAndList(std::size_t aggregating) {
  const bool scan = aggregating * active_ >= field_.CellCount() / kScanFrom;
  bool windows = false;
  if constexpr (kCellOrder) {
    windows = FindWindows();
    if (!windows) agents_.ForgetRows();
  }
  ForEachLane([&](Lane& lane) {
    if (windows) {
      if (active_ == 1) {
        StopInWindows(lane, agents_.Stopped());
      } else {
        lane.stopped.clear();
        StopInWindows(lane, lane.stopped);
      }
    } else if (active_ == 1) {
      // The stopped agents go straight to the one list.
      StopLane<kCellOrder>(lane, agents_.Stopped(), lane.stopping);
    } else {
      const FastAgents::Range& share = agents_.PartOf(lane.number).agents;
      lane.stopped.clear();
      lane.stopped.reserve(share.end - share.begin);
      StopLane<kCellOrder>(lane, lane.stopped, std::numeric_limits<std::size_t>::max());
    }
    if (scan) CollectNewInBand(lane);
  });
  ForEachLane([&](Lane& lane) { KeepIndicesLane(lane); });
  if (active_ > 1) {
    FreeList& stopped = agents_.Stopped();
    for (std::size_t i = 0; i < active_; ++i)
      stopped.insert(stopped.end(), lanes_[i].stopped.begin(), lanes_[i].stopped.end());
  }
  agents_.Keep(active_);
  if (scan) {
    GatherNewInBands(aggregating);
    return;
  }
  for (std::size_t i = 0; i < active_; ++i)
    for (const Touched& t : lanes_[i].newlyAggregated)
      newlyAggregated_.push_back(static_cast<std::int32_t>(field_.At(t)));
  std::sort(newlyAggregated_.begin(), newlyAggregated_.end());
}

void FastWorld::SortByCell() {
  ForEachLane([&](Lane& lane) { agents_.CountRows(lane.number, field_.Rows()); });
  FreeList sorted = agents_.SortedRoom(active_);
  ForEachLane([&](Lane& lane) { agents_.PlaceRows(lane.number, sorted); });
  agents_.TakeSorted(std::move(sorted), active_);
}

// Only the cells registered in by the last step hold a count; an aggregated
// one's goes into its base, unless it went there when the cell was tested.
void FastWorld::ClearLane(Lane& lane) {
  const Touched* const touched = lane.touched.data();
  const std::size_t n = lane.touchedCount;
  FastField::Word* const words = field_.Words();
  constexpr auto kCleared = static_cast<FastField::Word>(~FastField::kCountMask);
  if (lane.folded) {
    const bool prefetch = agents_.CellOrder();
    for (std::size_t k = 0; k < n; ++k) {
      if (prefetch && k + kDistance < n) __builtin_prefetch(&words[field_.At(touched[k + kDistance])], 1);
      words[field_.At(touched[k])] &= kCleared;
    }
  } else {
    FastField::Linear* const linear = field_.Linears();
    for (std::size_t k = 0; k < n; ++k) {
      const auto cell = field_.At(touched[k]);
      if (words[cell] & FastField::kGreen)
        linear[cell].base = FastField::Folded(linear[cell].base, FastField::LowCount(words[cell]));
      words[cell] &= kCleared;
    }
  }
  lane.touchedCount = 0;
  lane.folded = false;
}

// The step's turns of the lane's share of the free agents, in agent order,
// from where the share begins in the one sequence.
void FastWorld::DrawLane(const Lane& lane) {
  const FastAgents::Range& share = agents_.PartOf(lane.number).indices;
  const std::int32_t* const byIndex = agents_.ByIndex();
  std::uint8_t* const headings = agents_.Headings();
  TRandom random = random_;
  random.Advance(share.before);
  for (std::size_t j = share.begin; j < share.end; ++j) {
    std::uint8_t& heading = headings[static_cast<std::size_t>(byIndex[j])];
    heading = FastAgents::Turned(heading, random.Next32());
  }
}

// Moves the lane's agents and registers them. Attached agents register too,
// through the attached term of their cell's State.
template <bool kCellOrder, bool kShared> void FastWorld::MoveLane(Lane& lane) {
  const FastAgents::Range& share = agents_.PartOf(lane.number).agents;
  const std::size_t begin = share.begin;
  const std::size_t end = share.end;
  if (lane.touched.size() < end - begin + 1) lane.touched.resize(end - begin + 1);
  // The list's end moves rather than its count: one value fewer for the
  // walk to keep, which the WebAssembly engine's registers run out of.
  Touched* touched = lane.touched.data();
  FastField::Word* const count = field_.Words();
  // In agent order the carries are written to room for every agent of the
  // share, which keeps a call out of the walk: that spares the WebAssembly
  // engine's registers a good part of its time. In cell order, whose walk
  // holds more, the seldom call costs less than the pointer kept.
  std::size_t* carried = nullptr;
  if constexpr (kCellOrder) {
    lane.carried.clear();
  } else {
    lane.carried.resize(end - begin);
    carried = lane.carried.data();
  }
  // Every registration is written to the list; only a cell's first one
  // stays, which spares a branch that no predictor gets right. Shared, the
  // word changes in one exchange, as a carry must never be seen halfway.
  const auto registerAt = [&](std::int32_t cell, std::int32_t c, std::int32_t r) {
    FastField::Word before = 0;
    if constexpr (kShared) {
      AtomicRef<FastField::Word> word(count[cell]);
      before = word.load(std::memory_order_relaxed);
      while (!word.compare_exchange_weak(before, FastField::Registered(before), std::memory_order_relaxed)) {
      }
    } else {
      before = count[cell];
      count[cell] = FastField::Registered(before);
    }
    *touched = {static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)};
    touched += FastField::LowCount(before) == 0;
    if (FastField::LowCount(before) == FastField::kCountMask) [[unlikely]] {
      if constexpr (kCellOrder)
        lane.carried.push_back(static_cast<std::size_t>(cell));
      else
        *carried++ = static_cast<std::size_t>(cell);
    }
  };
  // The draws come from a copy of the advanced sequence that no call sees:
  // the compiler keeps its state in registers then, where an object passed
  // to Advance would be stored back to memory at every draw.
  TRandom advanced = random_;
  if constexpr (!kCellOrder) advanced.Advance(share.before);
  TRandom random = advanced;
  const std::int32_t columns = field_.Columns();
  // Local pointers rather than the lists themselves: the compiler cannot
  // rule out aliasing between them and the stores into the lists.
  FreeAgent* const walkers = agents_.Walkers();
  std::uint8_t* const headings = agents_.Headings();
  const FastField::Place* const placesX = field_.PlacesX();
  const FastField::RowPlace* const placesY = field_.PlacesY();
  const auto registerWhere = [&](const FreeAgent& agent) {
    const std::int32_t c = placesX[agent.x].cell;
    const std::int32_t r = placesY[agent.y].cell;
    registerAt(r * columns + c, c, r);
  };
#ifdef __wasm__
  // The WebAssembly engine pays for a loop's own round (its stack check, the
  // moves of the values it keeps) in every one: four agents a round pay it
  // once. A native compiler weighs that itself.
#pragma clang loop unroll_count(4)
#endif
  for (std::size_t j = begin; j < end; ++j) {
    const FreeAgent agent = walkers[j];
    std::uint8_t& heading = headings[agent.index];
    if constexpr (kCellOrder) {
      // Turned already, in agent order.
      if (j + 2 * kDistance < end) __builtin_prefetch(&headings[walkers[j + 2 * kDistance].index]);
    } else {
      heading = FastAgents::Turned(heading, random.Next32());
    }
    const std::int32_t direction = FastAgents::DirectionIn(heading);
    const FastField::Place px =
        placesX[static_cast<std::int32_t>(agent.x) + Rules::CellPitch * Rules::StepX[direction]];
    const FastField::RowPlace py =
        placesY[static_cast<std::int32_t>(agent.y) + Rules::CellPitch * Rules::StepY[direction]];
    // The agent's word with its place changed: a fresh one would take its
    // unused bit from the word stored before, one more value to keep.
    FreeAgent moved = agent;
    moved.x = px.p;
    moved.y = py.p;
    walkers[j] = moved;
    const std::int32_t c = px.cell;
    const std::int32_t r = py.cell;
    const auto cell = static_cast<std::int32_t>(py.start) + c;
    if constexpr (kCellOrder) {
      // Moving an agent and registering it are two stages kDistance agents
      // apart: the first prefetches its cell's count, the second uses it. The
      // order of registrations changes no count.
      __builtin_prefetch(&count[cell], 1);
      if (j >= begin + kDistance) {
        registerWhere(walkers[j - kDistance]);
      }
    } else {
      registerAt(cell, c, r);
    }
  }
  if constexpr (kCellOrder) {
    for (std::size_t j = end - std::min(end - begin, kDistance); j < end; ++j)
      registerWhere(walkers[j]);
  }
  lane.touchedCount = static_cast<std::size_t>(touched - lane.touched.data());
  if constexpr (!kCellOrder) lane.carried.resize(static_cast<std::size_t>(carried - lane.carried.data()));
}

// Only an open cell registered in this step can aggregate. Nothing changes
// while the cells are tested: a cell that aggregates keeps the State it has,
// so no cell's sum depends on which were tested before it.
template <bool kCellOrder, bool kShared> void FastWorld::DecideLane(Lane& lane, std::int32_t threshold) {
  lane.newlyAggregated.clear();
  const Touched* const tested = lane.touched.data();
  const std::size_t candidates = lane.touchedCount;
  // Copied out of the members: the compiler cannot rule out aliasing
  // between them and the list's stores.
  const bool nonNegative = field_.StatesNonNegative();
  // A byte stored may be any object's to the compiler, so that what the
  // loop reads of the field after a fold is in locals too.
  FastField::Word* const words = field_.Words();
  FastField::Linear* const linear = field_.Linears();
  const auto columns = static_cast<std::size_t>(field_.Columns());
  // A cell off the edges is at 1 to columns - 2: one unsigned test of c - 1,
  // which also holds no cell of a field one or two wide.
  const auto innerColumns = static_cast<std::uint32_t>(field_.Columns() - 2);
  const auto innerRows = static_cast<std::uint32_t>(field_.Rows() - 2);
  // Most cells are away from the aggregate and from the field's edges,
  // where the neighbourhood wraps: their nine counts lie in three runs of
  // three, every one in its low bits, and the rest of the carried ones in
  // their bases.
  // Taken by value: the loop would read what it refers to again after every
  // store.
  const auto inner = [innerColumns, innerRows](const Touched& t, FastField::Word flags) {
    return (flags & FastField::kNearAggregate) == 0 && static_cast<std::uint32_t>(t.c - 1) < innerColumns &&
           static_cast<std::uint32_t>(t.r - 1) < innerRows;
  };
  // The whole test of an open cell, the neighbourhood's reads that are calls
  // included; by value too, as what the loop's values refer to is kept in
  // memory.
  const auto decide = [this, &lane, words, columns, inner, nonNegative, threshold](const Touched& t) {
    const std::size_t cell = std::size_t{t.r} * columns + t.c;
    const FastField::Word flags = words[cell];
    std::int64_t sum = 0;
    if (inner(t, flags)) {
      sum = FastField::InnerLowSum(words, columns, cell);
      if (flags & FastField::kCarried) sum += field_.OpenCarriedAround(cell);
    } else if (flags & FastField::kReadsBases) {
      if (nonNegative) {
        if (field_.NeighbourhoodExceeds(t.c, t.r, threshold)) lane.newlyAggregated.push_back(t);
        return;
      }
      sum = field_.NeighbourhoodSum(t.c, t.r);
    } else {
      sum = field_.OpenNeighbourhoodSum(t.c, t.r);
    }
    if (Rules::Exceeds(sum, threshold)) lane.newlyAggregated.push_back(t);
  };
  // In agent order the cells that need more than the inner sum, or pass the
  // threshold, are set aside and tested after the loop: with no call in it,
  // the WebAssembly engine keeps the loop's values in registers rather than
  // reloading them in every round. In cell order the memory that the
  // prefetches brought is used at once.
  if (!kCellOrder && lane.aside.size() < candidates) lane.aside.resize(candidates);
  Touched* aside = lane.aside.data();
  for (std::size_t k = 0; k < candidates; ++k) {
    if constexpr (kCellOrder) {
      if (k + 2 * kDistance < candidates) field_.Prefetch(tested[k + 2 * kDistance]);
      if (k + kDistance < candidates) field_.PrefetchLinear(tested[k + kDistance]);
    }
    const Touched& t = tested[k];
    const std::size_t cell = std::size_t{t.r} * columns + t.c;
    const FastField::Word flags = words[cell];
    if (flags & FastField::kGreen) {
      // Its lines are at hand now, and they would not be when the next step
      // clears the count. The State stays the same; on several threads
      // another lane could read it halfway through, so there it waits.
      if constexpr (!kShared) FastField::FoldCount(words[cell], linear[cell]);
      continue;
    }
    if (inner(t, flags) && (flags & FastField::kCarried) == 0 &&
        !Rules::Exceeds(FastField::InnerLowSum(words, columns, cell), threshold)) [[likely]]
      continue;
    if constexpr (kCellOrder)
      decide(t);
    else
      *aside++ = t;
  }
  for (const Touched* t = lane.aside.data(); t != aside; ++t)
    decide(*t);
  lane.folded = !kShared;
}

// A cell that aggregates keeps the same State, now in the attached form.
template <bool kShared> void FastWorld::AggregateLane(Lane& lane) {
  lane.stopping = 0;
  lane.mostStopping = 0;
  for (const Touched& t : lane.newlyAggregated) {
    // Only free agents register in an open cell.
    const std::int32_t count = field_.Aggregate<kShared>(t);
    lane.stopping += static_cast<std::size_t>(count);
    lane.mostStopping = std::max(lane.mostStopping, count);
  }
}

// The agents registered in a cell that has just aggregated stop; the others
// keep theirs, moved to the front of the lane's share. On one thread the
// number that stop is known, and the search ends with the last of them.
template <bool kCellOrder> void FastWorld::StopLane(Lane& lane, FreeList& stopped, std::size_t stopping) {
  FastAgents::Part& part = agents_.PartOf(lane.number);
  const std::size_t end = part.agents.end;
  FreeAgent* const walkers = agents_.Walkers();
  std::uint8_t* const headings = agents_.Headings();
  const CellFlagsOf flagsAt(field_);
  std::size_t kept = part.agents.begin;
  for (std::size_t j = part.agents.begin; j < end; ++j) {
    if constexpr (kCellOrder) {
      if (j + kDistance < end) __builtin_prefetch(&flagsAt(walkers[j + kDistance]));
    }
    const FreeAgent agent = walkers[j];
    if (flagsAt(agent) & FastField::kNew) {
      stopped.push_back(agent);
      if constexpr (kCellOrder) headings[agent.index] |= FastAgents::kStopped;
      if (--stopping == 0) {
        kept = std::copy(walkers + j + 1, walkers + end, walkers + kept) - walkers;
        break;
      }
    } else {
      // Until the first agent stops each one stays where it is.
      if (kept != j) walkers[kept] = agent;
      ++kept;
    }
  }
  part.keptAgents = kept - part.agents.begin;
}

bool FastWorld::FindWindows() {
  if (!agents_.RowsKnown()) return false;
  const std::int32_t rows = field_.Rows();
  // Only there does every move take an agent at most one row on, the wrap
  // included.
  if (field_.MaxY() != Rules::CellPitch * rows) return false;
  const std::int32_t reach = agents_.StepsSinceSort() + 1;
  if (2 * reach + 1 >= rows) return false;
  // The rows within reach of a new cell's, as runs: +1 where one's reach
  // begins, -1 after it ends, on a cycle of rows.
  const auto n = static_cast<std::size_t>(rows);
  newRows_.assign(n + 1, 0);
  for (std::size_t i = 0; i < active_; ++i)
    for (const Touched& t : lanes_[i].newlyAggregated) {
      const std::int32_t first = t.r - reach;
      const std::int32_t last = t.r + reach;
      const auto mark = [&](std::int32_t from, std::int32_t to) {
        ++newRows_[static_cast<std::size_t>(from)];
        --newRows_[static_cast<std::size_t>(to) + 1];
      };
      if (first < 0) {
        mark(0, last);
        mark(first + rows, rows - 1);
      } else if (last >= rows) {
        mark(first, rows - 1);
        mark(0, last - rows);
      } else {
        mark(first, last);
      }
    }
  const std::vector<std::size_t>& begin = agents_.SortedRowBegin();
  windows_.clear();
  std::size_t looked = 0;
  std::int32_t covering = 0;
  std::size_t runFrom = 0;
  for (std::size_t r = 0; r <= n; ++r) {
    const bool was = covering > 0;
    covering += r < n ? newRows_[r] : 0;
    const bool is = r < n && covering > 0;
    if (is && !was) runFrom = r;
    if (was && !is) {
      windows_.emplace_back(begin[runFrom], begin[r]);
      looked += begin[r] - begin[runFrom];
    }
  }
  // Looking at much of the list is done faster in one pass, which reads
  // it in order and stops at the last agent to stop.
  return looked < begin.back() / 2;
}

// StopLane for the agents of the lane's part in the windows; the others
// keep theirs.
void FastWorld::StopInWindows(Lane& lane, FreeList& stopped) {
  FastAgents::Part& part = agents_.PartOf(lane.number);
  const std::size_t end = part.agents.end;
  FreeAgent* const walkers = agents_.Walkers();
  std::uint8_t* const headings = agents_.Headings();
  const CellFlagsOf flagsAt(field_);
  std::vector<std::size_t> gone;
  std::size_t kept = part.agents.begin;
  std::size_t from = part.agents.begin;
  const auto keepUpTo = [&](std::size_t to) {
    if (kept != from) std::copy(walkers + from, walkers + to, walkers + kept);
    kept += to - from;
    from = to;
  };
  for (const auto& [wFirst, wLast] : windows_) {
    const std::size_t sortedFirst = std::max(wFirst, part.sortedBegin);
    const std::size_t sortedLast = std::min(wLast, part.sortedEnd);
    if (sortedFirst >= sortedLast) continue;
    const std::size_t first = part.At(sortedFirst);
    const std::size_t last = std::min(part.At(sortedLast), end);
    if (first >= last) continue;
    keepUpTo(first);
    std::size_t sorted = sortedFirst;
    auto next = std::lower_bound(part.removed.begin(), part.removed.end(), sortedFirst);
    for (std::size_t j = first; j < last; ++j, ++sorted) {
      while (next != part.removed.end() && *next == sorted) {
        ++next;
        ++sorted;
      }
      if (j + kDistance < last) __builtin_prefetch(&flagsAt(walkers[j + kDistance]));
      const FreeAgent agent = walkers[j];
      if (flagsAt(agent) & FastField::kNew) {
        stopped.push_back(agent);
        headings[agent.index] |= FastAgents::kStopped;
        gone.push_back(sorted);
      } else {
        if (kept != j) walkers[kept] = agent;
        ++kept;
      }
    }
    from = last;
  }
  keepUpTo(end);
  part.keptAgents = kept - part.agents.begin;
  if (!gone.empty()) {
    const auto middle = static_cast<std::ptrdiff_t>(part.removed.size());
    part.removed.insert(part.removed.end(), gone.begin(), gone.end());
    std::inplace_merge(part.removed.begin(), part.removed.begin() + middle, part.removed.end());
  }
}

void FastWorld::KeepIndicesLane(Lane& lane) {
  FastField::Word* const words = field_.Words();
  for (const Touched& t : lane.newlyAggregated)
    words[field_.At(t)] &= static_cast<FastField::Word>(~FastField::kNew);
  agents_.KeepIndices(lane.number);
}

void FastWorld::CollectNewInBand(Lane& lane) {
  const auto [first, last] = Share(static_cast<std::size_t>(field_.Rows()), active_, lane.number);
  lane.newInBand.clear();
  const FastField::Word* const words = field_.Words();
  const auto columns = static_cast<std::size_t>(field_.Columns());
  for (std::size_t cell = first * columns; cell < last * columns; ++cell)
    if (words[cell] & FastField::kNew) [[unlikely]]
      lane.newInBand.push_back(static_cast<std::int32_t>(cell));
}

void FastWorld::GatherNewInBands(std::size_t aggregating) {
  newlyAggregated_.resize(aggregating);
  std::vector<std::size_t> to(active_);
  std::size_t next = 0;
  for (std::size_t i = 0; i < active_; ++i) {
    to[i] = next;
    next += lanes_[i].newInBand.size();
  }
  ForEachLane([&](Lane& lane) {
    std::copy(lane.newInBand.begin(), lane.newInBand.end(),
              newlyAggregated_.begin() + static_cast<std::ptrdiff_t>(to[lane.number]));
  });
}

