#pragma once

#include "model/Rules.h"
#include "model/agenten.h"
#include "platform/HugePages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The agents of a fast world as the step keeps them: the free ones in one of
// two layouts, the ones stopped by the step, and those a world handed over.
//
// Beside the lists, one byte per agent, by index: its heading's direction and
// whether it has stopped.
//
// In agent order (a small field) the free agents lie in one list and each
// draws its turn as it walks. In cell order (a field too large for the
// caches) the list follows the rows, re-sorted every kSortEvery steps, so
// that walking it touches the field's memory nearly in order; their indices
// are kept besides in agent order, and the step turns them by agent index
// before they walk, as the draws must be taken in agent order.
//
// A step on several lanes takes each lane's part of the lists, and leaves the
// agents it keeps where each lane kept them, at the front of its part:
// moving them together would take a second list of them, or a copy on one
// thread. The parts stay until a step on another number of lanes, or a Join.
class FastAgents {
public:
  // Eight bytes, as every step reads and writes each free agent: any index
  // of a 32-bit population and coordinates below 2^16 (fields up to 21845
  // cells a side).
  struct FreeAgent {
    std::uint64_t index : 31;
    std::uint64_t x : 16;
    std::uint64_t y : 16;
  };
  static constexpr std::int64_t kMostAgents = std::int64_t{1} << 31;
  static constexpr std::int32_t kCoordinatesBelow = std::int32_t{1} << 16;
  static FreeAgent MakeFree(std::int32_t index, std::int32_t x, std::int32_t y) {
    return {static_cast<std::uint64_t>(index), static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)};
  }
  using FreeList = std::vector<FreeAgent, HugePageAllocator<FreeAgent>>;

  // An agent's byte: the direction, Heading / 45, in the low three bits, and
  // a mark once it has stopped and draws no more.
  using HeadingList = std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>>;
  static constexpr std::uint8_t kDirection = 7;
  static constexpr std::uint8_t kStopped = 0x80;
  static std::int32_t DirectionIn(std::uint8_t heading) { return heading & kDirection; }
  static std::uint8_t Turned(std::uint8_t heading, std::uint32_t draw) {
    return static_cast<std::uint8_t>((heading & ~kDirection) |
                                     Rules::Turned(DirectionIn(heading), Rules::TurnOf(draw)));
  }

  // Where a list's part lies, and how many of the list come before it.
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t before = 0;
  };
  // One lane's parts of the two lists, and what it kept of them in a step.
  struct Part {
    Range agents;  // of the free agents
    Range indices; // of their indices in agent order
    std::size_t keptAgents = 0;
    std::size_t keptIndices = 0;
    // In a sort: per row, the part's agents there, then where the first of
    // them goes.
    std::vector<std::size_t> rowStarts;
    // While RowsKnown: where the part lies in the list as the last sort left
    // it, and the positions there of its agents that stopped since, in
    // ascending order.
    std::size_t sortedBegin = 0;
    std::size_t sortedEnd = 0;
    std::vector<std::size_t> removed;
    // Where the agent now at position at lay in the sorted list, and the
    // first position now of the agents from sorted on there.
    std::size_t SortedAt(std::size_t at) const;
    std::size_t At(std::size_t sorted) const;
  };

  // The order the free agents come in: that of their indices, or that of the
  // rows, as a fresh placement in cell order lays every agent out.
  enum class Order { Agents, Rows };
  FastAgents() = default;
  // Of agentCount agents, free the free ones, with every agent's direction in
  // headings; cameWith is every agent as a world handed them over, none after
  // a fresh setup.
  FastAgents(FreeList free, HeadingList headings, Order order, bool cellOrder, std::int32_t agentCount,
             std::vector<TAgent> cameWith);

  bool CellOrder() const { return cellOrder_; }
  std::int32_t AgentCount() const { return agentCount_; }
  const std::vector<TAgent>& CameWith() const { return cameWith_; }
  // The free agents now, after the last step's stops.
  std::size_t FreeCount() const { return freeNow_; }

  // The lists themselves, for the step's loops over many agents.
  FreeAgent* Walkers() { return free_.data(); }
  const std::int32_t* ByIndex() const { return freeByIndex_.data(); }
  std::uint8_t* Headings() { return headings_.data(); }
  std::int32_t DirectionOf(const FreeAgent& agent) const { return DirectionIn(headings_[agent.index]); }
  Part& PartOf(std::size_t lane) { return parts_[lane]; }
  const Part& PartOf(std::size_t lane) const { return parts_[lane]; }

  // Lays the free agents out in lanes parts, for a step on that many.
  void SetLanes(std::size_t lanes);
  // Before a step on lanes lanes: their parts, as equal shares of the one
  // list unless the last step left that many parts.
  void Split(std::size_t lanes);
  // Makes the parts one list again, in their order, on one thread.
  void Join();
  // After a step's stops: the lists end with what the lanes kept.
  void Keep(std::size_t lanes);
  // The step's stopped agents, where they stopped.
  FreeList& Stopped() { return stopped_; }
  const FreeList& Stopped() const { return stopped_; }

  // Every free agent, in the order of the list, in parts or not.
  template <class Visit> void ForEachFree(const Visit& visit) const;

  // In cell order: whether this step sorts the list by rows again, then the
  // sort, a stable counting sort by row in three phases: each lane counts the
  // rows of its part, the counts are summed into a list as long as the free
  // agents, and each lane places its part. Agents walk one cell a step, so a
  // few dozen steps after a sort the order still follows the rows closely.
  bool SortDue() { return ++stepsSinceSort_ >= kSortEvery; }
  void CountRows(std::size_t lane, std::int32_t rows);
  FreeList SortedRoom(std::size_t lanes);
  void PlaceRows(std::size_t lane, FreeList& sorted);
  void TakeSorted(FreeList sorted, std::size_t lanes);
  // In cell order, whether the list is known as the last sort left it: by
  // the start of every row there (rows + 1 entries), the steps since, and
  // per part what has gone since. Every agent moves at most one row a step,
  // so an agent in row r now lay within StepsSinceSort() + 1 rows of r.
  bool RowsKnown() const { return rowsKnown_; }
  // Agents stopped without a note of where they lay: not known until the
  // next sort.
  void ForgetRows() { rowsKnown_ = false; }
  const std::vector<std::size_t>& SortedRowBegin() const { return sortedRowBegin_; }
  std::int32_t StepsSinceSort() const { return stepsSinceSort_; }
  // A list laid out by rows already, as a fresh placement lays it out.
  void KnowRows(std::int32_t rows);
  // Drops the indices of the lane's agents that stopped in the step.
  void KeepIndices(std::size_t lane);

private:
  static constexpr std::int32_t kSortEvery = 16;

  bool cellOrder_ = false;
  std::int32_t agentCount_ = 0;
  std::vector<TAgent> cameWith_;
  // While split_ is not 0 the free agents are the ranges of the first
  // split_ parts, in order; otherwise they are all of free_ and
  // freeByIndex_. freeNow_ counts them either way.
  FreeList free_;
  std::vector<std::int32_t, HugePageAllocator<std::int32_t>> freeByIndex_;
  HeadingList headings_;
  std::vector<Part> parts_ = std::vector<Part>(1);
  std::size_t split_ = 0;
  std::size_t freeNow_ = 0;
  std::int32_t stepsSinceSort_ = 0;
  bool rowsKnown_ = false;
  std::vector<std::size_t> sortedRowBegin_;
  // Room for every agent from the start, taken up page by page: growing
  // it would hold the old and the new list at once.
  FreeList stopped_;
};

template <class Visit> void FastAgents::ForEachFree(const Visit& visit) const {
  if (split_ == 0) {
    for (const FreeAgent& agent : free_)
      visit(agent);
    return;
  }
  for (std::size_t i = 0; i < split_; ++i)
    for (std::size_t j = parts_[i].agents.begin; j < parts_[i].agents.end; ++j)
      visit(free_[j]);
}
