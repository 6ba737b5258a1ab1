#pragma once

#include "model/Rules.h"
#include "model/agenten.h"
#include "platform/HugePages.h"
#include "platform/Random.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class World;

// The same step as World::Step for runs without a window, at a cost that grows
// with the free agents and the cells they stand in, not with the field.
//
// Only free agents and the open cells they register in can change anything in
// a step. An open cell's State is its registrations of this step; an
// aggregated cell's State grows by its attached agents in every step, so it is
// kept as a linear function of the step number and read on demand. Aggregated
// cells are the only ones whose State ever saturates, and a saturating count
// that only grows by one at a time is min(INT32_MAX, exact count), which is
// what the linear form gives once clamped.
//
// The random source is the world's, copied at construction, or the one its
// own setup placed the agents from, and is drawn from in exactly
// World::Step's order: one draw per free agent, in agent order.
//
// NeighbourSum and AgentIndices are not kept while stepping: after a step they
// follow from the States and the agent positions alone, and CopyTo rebuilds
// them for every cell.
//
// One world can be stepped on several threads, each taking its share of the
// free agents and of the cells they register in, with the same result as on
// one: each share draws its part of the one random sequence from a copy moved
// on to where the share begins, registrations are counted with atomic adds,
// a cell aggregates on a sum that no order of registration changes, and every
// list whose order can be seen is kept in one order.
class FastWorld {
public:
  // Takes over the state of a world after its setup or after any of its
  // steps. Attached agents must stand on aggregated cells (the step never
  // leaves them elsewhere) and headings must be multiples of 45 degrees;
  // std::invalid_argument otherwise. The rebase period is how often the
  // linear States are folded back into plain counts; tests shorten it.
  //
  // On fields too large for the caches the free agents are walked in the
  // order of their cells and their cells' memory is prefetched; the layout
  // can be forced either way, which tests use to cover both.
  enum class Layout { BySize, AgentOrder, CellOrder };
  static constexpr std::int64_t kRebasePeriod = std::int64_t{1} << 24;
  explicit FastWorld(const World& world, std::int64_t rebasePeriod = kRebasePeriod, Layout layout = Layout::BySize);
  // A fresh setup of its own, without a World: a field of columns x rows
  // cells (1 to 65536 each) and agents agents (up to World::MaxPopulation;
  // none below 1) placed from seed with the draws of World's setup, so that
  // both take the same run from one seed. std::invalid_argument outside
  // those ranges.
  FastWorld(std::int32_t columns, std::int32_t rows, std::int32_t agents, std::uint64_t seed,
            std::int64_t rebasePeriod = kRebasePeriod, Layout layout = Layout::BySize);
  FastWorld(FastWorld&&) noexcept;
  FastWorld& operator=(FastWorld&&) noexcept;
  ~FastWorld();

  // The threads the following steps run on, the calling one included; 1, the
  // default, takes no other thread. Values below 1 count as 1. More threads
  // than free agents or rows are allowed: the spare ones find nothing to do.
  // A step with fewer free agents than fewestAgents is taken on the calling
  // thread alone, as handing it out would cost more than it saves; whichever
  // way a step is taken, its result is the same.
  static constexpr std::size_t kFewestAgentsShared = std::size_t{1} << 17;
  void SetThreads(int threads, std::size_t fewestAgents = kFewestAgentsShared);
  int Threads() const { return static_cast<int>(lanes_.size()); }

  // World::Step with the threshold already converted.
  void Step(std::int32_t threshold);

  std::int32_t Columns() const { return columns_; }
  std::int32_t Rows() const { return rows_; }
  std::int64_t StepCount() const { return stepCount_; }
  std::int32_t FreeCount() const { return freeCount_; }
  bool AllAttached() const { return allAttached_; }
  // Agents still free now, after the last step's attachments.
  std::int32_t FreeAgents() const { return static_cast<std::int32_t>(freeNow_); }
  std::int32_t AgentCount() const { return agentCount_; }
  std::int64_t AggregatedCount() const { return aggregatedCount_; }
  // Steps taken by this object, as opposed to the world it came from.
  std::int64_t OwnSteps() const { return ownSteps_; }

  bool Aggregated(std::int32_t c, std::int32_t r) const { return (flags_[Index(c, r)] & kGreen) != 0; }
  std::int32_t State(std::int32_t c, std::int32_t r) const { return StateAt(Index(c, r)); }
  // Every cell in one pass, row-major (r * Columns() + c): its State, or 1
  // where it is aggregated and 0 where open. out must hold Columns() *
  // Rows() values; std::invalid_argument otherwise.
  void ReadStates(std::span<std::int32_t> out) const;
  void ReadAggregated(std::span<std::uint8_t> out) const;
  // Row-major cell indices (r * Columns() + c) of the cells that aggregated
  // in the last step, in ascending order.
  const std::vector<std::int32_t>& AggregatedInLastStep() const { return newlyAggregated_; }
  // Every agent as World holds it.
  std::vector<TAgent> Agents() const;
  const TRandom& Random() const { return random_; }

  // Writes the whole state into a world of the same geometry, as World::Step
  // would have left it after the same steps: StepCount, FreeCount,
  // AllAttached, the random source, every agent, and every cell's State and
  // GreenLevel; once this object has stepped, NeighbourSum and AgentIndices
  // too (before that they are left as they are).
  void CopyTo(World& world) const;

private:
  class Team;

  // Per-cell flags.
  static constexpr std::uint8_t kGreen = 1;
  // Aggregated in the step being taken.
  static constexpr std::uint8_t kNew = 2;
  // The cell or one of its eight neighbours is aggregated.
  static constexpr std::uint8_t kNearAggregate = 4;
  // On the first or last row or column, where the neighbourhood wraps.
  static constexpr std::uint8_t kEdge = 8;
  // In turns_: the agent has stopped and draws no more.
  static constexpr std::uint8_t kStopped = 0xFF;

  // Eight bytes, as every step reads and writes each free agent: an index
  // below 2^24 (more than World::MaxPopulation), coordinates below 2^18
  // (more than 3 * 65536) and the heading's direction, Heading / 45.
  struct FreeAgent {
    std::uint64_t index : 24;
    std::uint64_t x : 18;
    std::uint64_t y : 18;
    std::uint64_t direction : 3;
  };
  static constexpr std::int64_t kMostAgents = std::int64_t{1} << 24;
  static FreeAgent MakeFree(std::int32_t index, std::int32_t x, std::int32_t y, std::int32_t direction) {
    return {static_cast<std::uint64_t>(index), static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y),
            static_cast<std::uint64_t>(direction)};
  }
  // A field has at most 65536 columns and rows; the cell's index is worked
  // out again from them, which halves the lists of a large population.
  struct Touched {
    std::uint16_t c;
    std::uint16_t r;
  };
  std::size_t At(const Touched& t) const { return Index(t.c, t.r); }
  // Where a list's part lies, and how many of the list come before it.
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t before = 0;
  };
  using FreeList = std::vector<FreeAgent, HugePageAllocator<FreeAgent>>;
  // What one thread works on in a step; lane 0 is the calling thread's.
  struct alignas(64) Lane {
    // The cells that this lane's agents were the first to register in during
    // the last step, each in one lane only; the first touchedCount entries
    // count, the rest is room to write into without a test.
    std::vector<Touched, HugePageAllocator<Touched>> touched;
    std::size_t touchedCount = 0;
    // The aggregated ones among them have had their counts moved into their
    // bases already.
    bool folded = false;
    std::vector<Touched> newlyAggregated;
    Range agents;  // of free_
    Range indices; // of freeByIndex_
    std::size_t keptAgents = 0;
    // The agents registered in the cells the lane found to aggregate, and
    // the most of them in one cell.
    std::size_t stopping = 0;
    std::int32_t mostStopping = 0;
    std::size_t keptIndices = 0;
    // The lane's agents that stopped in the step.
    FreeList stopped;
    // The cells of the lane's band of rows that aggregated in the step.
    std::vector<std::int32_t> newInBand;
    // Per row: the lane's agents there, then where the first of them goes.
    std::vector<std::size_t> rowStarts;
  };

  // Where the agent registered in the last step. Worked out again from its
  // position rather than kept: on a large field every byte of an agent is
  // read and written from memory twice a step.
  std::size_t CellAt(const FreeAgent& agent) const {
    return Index(columnOf_[agent.x], rowOf_[agent.y]);
  }
  std::size_t Index(std::int32_t c, std::int32_t r) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c);
  }
  std::int32_t StateAt(std::size_t cell) const;
  Rules::Neighbours Around(std::int32_t c, std::int32_t r) const { return Rules::Around(c, r, columns_, rows_); }
  std::int64_t NeighbourhoodSum(std::int32_t c, std::int32_t r) const;
  // Whether NeighbourhoodSum passes the threshold, for States none of which is negative.
  bool NeighbourhoodExceeds(std::int32_t c, std::int32_t r, std::int32_t threshold) const;
  // The same sum for a cell with no aggregated cell around it.
  std::int64_t OpenNeighbourhoodSum(std::int32_t c, std::int32_t r) const;
  template <bool kShared> void MarkAggregated(std::int32_t c, std::int32_t r, std::uint8_t own);
  void Prefetch(const Touched& t) const;
  void PrefetchLinear(const Touched& t) const;
  // Calls work(lane) for every lane, on the lanes' threads.
  template <class Work> void ForEachLane(const Work& work);

  // The phases of a step, each for one lane's share.
  void ClearLane(Lane& lane);
  void DrawLane(const Lane& lane);
  template <bool kCellOrder, bool kShared> void MoveLane(Lane& lane);
  template <bool kShared> void DecideLane(Lane& lane, std::int32_t threshold);
  template <bool kShared> void AggregateLane(Lane& lane);
  template <bool kCellOrder> void StopLane(Lane& lane, FreeList& stopped, std::size_t stopping);
  void KeepIndicesLane(Lane& lane);
  // Makes the parts the lanes left one list again, in their order.
  void Join();
  // Every free agent, in the order of the list, in parts or not.
  template <class Visit> void ForEachFree(const Visit& visit) const;
  template <bool kCellOrder, bool kShared> void StepAs(std::int32_t threshold);
  // Takes the lanes' stopped agents, and the kept ones as the lanes left them.
  void GatherKept();
  void CollectNewInBand(Lane& lane);
  void GatherNewInBands(std::size_t aggregating);
  // Above one new cell in this many, per lane, the new ones are found by
  // going through the field rather than by sorting.
  static constexpr std::size_t kScanFrom = 64;
  // The prefetch distance in agents or candidate cells, on fields too large
  // for the caches; on smaller ones prefetching costs more than it saves.
  static constexpr std::size_t kDistance = 32;
  static constexpr std::size_t kPrefetchFrom = std::size_t{1} << 18;
  static constexpr std::int32_t kSortEvery = 16;
  void SortByCell();
  void Rebase();
  // What both constructors share once the geometry is set: the per-cell
  // arrays, and the lists of the cell order from the free agents.
  void AllocateField(Layout layout);
  void TakeLayout(bool freeInAgentOrder);

  std::int32_t columns_ = 0;
  std::int32_t rows_ = 0;
  std::int32_t maxX_ = 0;
  std::int32_t maxY_ = 0;
  std::int64_t stepCount_ = 0;
  std::int64_t epoch_ = 0;
  std::int64_t rebasePeriod_ = 0;
  bool cellOrder_ = false;
  // True unless the world came with a negative State; the step makes none.
  bool statesNonNegative_ = true;
  std::int64_t ownSteps_ = 0;
  std::int32_t freeCount_ = 0;
  bool allAttached_ = true;
  std::int64_t aggregatedCount_ = 0;
  TRandom random_;

  // Registrations in the last step. An open cell's State is its count; an
  // aggregated cell's count is added to its base by the next step.
  // The column and row of every x and y an agent can stand on.
  std::vector<std::int32_t> columnOf_;
  std::vector<std::int32_t> rowOf_;
  std::vector<std::int32_t, HugePageAllocator<std::int32_t>> count_;
  std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> flags_;
  // An aggregated cell's State is min(INT32_MAX, base + attached * (step -
  // epoch) + count), the step being the last completed one, taken in 64
  // bits. Side by side, as every reader of one reads the other; 32 bits each,
  // which halves the largest array of a large field: the States are rebased
  // before attached * (step - epoch) could take a base below -2^30.
  struct Linear {
    std::int32_t base;
    std::int32_t attached;
  };
  static constexpr std::int64_t kLinearReach = std::int64_t{1} << 30;
  // The most agents attached to one cell, and the base after count more
  // registrations, stopped at the top as the State it stands for.
  std::int64_t mostAttached_ = 0;
  static std::int32_t Folded(std::int32_t base, std::int32_t count) {
    return Rules::SaturatedState(std::int64_t{base} + count);
  }
  std::vector<Linear, HugePageAllocator<Linear>> linear_;
  std::vector<std::int32_t> newlyAggregated_;
  // In agent order on a small field, in cell order on a large one; there
  // freeByIndex_ holds their agent indices in agent order, and turns_ the
  // step's turn of each by agent index, offset by 2.
  //
  // A shared step leaves the agents it keeps where each lane kept them, at
  // the front of its share: moving them together would take a second list
  // of them, or a copy on one thread. While parts_ is not 0 the free agents
  // are the ranges of the first parts_ lanes, in order, and the following
  // steps on as many lanes take the same parts; otherwise they are all of
  // free_ and freeByIndex_. freeNow_ counts them either way.
  FreeList free_;
  std::vector<std::int32_t, HugePageAllocator<std::int32_t>> freeByIndex_;
  std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> turns_;
  std::size_t parts_ = 0;
  std::size_t freeNow_ = 0;
  std::int32_t stepsSinceSort_ = 0;
  // The agents as a world handed them over (none after a fresh setup), and
  // the agents stopped by this object's steps with where they stopped:
  // Agents() brings the first up to date from free_ and stopped_.
  std::int32_t agentCount_ = 0;
  std::vector<TAgent> cameWith_;
  // Room for every agent from the start, taken up page by page: growing
  // it would hold the old and the new list at once.
  FreeList stopped_;
  std::vector<Lane> lanes_ = std::vector<Lane>(1);
  // The lanes the step being taken uses: all of them, or lane 0 alone.
  std::size_t active_ = 1;
  std::size_t fewestAgentsShared_ = kFewestAgentsShared;
  std::unique_ptr<Team> team_;
};
