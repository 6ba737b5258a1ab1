#include "sweep/Experiment.h"

#include "model/FastWorld.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

// A run reads its field as bits on the world's threads, writes its outputs,
// lets the world go and then analyses the bits: the cells of the world's
// mask, and the figures of the mask's own analysis to the bit, but for the
// growth law.
struct HandOffCase {
  const char* name;
  std::int32_t cells;
  const char* agents;
  std::int64_t steps;
  std::int32_t threads;
  bool nullModel;
};

std::ostream& operator<<(std::ostream& out, const HandOffCase& c) { return out << c.name; }

class HandOff : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOff, GivesTheAnalysisOfTheWorldsMask) {
  const HandOffCase& c = GetParam();
  RunPlan plan;
  plan.columns = c.cells;
  plan.rows = c.cells;
  plan.agentsText = c.agents;
  plan.maxSteps = c.steps;
  plan.seed = 3;
  plan.threads = c.threads;
  plan.nullModel = c.nullModel;
  FieldMask mask;
  FieldBits bits;
  bool finished = false;
  const RunResult result = RunExperiment(plan, {.finish = [&](const FastWorld& world, const RunResult& seen) {
                                           EXPECT_TRUE(seen.analysis.measures.empty());
                                           mask = AggregateMask(world);
                                           bits = AggregateBits(world);
                                           finished = true;
                                         }});
  ASSERT_TRUE(finished);
  ASSERT_EQ(bits.Columns(), mask.columns);
  ASSERT_EQ(bits.Rows(), mask.rows);
  std::int64_t aggregated = 0;
  for (std::int32_t r = 0; r < mask.rows; ++r)
    for (std::int32_t col = 0; col < mask.columns; ++col) {
      ASSERT_EQ(bits.At(col, r), mask.At(col, r)) << col << "," << r;
      aggregated += mask.At(col, r) ? 1 : 0;
    }
  EXPECT_EQ(aggregated, result.aggregatedCells);
  const FieldAnalysis expected = AnalyseField(mask, {.nullModel = c.nullModel});
  ASSERT_EQ(result.analysis.measures.size(), expected.measures.size());
  for (std::size_t i = 0; i < expected.measures.size(); ++i) {
    EXPECT_EQ(result.analysis.measures[i].name, expected.measures[i].name);
    // The growth law comes from the run's history, which a field alone has
    // not.
    if (expected.measures[i].name.starts_with("growth_dimension")) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(result.analysis.measures[i].value),
              std::bit_cast<std::uint64_t>(expected.measures[i].value))
        << expected.measures[i].name;
    EXPECT_EQ(result.analysis.measures[i].reason, expected.measures[i].reason) << expected.measures[i].name;
  }
  EXPECT_EQ(result.analysis.clusters.size(), expected.clusters.size());
}

INSTANTIATE_TEST_SUITE_P(Runs, HandOff,
                         ::testing::Values(HandOffCase{"default_world", 135, "2000", 100000, 1, true},
                                           HandOffCase{"rows_in_uneven_strips", 600, "60000", 40, 3, false},
                                           HandOffCase{"columns_past_a_word", 577, "30000", 60, 4, true}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
