#pragma once

#include "platform/Random.h"

#include <cstdint>
#include <vector>

// The aggregation rules written as plainly as they read: every phase visits
// every cell of the field, and painting fills every cell square and every
// agent dot into a 32-bit pixel buffer in the order the rules paint them.
// It is the baseline the benchmarks measure the world's steps against and the
// independent account the tests hold the world's results up to; it is kept
// out of the model so that it shares none of the model's shortcuts.
//
// Placement draws from the same random source as the world with a fixed
// seed, in the same order, so a reference and a world built from one seed
// take the same run.
class DenseReference {
public:
  // A field of columns x rows cells with agentCount agents placed from seed.
  // With painted, the steps paint into a width x height buffer that starts
  // white and is painted as the setup paints the window's image.
  DenseReference(std::int32_t columns, std::int32_t rows, std::int32_t agentCount, std::uint64_t seed,
                 bool painted, int width = 0, int height = 0);

  void Step(std::int32_t threshold);

  std::int64_t StepCount() const { return stepCount_; }
  std::int32_t FreeCount() const { return freeCount_; }
  bool AllAttached() const { return allAttached_; }
  std::int64_t AggregatedCells() const;

  // Row-major, r * columns + c.
  const std::vector<std::int32_t>& States() const { return state_; }
  const std::vector<std::int32_t>& NeighbourSums() const { return neighbourSum_; }
  bool Aggregated(std::size_t cell) const { return green_[cell] != 0; }
  // The cell the agent registered in in the last step; a cell's
  // registrations are its agents in agent order.
  std::size_t AgentCell(std::size_t i) const { return static_cast<std::size_t>(agentCell_[i]); }
  std::int32_t AgentX(std::size_t i) const { return x_[i]; }
  std::int32_t AgentY(std::size_t i) const { return y_[i]; }
  bool AgentMoving(std::size_t i) const { return moving_[i] != 0; }

  // 0xFFRRGGBB words, row after row, as the window's canvas holds them.
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }
  const TRandom& Random() const { return random_; }

private:
  std::size_t CellOf(std::int32_t x, std::int32_t y) const;
  void PaintCell(std::size_t cell);
  void PaintCell(std::int32_t c, std::int32_t r, bool green);
  void PaintDot(std::size_t agent);
  void Fill(int left, int top, int right, int bottom, std::uint32_t pixel);
  template <class Sum> void Aggregate(std::int32_t threshold);

  std::int32_t columns_;
  std::int32_t rows_;
  std::int32_t maxX_;
  std::int32_t maxY_;
  std::int64_t stepCount_ = 0;
  std::int32_t freeCount_ = 0;
  bool allAttached_ = true;
  TRandom random_;

  std::vector<std::int32_t> state_;
  std::vector<std::int32_t> neighbourSum_;
  std::int32_t largestState_ = 0;
  std::vector<std::uint8_t> green_;
  // The agents registered in a cell are the agents whose cell it is, in
  // agent order; so the registration lists need not be kept.
  std::vector<std::int32_t> agentCell_;
  // The column sums of a row, then the row's neighbourhood sums.
  std::vector<std::int64_t> columnSums_;
  std::vector<std::size_t> aggregatedNow_;

  std::vector<std::int32_t> x_;
  std::vector<std::int32_t> y_;
  // Heading / 45, in 0 ... 7.
  std::vector<std::int32_t> direction_;
  std::vector<std::uint8_t> moving_;

  bool painted_;
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};
