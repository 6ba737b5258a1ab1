/*
 * Holds the free agents in one array cut into a range per lane, so that lanes can drop stopped
 * agents without a second array. Split cuts the ranges, and after the step Keep shrinks each to
 * what its lane kept; the gaps between them stay until Join closes them or a sort writes the list
 * afresh. While the rows are known, each part also carries its span of the last sorted list and
 * the positions gone from it, which Split and Join share out and merge along with the agents.
 * SetLanes must have made enough parts before the other methods are given a lane count.
 */
#include "model/FastAgents.h"

#include "model/StepTeam.h"

#include <algorithm>
#include <utility>

// freeNow_ counts the member free_, which is declared before it and so already filled; the
// parameter has been moved from by then.
FastAgents::FastAgents(FreeList free, HeadingList headings, Order order, bool cellOrder, std::int32_t agentCount,
                       std::vector<TAgent> cameWith)
    : cellOrder_(cellOrder), agentCount_(agentCount), cameWith_(std::move(cameWith)), free_(std::move(free)),
      headings_(std::move(headings)), freeNow_(free_.size()) {
  if (cellOrder_) {
    // Laid out by rows, every agent is free, and the k-th in agent order is
    // agent k.
    freeByIndex_.resize(free_.size());
    for (std::size_t k = 0; k < free_.size(); ++k)
      freeByIndex_[k] = static_cast<std::int32_t>(order == Order::Agents ? free_[k].index : k);
    // A list in agent order is sorted by the first step.
    if (order == Order::Agents) stepsSinceSort_ = kSortEvery;
  }
  stopped_.reserve(static_cast<std::size_t>(agentCount_));
}

void FastAgents::SetLanes(std::size_t lanes) {
  // Only the first part's sorted span and removals are carried over, so the parts must be one list
  // first. The agent ranges start out empty and are set by the next Split.
  Join();
  Part whole = std::move(parts_[0]);
  parts_ = std::vector<Part>(lanes);
  parts_[0].sortedBegin = whole.sortedBegin;
  parts_[0].sortedEnd = whole.sortedEnd;
  parts_[0].removed = std::move(whole.removed);
}

void FastAgents::KnowRows(std::int32_t rows) {
  Join();
  if (!cellOrder_) return;
  sortedRowBegin_.assign(static_cast<std::size_t>(rows) + 1, 0);
  // Counting one entry too far right lets the running sum below give starts: rows of 2, 0 and 3
  // agents count as 0, 2, 0, 3 and sum to 0, 2, 2, 5.
  for (const FreeAgent& agent : free_)
    ++sortedRowBegin_[static_cast<std::size_t>(Rules::CellOf(static_cast<std::int32_t>(agent.y))) + 1];
  for (std::size_t r = 1; r < sortedRowBegin_.size(); ++r)
    sortedRowBegin_[r] += sortedRowBegin_[r - 1];
  parts_[0].sortedBegin = 0;
  parts_[0].sortedEnd = free_.size();
  parts_[0].removed.clear();
  rowsKnown_ = true;
}

std::size_t FastAgents::Part::SortedAt(std::size_t at) const {
  std::size_t sorted = sortedBegin + (at - agents.begin);
  // Each removal at or before the position pushes it one further, which works only in ascending
  // order. With 1 and 3 removed from a list starting at 0, position 2 becomes 3, then 4.
  for (const std::size_t r : removed) {
    if (r > sorted) break;
    ++sorted;
  }
  return sorted;
}

std::size_t FastAgents::Part::At(std::size_t sorted) const {
  // The inverse of SortedAt: with 1 and 3 removed, 4 gives 2. A removed position gives the next
  // agent still there, so 3 gives 2 as well.
  return agents.begin + (sorted - sortedBegin) -
         static_cast<std::size_t>(std::lower_bound(removed.begin(), removed.end(), sorted) - removed.begin());
}

void FastAgents::Split(std::size_t lanes) {
  // Parts left by as many lanes are reused, gaps included. One lane is stored as 0, so it is
  // shared out anew at each call.
  if (split_ != lanes) {
    Join();
    // The one list's sorted positions, shared out with its agents: the
    // parts lie one after the other there.
    Part whole;
    whole.agents = parts_[0].agents;
    whole.sortedBegin = parts_[0].sortedBegin;
    whole.sortedEnd = parts_[0].sortedEnd;
    whole.removed = std::move(parts_[0].removed);
    for (std::size_t i = 0; i < lanes; ++i) {
      const auto [begin, end] = Share(freeNow_, lanes, i);
      parts_[i].agents = {begin, end, begin};
      // Both lists hold the same agents, so the shares are as long.
      if (cellOrder_) parts_[i].indices = {begin, end, begin};
    }
    if (rowsKnown_) {
      for (std::size_t i = 0; i < lanes; ++i) {
        Part& part = parts_[i];
        // The outer ends come from the whole span, not from SortedAt, so that removals before the
        // first agent or after the last still fall into a part.
        part.sortedBegin = i == 0 ? whole.sortedBegin : whole.SortedAt(part.agents.begin);
        part.sortedEnd = i + 1 == lanes ? whole.sortedEnd : whole.SortedAt(part.agents.end);
      }
      for (std::size_t i = 0; i < lanes; ++i) {
        Part& part = parts_[i];
        part.removed.clear();
        for (const std::size_t r : whole.removed)
          if (r >= part.sortedBegin && r < part.sortedEnd) part.removed.push_back(r);
      }
    }
  }
  split_ = lanes > 1 ? lanes : 0;
}

// The agents move towards the front, which part order makes safe on one
// thread.
void FastAgents::Join() {
  if (split_ == 0) return;
  std::size_t agents = 0;
  std::size_t indices = 0;
  for (std::size_t i = 0; i < split_; ++i) {
    const Part& part = parts_[i];
    if (part.agents.begin != agents)
      std::copy(free_.begin() + static_cast<std::ptrdiff_t>(part.agents.begin),
                free_.begin() + static_cast<std::ptrdiff_t>(part.agents.end),
                free_.begin() + static_cast<std::ptrdiff_t>(agents));
    agents += part.agents.end - part.agents.begin;
    if (!cellOrder_) continue;
    if (part.indices.begin != indices)
      std::copy(freeByIndex_.begin() + static_cast<std::ptrdiff_t>(part.indices.begin),
                freeByIndex_.begin() + static_cast<std::ptrdiff_t>(part.indices.end),
                freeByIndex_.begin() + static_cast<std::ptrdiff_t>(indices));
    indices += part.indices.end - part.indices.begin;
  }
  free_.resize(agents);
  if (cellOrder_) freeByIndex_.resize(indices);
  if (rowsKnown_) {
    // The parts lay one after the other in the sorted list.
    parts_[0].sortedEnd = parts_[split_ - 1].sortedEnd;
    // Appending in part order keeps the removals ascending, as SortedAt and At need.
    for (std::size_t i = 1; i < split_; ++i)
      parts_[0].removed.insert(parts_[0].removed.end(), parts_[i].removed.begin(), parts_[i].removed.end());
  }
  split_ = 0;
}

void FastAgents::Keep(std::size_t lanes) {
  if (lanes == 1) {
    free_.resize(parts_[0].keptAgents);
    if (cellOrder_) freeByIndex_.resize(parts_[0].keptIndices);
    freeNow_ = free_.size();
    return;
  }
  std::size_t agents = 0;
  std::size_t indices = 0;
  for (std::size_t i = 0; i < lanes; ++i) {
    Part& part = parts_[i];
    // The range shrinks in place, so its begin no longer tells how many agents precede it; the
    // third value does.
    part.agents = {part.agents.begin, part.agents.begin + part.keptAgents, agents};
    agents += part.keptAgents;
    if (cellOrder_) {
      part.indices = {part.indices.begin, part.indices.begin + part.keptIndices, indices};
      indices += part.keptIndices;
    }
  }
  freeNow_ = agents;
}

void FastAgents::CountRows(std::size_t lane, std::int32_t rows) {
  Part& part = parts_[lane];
  part.rowStarts.assign(static_cast<std::size_t>(rows), 0);
  for (std::size_t j = part.agents.begin; j < part.agents.end; ++j)
    ++part.rowStarts[static_cast<std::size_t>(Rules::CellOf(static_cast<std::int32_t>(free_[j].y)))];
}

FastAgents::FreeList FastAgents::SortedRoom(std::size_t lanes) {
  stepsSinceSort_ = 0;
  const std::size_t rows = parts_[0].rowStarts.size();
  std::size_t next = 0;
  // Going through the lanes within each row keeps the sort stable. If two lanes count 2 and 1 in
  // row 0, and 1 and 3 in row 1, the first lane starts at 0 and 3, the second at 2 and 4.
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < lanes; ++i) {
      std::size_t& start = parts_[i].rowStarts[r];
      const std::size_t here = start;
      start = next;
      next += here;
    }
  }
  sortedRowBegin_.resize(rows + 1);
  for (std::size_t r = 0; r < rows; ++r)
    sortedRowBegin_[r] = parts_[0].rowStarts[r];
  sortedRowBegin_[rows] = next;
  // The sorted list is the only second one a step takes, as long as the
  // free agents.
  return FreeList(next);
}

void FastAgents::PlaceRows(std::size_t lane, FreeList& sorted) {
  Part& part = parts_[lane];
  // Every lane has its own slots in each row, so lanes can fill the shared list at the same time.
  // The starts advance as they are used and can't serve twice.
  for (std::size_t j = part.agents.begin; j < part.agents.end; ++j)
    sorted[part.rowStarts[static_cast<std::size_t>(Rules::CellOf(static_cast<std::int32_t>(free_[j].y)))]++] =
        free_[j];
}

void FastAgents::TakeSorted(FreeList sorted, std::size_t lanes) {
  // The old list goes at once rather than stay for the next sort.
  free_.swap(sorted);
  for (std::size_t i = 0; i < lanes; ++i) {
    // The index ranges stay as they are, since sorting by rows doesn't touch the list in agent
    // order.
    const auto [begin, end] = Share(free_.size(), lanes, i);
    parts_[i].agents = {begin, end, begin};
    parts_[i].sortedBegin = begin;
    parts_[i].sortedEnd = end;
    parts_[i].removed.clear();
  }
  rowsKnown_ = true;
}

void FastAgents::KeepIndices(std::size_t lane) {
  if (!cellOrder_) return;
  Part& part = parts_[lane];
  std::size_t kept = part.indices.begin;
  // An index here may belong to an agent that another lane walks, so all stops must be marked
  // before this runs. Writing never overtakes reading, so the list closes up in place.
  for (std::size_t j = part.indices.begin; j < part.indices.end; ++j) {
    const std::int32_t index = freeByIndex_[j];
    if ((headings_[static_cast<std::size_t>(index)] & kStopped) == 0) freeByIndex_[kept++] = index;
  }
  part.keptIndices = kept - part.indices.begin;
}
