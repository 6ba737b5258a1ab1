#pragma once

#include "model/FastAgents.h"
#include "model/FastField.h"
#include "model/agenten.h"
#include "platform/Random.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class StepTeam;
class World;

// The same step as World::Step for runs without a window, at a cost that grows
// with the free agents and the cells they stand in, not with the field.
//
// Only free agents and the open cells they register in can change anything in
// a step, so only they are visited: the cells keep their States in a form
// that is read on demand (FastField), and the free agents lie in a list of
// their own, in one of two layouts (FastAgents). This class is the step over
// them; a fresh population is placed by FastPlacement, the threads are a
// StepTeam, and WorldTransfer converts from and to World.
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
  explicit FastWorld(const World& world, std::int64_t rebasePeriod = kRebasePeriod,
                     Layout layout = Layout::BySize);
  // The largest fresh setup: a side whose coordinates the free agents hold,
  // and their indices, every one of a 32-bit population.
  static constexpr std::int32_t kMostSide = (FastAgents::kCoordinatesBelow - 1) / Rules::CellPitch;
  static constexpr std::int32_t kMostAgents = static_cast<std::int32_t>(FastAgents::kMostAgents - 1);
  static_assert(kMostAgents == std::numeric_limits<std::int32_t>::max());
  // A fresh setup of its own, without a World: a field of columns x rows
  // cells (1 to kMostSide each) and agents agents (none below 1) placed from
  // seed with the draws of World's setup, so that both take the same run
  // from one seed. std::invalid_argument outside that range of sides. threads is SetThreads' and places a large population on
  // that many threads already, with the same result as on one; when the
  // system refuses them the world is placed and steps on one.
  FastWorld(std::int32_t columns, std::int32_t rows, std::int32_t agents, std::uint64_t seed,
            std::int64_t rebasePeriod = kRebasePeriod, Layout layout = Layout::BySize, int threads = 1);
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

  std::int32_t Columns() const { return field_.Columns(); }
  std::int32_t Rows() const { return field_.Rows(); }
  std::int64_t StepCount() const { return field_.StepCount(); }
  std::int32_t FreeCount() const { return freeCount_; }
  bool AllAttached() const { return allAttached_; }
  // Agents still free now, after the last step's attachments.
  std::int32_t FreeAgents() const { return static_cast<std::int32_t>(agents_.FreeCount()); }
  std::int32_t AgentCount() const { return agents_.AgentCount(); }
  std::int64_t AggregatedCount() const { return field_.AggregatedCount(); }
  // Steps taken by this object, as opposed to the world it came from.
  std::int64_t OwnSteps() const { return ownSteps_; }

  bool Aggregated(std::int32_t c, std::int32_t r) const { return field_.Aggregated(field_.Index(c, r)); }
  std::int32_t State(std::int32_t c, std::int32_t r) const { return field_.StateAt(field_.Index(c, r)); }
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
  using FreeAgent = FastAgents::FreeAgent;
  using FreeList = FastAgents::FreeList;
  using Touched = FastField::Touched;

  // What one thread works on in a step, besides its part of the agents;
  // lane 0 is the calling thread's.
  struct alignas(64) Lane {
    std::size_t number = 0;
    // The cells that this lane's agents were the first to register in during
    // the last step, each in one lane only; the first touchedCount entries
    // count, the rest is room to write into without a test.
    FastField::TouchedList touched;
    std::size_t touchedCount = 0;
    // The aggregated ones among them have had their counts moved into their
    // bases already.
    bool folded = false;
    std::vector<Touched> newlyAggregated;
    // Room for the cells whose test is finished after the loop over them.
    FastField::TouchedList aside;
    // The agents registered in the cells the lane found to aggregate, and
    // the most of them in one cell.
    std::size_t stopping = 0;
    std::int32_t mostStopping = 0;
    // The lane's agents that stopped in the step.
    FreeList stopped;
    // The cells of the lane's band of rows that aggregated in the step.
    std::vector<std::int32_t> newInBand;
    // The cells whose counts carried out of their low bits, once a carry.
    // Growing it costs nothing, as its new elements are not written.
    std::vector<std::size_t, HugePageAllocator<std::size_t>> carried;
  };

  // Calls work(lane) for every lane, on the lanes' threads.
  template <class Work> void ForEachLane(const Work& work);

  // The phases of a step, each for one lane's share.
  void ClearLane(Lane& lane);
  void DrawLane(const Lane& lane);
  template <bool kCellOrder, bool kShared> void MoveLane(Lane& lane);
  template <bool kCellOrder, bool kShared> void DecideLane(Lane& lane, std::int32_t threshold);
  template <bool kShared> void AggregateLane(Lane& lane);
  template <bool kCellOrder> void StopLane(Lane& lane, FreeList& stopped, std::size_t stopping);
  // In cell order, while the list is known as the last sort left it: the
  // agents that can have stopped lie in the rows near the new cells' ones
  // there, and only those are looked at. False when that would be most of
  // them, and windows_ are not set.
  bool FindWindows();
  void StopInWindows(Lane& lane, FreeList& stopped);
  // Spans of the sorted list, ascending and apart; the marks of the rows
  // within reach of a new cell that they are found from.
  std::vector<std::pair<std::size_t, std::size_t>> windows_;
  std::vector<std::int32_t> newRows_;
  void KeepIndicesLane(Lane& lane);
  template <bool kCellOrder, bool kShared> void StepAs(std::int32_t threshold);
  template <bool kCellOrder> void StopAndList(std::size_t aggregating);
  void SortByCell();
  void CollectNewInBand(Lane& lane);
  void GatherNewInBands(std::size_t aggregating);
  // Above one new cell in this many, per lane, the new ones are found by
  // going through the field rather than by sorting.
  static constexpr std::size_t kScanFrom = 64;
  // The prefetch distance in agents or candidate cells, on fields too large
  // for the caches; on smaller ones prefetching costs more than it saves.
  static constexpr std::size_t kDistance = 32;
  // Measured whole runs at the default density: agent order is a tenth
  // faster on 512 x 512 cells, cell order a sixth faster on 1024 x 1024.
  static constexpr std::size_t kPrefetchFrom = std::size_t{1} << 19;
  // Whether the free agents are kept in cell order: as asked, or by size.
  static bool CellOrderFor(std::int32_t columns, std::int32_t rows, Layout layout);

  FastField field_;
  FastAgents agents_;
  std::int64_t ownSteps_ = 0;
  std::int32_t freeCount_ = 0;
  bool allAttached_ = true;
  TRandom random_;
  std::vector<std::int32_t> newlyAggregated_;
  std::vector<Lane> lanes_ = std::vector<Lane>(1);
  // The lanes the step being taken uses: all of them, or lane 0 alone.
  std::size_t active_ = 1;
  std::size_t fewestAgentsShared_ = kFewestAgentsShared;
  std::unique_ptr<StepTeam> team_;
};
