#include "model/FastWorld.h"

#include "model/World.h"
#include "platform/AtomicRef.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// The share of n items that lane takes of lanes, in order: the first lanes
// take the first items.
std::pair<std::size_t, std::size_t> Share(std::size_t n, std::size_t lanes, std::size_t lane) {
  return {n * lane / lanes, n * (lane + 1) / lanes};
}

// A turn as turns_ holds it, offset by 2 into 0 ... 4.
std::uint8_t StoredTurn(std::uint32_t draw) { return static_cast<std::uint8_t>(Rules::TurnOf(draw) + 2); }

template <class T> T FetchAdd(T& value, T delta) {
  return AtomicRef<T>(value).fetch_add(delta, std::memory_order_relaxed);
}

} // namespace

// A small team of threads kept for the life of a world: a step hands it a
// few phases, and each phase runs once on every lane, the caller taking lane
// 0, before the next begins.
class FastWorld::Team {
public:
  explicit Team(int lanes) {
    threads_.reserve(static_cast<std::size_t>(lanes - 1));
    try {
      for (int lane = 1; lane < lanes; ++lane)
        threads_.emplace_back([this, lane] { Serve(lane); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team() { Stop(); }

  // Returns once work has returned on every lane; rethrows the first
  // exception one of them threw.
  void Run(const std::function<void(int)>& work) {
    work_ = &work;
    error_ = nullptr;
    running_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    Do(0);
    for (int left = running_.load(std::memory_order_acquire); left != 0;)
      left = AwaitChange(running_, left);
    if (error_) std::rethrow_exception(error_);
  }

private:
  void Do(int lane) {
    try {
      (*work_)(lane);
    } catch (...) {
      const std::lock_guard lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
  // Phases follow each other within microseconds, sooner than a sleeping
  // thread wakes: a thread looks for the next one for a while before it
  // sleeps.
  template <class T> static T AwaitChange(const std::atomic<T>& value, T old) {
    for (int i = 0; i < kSpins; ++i) {
      const T now = value.load(std::memory_order_acquire);
      if (now != old) return now;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    value.wait(old, std::memory_order_acquire);
    return value.load(std::memory_order_acquire);
  }
  static constexpr int kSpins = 4000;

  void Serve(int lane) {
    std::uint64_t seen = 0;
    for (;;) {
      seen = AwaitChange(round_, seen);
      if (stopping_.load(std::memory_order_acquire)) return;
      Do(lane);
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
    }
  }
  void Stop() {
    stopping_.store(true, std::memory_order_release);
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }

  std::vector<std::thread> threads_;
  const std::function<void(int)>* work_ = nullptr;
  std::atomic<std::uint64_t> round_{0};
  std::atomic<int> running_{0};
  std::atomic<bool> stopping_{false};
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

FastWorld::FastWorld(const World& world, std::int64_t rebasePeriod, Layout layout)
    : columns_(world.GridColumns), rows_(world.GridRows), maxX_(world.MaxX), maxY_(world.MaxY),
      stepCount_(world.StepCount), epoch_(world.StepCount),
      rebasePeriod_(rebasePeriod < 1 ? 1 : rebasePeriod), freeCount_(world.FreeCount),
      allAttached_(world.AllAttached), random_(world.Random),
      agentCount_(static_cast<std::int32_t>(world.Agents.size())), cameWith_(world.Agents) {
  if (world.Agents.size() >= static_cast<std::size_t>(kMostAgents))
    throw std::invalid_argument("more agents than the fast step can hold");
  const std::vector<TCell>& cells = world.Cells.RowMajor();
  if (columns_ < 1 || rows_ < 1 ||
      cells.size() != static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_))
    throw std::invalid_argument("the world's cells have not been created");

  AllocateField(layout);
  std::vector<Touched, HugePageAllocator<Touched>>& touched = lanes_[0].touched;
  for (std::int32_t r = 0; r < rows_; ++r) {
    for (std::int32_t c = 0; c < columns_; ++c) {
      const std::size_t i = Index(c, r);
      const TCell& from = cells[i];
      if (from.GreenLevel != 0 && from.GreenLevel != 255)
        throw std::invalid_argument("a cell's GreenLevel is neither 0 nor 255");
      if (from.State < 0) statesNonNegative_ = false;
      if (from.GreenLevel != 0) {
        linear_[i].base = from.State;
        MarkAggregated<false>(c, r, kGreen);
        ++aggregatedCount_;
      } else if (from.State != 0) {
        count_[i] = from.State;
        touched.push_back({static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)});
      }
    }
  }
  lanes_[0].touchedCount = touched.size();

  for (std::size_t i = 0; i < cameWith_.size(); ++i) {
    const TAgent& agent = cameWith_[i];
    if (agent.PositionX < 1 || agent.PositionX > maxX_ || agent.PositionY < 1 || agent.PositionY > maxY_)
      throw std::invalid_argument("an agent stands outside the field");
    const std::int32_t c = Rules::CellOf(agent.PositionX);
    const std::int32_t r = Rules::CellOf(agent.PositionY);
    if (c >= columns_ || r >= rows_) throw std::invalid_argument("an agent stands outside the field");
    const auto cell = static_cast<std::int32_t>(Index(c, r));
    if (agent.Moving == 1) {
      const std::int32_t heading = Rules::ReducedDegrees(agent.Heading);
      if (heading % 45 != 0) throw std::invalid_argument("a free agent's heading is not a multiple of 45");
      free_.push_back(MakeFree(static_cast<std::int32_t>(i), agent.PositionX, agent.PositionY, heading / 45));
    } else {
      if ((flags_[static_cast<std::size_t>(cell)] & kGreen) == 0)
        throw std::invalid_argument("an attached agent stands on an open cell");
      const std::int32_t attached = ++linear_[static_cast<std::size_t>(cell)].attached;
      mostAttached_ = std::max<std::int64_t>(mostAttached_, attached);
    }
  }
  TakeLayout(true);
  freeNow_ = free_.size();
  stopped_.reserve(static_cast<std::size_t>(agentCount_));
  // The first step sorts the free agents by their cells.
  stepsSinceSort_ = kSortEvery;
}

FastWorld::FastWorld(std::int32_t columns, std::int32_t rows, std::int32_t agents, std::uint64_t seed,
                     std::int64_t rebasePeriod, Layout layout)
    : columns_(columns), rows_(rows), maxX_(Rules::CellPitch * columns), maxY_(Rules::CellPitch * rows),
      rebasePeriod_(rebasePeriod < 1 ? 1 : rebasePeriod), random_(seed) {
  if (columns < 1 || rows < 1 || columns > 65536 || rows > 65536)
    throw std::invalid_argument("the field needs 1 to 65536 columns and rows");
  static_assert(World::MaxPopulation < kMostAgents);
  if (agents > World::MaxPopulation) throw std::invalid_argument("more agents than a world can hold");
  AllocateField(layout);
  agentCount_ = std::max(agents, 0);
  const auto n = static_cast<std::size_t>(agentCount_);
  free_.resize(n);
  const TRandom start = random_;
  if (!cellOrder_) {
    Rules::PlacePopulation(random_, columns_, rows_, agentCount_,
                           [&](std::int32_t i, std::int32_t x, std::int32_t y, std::int32_t direction) {
                             free_[static_cast<std::size_t>(i)] = MakeFree(i, x, y, direction);
                           });
  } else {
    // Placed straight in the order of the rows, as the first step's sort
    // would leave them: the draws are taken twice, once to count the agents
    // of each row, which costs less than a second list of them.
    std::vector<std::size_t> rowStarts(static_cast<std::size_t>(rows_) + 1, 0);
    TRandom counting = start;
    Rules::PlacePopulation(counting, columns_, rows_, agentCount_,
                           [&](std::int32_t, std::int32_t, std::int32_t y, std::int32_t) {
                             ++rowStarts[static_cast<std::size_t>(Rules::CellOf(y)) + 1];
                           });
    for (std::size_t r = 1; r < rowStarts.size(); ++r)
      rowStarts[r] += rowStarts[r - 1];
    Rules::PlacePopulation(random_, columns_, rows_, agentCount_,
                           [&](std::int32_t i, std::int32_t x, std::int32_t y, std::int32_t direction) {
                             free_[rowStarts[static_cast<std::size_t>(Rules::CellOf(y))]++] = MakeFree(i, x, y, direction);
                           });
  }
  // Every agent is free.
  TakeLayout(!cellOrder_);
  freeNow_ = n;
  stopped_.reserve(n);
}

void FastWorld::AllocateField(Layout layout) {
  const std::size_t n = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  cellOrder_ = layout == Layout::BySize ? n >= kPrefetchFrom : layout == Layout::CellOrder;
  for (std::int32_t p = 0; p <= maxX_; ++p)
    columnOf_.push_back(Rules::CellOf(p));
  for (std::int32_t p = 0; p <= maxY_; ++p)
    rowOf_.push_back(Rules::CellOf(p));
  // Zeroed by the system: only the pages that the run writes take memory.
  count_.resize(n);
  flags_.resize(n);
  linear_.resize(n);
  for (std::int32_t c = 0; c < columns_; ++c) {
    flags_[Index(c, 0)] = kEdge;
    flags_[Index(c, rows_ - 1)] = kEdge;
  }
  for (std::int32_t r = 0; r < rows_; ++r) {
    flags_[Index(0, r)] = kEdge;
    flags_[Index(columns_ - 1, r)] = kEdge;
  }
}

void FastWorld::TakeLayout(bool freeInAgentOrder) {
  if (!cellOrder_) return;
  freeByIndex_.resize(free_.size());
  for (std::size_t k = 0; k < free_.size(); ++k)
    freeByIndex_[k] = static_cast<std::int32_t>(freeInAgentOrder ? free_[k].index : k);
  turns_.assign(static_cast<std::size_t>(agentCount_), kStopped);
}

void FastWorld::ReadStates(std::span<std::int32_t> out) const {
  if (out.size() != count_.size()) throw std::invalid_argument("the span does not hold every cell");
  for (std::size_t cell = 0; cell < out.size(); ++cell)
    out[cell] = StateAt(cell);
}

void FastWorld::ReadAggregated(std::span<std::uint8_t> out) const {
  if (out.size() != flags_.size()) throw std::invalid_argument("the span does not hold every cell");
  for (std::size_t cell = 0; cell < out.size(); ++cell)
    out[cell] = flags_[cell] & kGreen;
}

FastWorld::FastWorld(FastWorld&&) noexcept = default;
FastWorld& FastWorld::operator=(FastWorld&&) noexcept = default;
FastWorld::~FastWorld() = default;

void FastWorld::SetThreads(int threads, std::size_t fewestAgents) {
  const auto lanes = static_cast<std::size_t>(std::max(threads, 1));
  if (lanes != lanes_.size()) {
    // The threads come first: if the system refuses them, the world steps
    // on as it did.
    std::unique_ptr<Team> team = lanes > 1 ? std::make_unique<Team>(static_cast<int>(lanes)) : nullptr;
    std::vector<Lane> next(lanes);
    Join();
    // The cells registered in by the last step are cleared by the next, so
    // they go to lane 0 of the new lanes, as not folded: a folded cell's
    // count is 0, which the base takes in without harm.
    std::vector<Touched, HugePageAllocator<Touched>>& touched = next[0].touched;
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

std::int32_t FastWorld::StateAt(std::size_t cell) const {
  if ((flags_[cell] & kGreen) == 0) return count_[cell];
  return Rules::SaturatedState(std::int64_t{linear_[cell].base} +
                               std::int64_t{linear_[cell].attached} * (stepCount_ - epoch_) + count_[cell]);
}

// Sets own on the cell and marks its neighbourhood; shared, the flags of a
// cell next to another thread's are set with atomic operations.
template <bool kShared> void FastWorld::MarkAggregated(std::int32_t c, std::int32_t r, std::uint8_t own) {
  const auto mark = [this](std::size_t i, std::uint8_t bits) {
    // Most neighbours of a cell that aggregates are marked already, and
    // reading is much cheaper than an atomic write.
    if constexpr (kShared) {
      AtomicRef<std::uint8_t> flags(flags_[i]);
      if ((flags.load(std::memory_order_relaxed) & bits) != bits)
        flags.fetch_or(bits, std::memory_order_relaxed);
    } else
      flags_[i] |= bits;
  };
  mark(Index(c, r), own);
  const auto [left, right, up, down] = Around(c, r);
  for (const std::int32_t rr : {up, r, down})
    for (const std::int32_t cc : {left, c, right})
      mark(Index(cc, rr), kNearAggregate);
}

std::int64_t FastWorld::OpenNeighbourhoodSum(std::int32_t c, std::int32_t r) const {
  const auto [left, right, up, down] = Around(c, r);
  const std::int32_t* const rowUp = count_.data() + Index(0, up);
  const std::int32_t* const rowHere = count_.data() + Index(0, r);
  const std::int32_t* const rowDown = count_.data() + Index(0, down);
  return static_cast<std::int64_t>(rowUp[left]) + rowUp[c] + rowUp[right] + rowHere[left] + rowHere[c] +
         rowHere[right] + rowDown[left] + rowDown[c] + rowDown[right];
}

std::int64_t FastWorld::NeighbourhoodSum(std::int32_t c, std::int32_t r) const {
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
bool FastWorld::NeighbourhoodExceeds(std::int32_t c, std::int32_t r, std::int32_t threshold) const {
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

void FastWorld::Prefetch(const Touched& t) const {
  const std::int32_t here = t.r;
  const Rules::Neighbours around = Around(t.c, here);
  const auto c = static_cast<std::size_t>(t.c);
  __builtin_prefetch(&flags_[At(t)]);
  for (const std::int32_t r : {around.up, here, around.down})
    __builtin_prefetch(&count_[Index(0, r) + c]);
}

// The second stage, once the flags have come: only a cell next to an
// aggregated one reads the linear States around it.
void FastWorld::PrefetchLinear(const Touched& t) const {
  if ((flags_[At(t)] & kNearAggregate) == 0) return;
  const Rules::Neighbours around = Around(t.c, t.r);
  // The lines of the cells beside it, unwrapped: the wrapped ones are rare.
  const auto left = static_cast<std::size_t>(t.c == 0 ? 0 : t.c - 1);
  const auto right = static_cast<std::size_t>(t.c == columns_ - 1 ? t.c : t.c + 1);
  for (const std::int32_t r : {around.up, static_cast<std::int32_t>(t.r), around.down}) {
    __builtin_prefetch(&linear_[Index(0, r) + left]);
    __builtin_prefetch(&linear_[Index(0, r) + right]);
  }
}

void FastWorld::SortByCell() {
  // A stable counting sort by row: agents walk one cell a step, so a few
  // dozen steps after a sort the order still follows the rows closely. Each
  // lane counts and then places the agents of its share.
  stepsSinceSort_ = 0;
  const auto rows = static_cast<std::size_t>(rows_);
  ForEachLane([&](Lane& lane) {
    lane.rowStarts.assign(rows, 0);
    for (std::size_t j = lane.agents.begin; j < lane.agents.end; ++j)
      ++lane.rowStarts[static_cast<std::size_t>(Rules::CellOf(static_cast<std::int32_t>(free_[j].y)))];
  });
  std::size_t next = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < active_; ++i) {
      Lane& lane = lanes_[i];
      const std::size_t here = lane.rowStarts[r];
      lane.rowStarts[r] = next;
      next += here;
    }
  }
  // The sorted list is the only second one a step takes, as long as the
  // free agents; the old one goes at once rather than stay for the next sort.
  FreeList sorted(next);
  ForEachLane([&](Lane& lane) {
    for (std::size_t j = lane.agents.begin; j < lane.agents.end; ++j)
      sorted[lane.rowStarts[static_cast<std::size_t>(Rules::CellOf(static_cast<std::int32_t>(free_[j].y)))]++] = free_[j];
  });
  free_.swap(sorted);
  for (std::size_t i = 0; i < active_; ++i) {
    const auto [begin, end] = Share(next, active_, i);
    lanes_[i].agents = {begin, end, begin};
  }
}

void FastWorld::Rebase() {
  // Keeps every base within 32 bits however long a run goes; a State that
  // has reached the top stays there for good. It comes seldom enough (every
  // 2^30 / attached steps at most) that going through the whole field costs
  // little.
  mostAttached_ = 0;
  for (std::size_t cell = 0; cell < flags_.size(); ++cell) {
    if ((flags_[cell] & kGreen) == 0) continue;
    const std::int32_t state = StateAt(cell);
    count_[cell] = 0;
    if (state == Rules::StateMax)
      linear_[cell] = {Rules::StateMax, 0};
    else
      linear_[cell].base = state;
    mostAttached_ = std::max<std::int64_t>(mostAttached_, linear_[cell].attached);
  }
  epoch_ = stepCount_;
}

void FastWorld::Step(std::int32_t threshold) {
  active_ = team_ && freeNow_ >= fewestAgentsShared_ ? lanes_.size() : 1;
  if (cellOrder_) {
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

// Only the cells registered in by the last step hold a count; an aggregated
// one's goes into its base, unless it went there when the cell was tested.
void FastWorld::ClearLane(Lane& lane) {
  const Touched* const touched = lane.touched.data();
  const std::size_t n = lane.touchedCount;
  std::int32_t* const count = count_.data();
  if (lane.folded) {
    const bool prefetch = cellOrder_;
    for (std::size_t k = 0; k < n; ++k) {
      if (prefetch && k + kDistance < n) __builtin_prefetch(&count[At(touched[k + kDistance])], 1);
      count[At(touched[k])] = 0;
    }
  } else {
    const std::uint8_t* const flags = flags_.data();
    Linear* const linear = linear_.data();
    for (std::size_t k = 0; k < n; ++k) {
      const auto cell = At(touched[k]);
      if (flags[cell] & kGreen) linear[cell].base = Folded(linear[cell].base, count[cell]);
      count[cell] = 0;
    }
  }
  lane.touchedCount = 0;
  lane.folded = false;
}

// The step's draws of the lane's share of the free agents, in agent order,
// from where the share begins in the one sequence.
void FastWorld::DrawLane(const Lane& lane) {
  TRandom random = random_;
  random.Advance(lane.indices.before);
  for (std::size_t j = lane.indices.begin; j < lane.indices.end; ++j)
    turns_[static_cast<std::size_t>(freeByIndex_[j])] = StoredTurn(random.Next32());
}

// Moves the lane's agents and registers them. Attached agents register too,
// through the attached term of their cell's State.
template <bool kCellOrder, bool kShared> void FastWorld::MoveLane(Lane& lane) {
  const std::size_t begin = lane.agents.begin;
  const std::size_t end = lane.agents.end;
  if (lane.touched.size() < end - begin + 1) lane.touched.resize(end - begin + 1);
  Touched* const touched = lane.touched.data();
  std::size_t touchedCount = 0;
  std::int32_t* const count = count_.data();
  // Every registration is written to the list; only a cell's first one
  // stays, which spares a branch that no predictor gets right.
  const auto registerAt = [&](std::int32_t cell, std::int32_t c, std::int32_t r) {
    std::int32_t before = 0;
    if constexpr (kShared)
      before = FetchAdd(count[cell], 1);
    else
      before = count[cell]++;
    touched[touchedCount] = {static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)};
    touchedCount += before == 0;
  };
  TRandom random = random_;
  if constexpr (!kCellOrder) random.Advance(lane.agents.before);
  const std::int32_t maxX = maxX_;
  const std::int32_t maxY = maxY_;
  const std::int32_t columns = columns_;
  // A local pointer rather than free_ itself: the compiler cannot rule out
  // aliasing between free_ and the stores into the list.
  FreeAgent* const walkers = free_.data();
  const std::uint8_t* const turns = turns_.data();
  const std::int32_t* const columnOf = columnOf_.data();
  const std::int32_t* const rowOf = rowOf_.data();
  const auto registerWhere = [&](const FreeAgent& agent) {
    const std::int32_t c = columnOf[agent.x];
    const std::int32_t r = rowOf[agent.y];
    registerAt(r * columns + c, c, r);
  };
  for (std::size_t j = begin; j < end; ++j) {
    const FreeAgent agent = walkers[j];
    std::int32_t turn = 0;
    if constexpr (kCellOrder) {
      if (j + 2 * kDistance < end) __builtin_prefetch(&turns[walkers[j + 2 * kDistance].index]);
      turn = turns[agent.index] - 2;
    } else {
      turn = Rules::TurnOf(random.Next32());
    }
    const std::int32_t direction = Rules::Turned(static_cast<std::int32_t>(agent.direction), turn);
    const std::int32_t x =
        Rules::Wrapped(static_cast<std::int32_t>(agent.x) + Rules::CellPitch * Rules::StepX[direction], maxX);
    const std::int32_t y =
        Rules::Wrapped(static_cast<std::int32_t>(agent.y) + Rules::CellPitch * Rules::StepY[direction], maxY);
    walkers[j] = MakeFree(static_cast<std::int32_t>(agent.index), x, y, direction);
    const std::int32_t c = columnOf[x];
    const std::int32_t r = rowOf[y];
    const std::int32_t cell = r * columns + c;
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
  lane.touchedCount = touchedCount;
}

// Only an open cell registered in this step can aggregate. Nothing changes
// while the cells are tested: a cell that aggregates keeps the State it has,
// so no cell's sum depends on which were tested before it.
template <bool kShared> void FastWorld::DecideLane(Lane& lane, std::int32_t threshold) {
  lane.newlyAggregated.clear();
  const Touched* const tested = lane.touched.data();
  const std::size_t candidates = lane.touchedCount;
  // Copied out of the members: the compiler cannot rule out aliasing
  // between them and the list's stores.
  const bool prefetch = cellOrder_;
  const bool nonNegative = statesNonNegative_;
  const std::uint8_t* const flagsOf = flags_.data();
  std::int32_t* const count = count_.data();
  Linear* const linear = linear_.data();
  const auto columns = static_cast<std::ptrdiff_t>(columns_);
  for (std::size_t k = 0; k < candidates; ++k) {
    if (prefetch) {
      if (k + 2 * kDistance < candidates) Prefetch(tested[k + 2 * kDistance]);
      if (k + kDistance < candidates) PrefetchLinear(tested[k + kDistance]);
    }
    const Touched& t = tested[k];
    const std::size_t cell = At(t);
    const std::uint8_t flags = flagsOf[cell];
    if (flags & kGreen) {
      // Its lines are at hand now, and they would not be when the next step
      // clears the count. The State stays the same; on several threads
      // another lane could read it halfway through, so there it waits.
      if constexpr (!kShared) {
        linear[cell].base = Folded(linear[cell].base, count[cell]);
        count[cell] = 0;
      }
      continue;
    }
    std::int64_t sum = 0;
    // Most cells are away from the aggregate and from the field's edges:
    // their nine counts lie in three runs of three. Open counts are at most
    // the population, so their 32-bit sum cannot overflow.
    if ((flags & (kNearAggregate | kEdge)) == 0) [[likely]] {
      const std::int32_t* const here = count + cell;
      const std::int32_t* const above = here - columns;
      const std::int32_t* const below = here + columns;
      sum = above[-1] + above[0] + above[1] + here[-1] + here[0] + here[1] + below[-1] + below[0] + below[1];
    } else if (flags & kNearAggregate) {
      if (nonNegative) {
        if (NeighbourhoodExceeds(t.c, t.r, threshold)) lane.newlyAggregated.push_back(t);
        continue;
      }
      sum = NeighbourhoodSum(t.c, t.r);
    } else {
      sum = OpenNeighbourhoodSum(t.c, t.r);
    }
    if (Rules::Exceeds(sum, threshold)) [[unlikely]]
      lane.newlyAggregated.push_back(t);
  }
  lane.folded = !kShared;
}

// A cell that aggregates keeps the same State, now in the attached form.
template <bool kShared> void FastWorld::AggregateLane(Lane& lane) {
  lane.stopping = 0;
  lane.mostStopping = 0;
  for (const Touched& t : lane.newlyAggregated) {
    const auto cell = At(t);
    const std::int32_t count = count_[cell];
    // Only free agents register in an open cell.
    lane.stopping += static_cast<std::size_t>(count);
    lane.mostStopping = std::max(lane.mostStopping, count);
    count_[cell] = 0;
    linear_[cell] = {static_cast<std::int32_t>(count - std::int64_t{count} * (stepCount_ - epoch_)), count};
    MarkAggregated<kShared>(t.c, t.r, kGreen | kNew);
  }
}

// The agents registered in a cell that has just aggregated stop; the others
// keep theirs, moved to the front of the lane's share. On one thread the
// number that stop is known, and the search ends with the last of them.
template <bool kCellOrder> void FastWorld::StopLane(Lane& lane, FreeList& stopped, std::size_t stopping) {
  FreeAgent* const walkers = free_.data();
  const std::uint8_t* const flags = flags_.data();
  std::size_t kept = lane.agents.begin;
  for (std::size_t j = lane.agents.begin; j < lane.agents.end; ++j) {
    if constexpr (kCellOrder) {
      if (j + kDistance < lane.agents.end) __builtin_prefetch(&flags[CellAt(walkers[j + kDistance])]);
    }
    const FreeAgent agent = walkers[j];
    if (flags[CellAt(agent)] & kNew) {
      stopped.push_back(agent);
      if constexpr (kCellOrder) turns_[agent.index] = kStopped;
      if (--stopping == 0) {
        kept = std::copy(walkers + j + 1, walkers + lane.agents.end, walkers + kept) - walkers;
        break;
      }
    } else {
      // Until the first agent stops each one stays where it is.
      if (kept != j) walkers[kept] = agent;
      ++kept;
    }
  }
  lane.keptAgents = kept - lane.agents.begin;
}

void FastWorld::KeepIndicesLane(Lane& lane) {
  for (const Touched& t : lane.newlyAggregated)
    flags_[At(t)] &= static_cast<std::uint8_t>(~kNew);
  if (!cellOrder_) return;
  std::size_t kept = lane.indices.begin;
  for (std::size_t j = lane.indices.begin; j < lane.indices.end; ++j) {
    const std::int32_t index = freeByIndex_[j];
    if (turns_[static_cast<std::size_t>(index)] != kStopped) freeByIndex_[kept++] = index;
  }
  lane.keptIndices = kept - lane.indices.begin;
}

void FastWorld::GatherKept() {
  if (active_ == 1) {
    free_.resize(lanes_[0].keptAgents);
    if (cellOrder_) freeByIndex_.resize(lanes_[0].keptIndices);
    freeNow_ = free_.size();
    return;
  }
  for (std::size_t i = 0; i < active_; ++i)
    stopped_.insert(stopped_.end(), lanes_[i].stopped.begin(), lanes_[i].stopped.end());
  std::size_t agents = 0;
  std::size_t indices = 0;
  for (std::size_t i = 0; i < active_; ++i) {
    Lane& lane = lanes_[i];
    lane.agents = {lane.agents.begin, lane.agents.begin + lane.keptAgents, agents};
    agents += lane.keptAgents;
    if (cellOrder_) {
      lane.indices = {lane.indices.begin, lane.indices.begin + lane.keptIndices, indices};
      indices += lane.keptIndices;
    }
  }
  freeNow_ = agents;
}

// On one thread, before the lanes change, the parts are made one list: the
// agents move towards the front, which lane order makes safe on one thread.
void FastWorld::Join() {
  if (parts_ == 0) return;
  std::size_t agents = 0;
  std::size_t indices = 0;
  for (std::size_t i = 0; i < parts_; ++i) {
    const Lane& lane = lanes_[i];
    if (lane.agents.begin != agents)
      std::copy(free_.begin() + static_cast<std::ptrdiff_t>(lane.agents.begin),
                free_.begin() + static_cast<std::ptrdiff_t>(lane.agents.end),
                free_.begin() + static_cast<std::ptrdiff_t>(agents));
    agents += lane.agents.end - lane.agents.begin;
    if (!cellOrder_) continue;
    if (lane.indices.begin != indices)
      std::copy(freeByIndex_.begin() + static_cast<std::ptrdiff_t>(lane.indices.begin),
                freeByIndex_.begin() + static_cast<std::ptrdiff_t>(lane.indices.end),
                freeByIndex_.begin() + static_cast<std::ptrdiff_t>(indices));
    indices += lane.indices.end - lane.indices.begin;
  }
  free_.resize(agents);
  if (cellOrder_) freeByIndex_.resize(indices);
  parts_ = 0;
}

template <class Visit> void FastWorld::ForEachFree(const Visit& visit) const {
  if (parts_ == 0) {
    for (const FreeAgent& agent : free_)
      visit(agent);
    return;
  }
  for (std::size_t i = 0; i < parts_; ++i)
    for (std::size_t j = lanes_[i].agents.begin; j < lanes_[i].agents.end; ++j)
      visit(free_[j]);
}

template <bool kCellOrder, bool kShared> void FastWorld::StepAs(std::int32_t threshold) {
  // The step takes attached * (step - epoch) one further, for the cells
  // aggregated so far and for those that its free agents can stop in.
  const std::int64_t reach = std::max<std::int64_t>(mostAttached_, static_cast<std::int64_t>(freeNow_));
  if (stepCount_ - epoch_ >= rebasePeriod_ || (stepCount_ - epoch_ + 1) * reach > kLinearReach) Rebase();
  ++ownSteps_;
  newlyAggregated_.clear();

  const std::size_t n = freeNow_;
  freeCount_ = static_cast<std::int32_t>(n);
  allAttached_ = n == 0;
  if (parts_ != active_) {
    Join();
    for (std::size_t i = 0; i < active_; ++i) {
      const auto [begin, end] = Share(n, active_, i);
      lanes_[i].agents = {begin, end, begin};
      if constexpr (kCellOrder) {
        // Both lists hold the same agents, so the shares are as long.
        lanes_[i].indices = {begin, end, begin};
      }
    }
  }
  parts_ = active_ > 1 ? active_ : 0;
  if constexpr (kCellOrder) {
    // On a large field free_ is kept in the order of the cells, for the
    // memory's sake, and the draws are made first, in agent order.
    if (++stepsSinceSort_ >= kSortEvery) SortByCell();
  }
  // A step on one thread clears what the lanes of a shared step left.
  for (std::size_t i = active_; i < lanes_.size(); ++i)
    ClearLane(lanes_[i]);
  ForEachLane([&](Lane& lane) {
    ClearLane(lane);
    if constexpr (kCellOrder) DrawLane(lane);
  });
  ForEachLane([&](Lane& lane) { MoveLane<kCellOrder, kShared>(lane); });
  random_.Advance(n);
  stepCount_ += 1;

  // Aggregate: every lane tests the cells it registered in first, then all
  // mark the cells that aggregate.
  ForEachLane([&](Lane& lane) { DecideLane<kShared>(lane, threshold); });
  std::size_t aggregating = 0;
  for (std::size_t i = 0; i < active_; ++i)
    aggregating += lanes_[i].newlyAggregated.size();
  if (aggregating == 0) return;
  ForEachLane([&](Lane& lane) { AggregateLane<kShared>(lane); });
  for (std::size_t i = 0; i < active_; ++i)
    mostAttached_ = std::max<std::int64_t>(mostAttached_, lanes_[i].mostStopping);
  // The new cells are listed in ascending order: when they are many, each
  // lane collects those of its band of rows from the flags, else their lists
  // are joined and sorted. The lanes share the going through, but the sort
  // is on one thread.
  const bool scan = aggregating * active_ >= flags_.size() / kScanFrom;
  ForEachLane([&](Lane& lane) {
    if (active_ == 1) {
      // The stopped agents go straight to the one list.
      StopLane<kCellOrder>(lane, stopped_, lane.stopping);
    } else {
      lane.stopped.clear();
      lane.stopped.reserve(lane.agents.end - lane.agents.begin);
      StopLane<kCellOrder>(lane, lane.stopped, std::numeric_limits<std::size_t>::max());
    }
    if (scan) CollectNewInBand(lane);
  });
  ForEachLane([&](Lane& lane) { KeepIndicesLane(lane); });
  GatherKept();
  if (scan)
    GatherNewInBands(aggregating);
  else {
    for (std::size_t i = 0; i < active_; ++i)
      for (const Touched& t : lanes_[i].newlyAggregated)
        newlyAggregated_.push_back(static_cast<std::int32_t>(At(t)));
    std::sort(newlyAggregated_.begin(), newlyAggregated_.end());
  }
  aggregatedCount_ += static_cast<std::int64_t>(aggregating);
}

void FastWorld::CollectNewInBand(Lane& lane) {
  const auto number = static_cast<std::size_t>(&lane - lanes_.data());
  const auto [first, last] = Share(static_cast<std::size_t>(rows_), active_, number);
  lane.newInBand.clear();
  const std::uint8_t* const flags = flags_.data();
  const auto columns = static_cast<std::size_t>(columns_);
  for (std::size_t cell = first * columns; cell < last * columns; ++cell)
    if (flags[cell] & kNew) [[unlikely]]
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
              newlyAggregated_.begin() +
                  static_cast<std::ptrdiff_t>(to[static_cast<std::size_t>(&lane - lanes_.data())]));
  });
}

std::vector<TAgent> FastWorld::Agents() const {
  // A fresh setup placed every agent walking, of size 1, not yet turned.
  const bool placed = cameWith_.empty();
  std::vector<TAgent> agents = cameWith_;
  if (placed) {
    agents.resize(static_cast<std::size_t>(agentCount_));
    for (TAgent& agent : agents)
      agent.Size = 1;
  }
  const bool turned = ownSteps_ > 0;
  ForEachFree([&](const FreeAgent& agent) {
    TAgent& to = agents[agent.index];
    const auto direction = static_cast<std::int32_t>(agent.direction);
    to.Moving = 1;
    to.PositionX = static_cast<std::int32_t>(agent.x);
    to.PositionY = static_cast<std::int32_t>(agent.y);
    // Before its first step here an agent taken over keeps the heading it came with.
    if (turned || placed) to.Heading = 45 * direction;
    if (turned) {
      to.StepX = Rules::StepX[direction];
      to.StepY = Rules::StepY[direction];
    }
  });
  for (const FreeAgent& agent : stopped_) {
    TAgent& to = agents[agent.index];
    const auto direction = static_cast<std::int32_t>(agent.direction);
    to.Moving = 0;
    to.PositionX = static_cast<std::int32_t>(agent.x);
    to.PositionY = static_cast<std::int32_t>(agent.y);
    to.Heading = 45 * direction;
    to.StepX = Rules::StepX[direction];
    to.StepY = Rules::StepY[direction];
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
    cells[Index(Rules::CellOf(agent.PositionX), Rules::CellOf(agent.PositionY))].AgentIndices.push_back(
        static_cast<std::int32_t>(i));
  }
  for (std::int32_t r = 0; r < rows_; ++r)
    for (std::int32_t c = 0; c < columns_; ++c)
      cells[Index(c, r)].NeighbourSum = ClampToInt32(NeighbourhoodSum(c, r));
}
