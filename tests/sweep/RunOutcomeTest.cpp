/*
 * Checks that a run's outcome survives being encoded to bytes and decoded again, and that damaged
 * bytes are refused. Sample builds an outcome full of extreme values, which one test sends through
 * both functions and compares field by field, and another cuts short at many lengths. Failed and
 * interrupted outcomes are sent through as well, and single bytes are overwritten to make
 * impossible counts and kinds.
 */
#include "sweep/RunOutcome.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

RunOutcome Sample() {
  RunOutcome o;
  // The second text holds a zero byte, so its length of 8 is given; a codec that stopped at the
  // zero would lose "nul".
  o.problems = {"cannot write 'a.png': No space left on device", std::string("with\0nul", 8)};
  RunResult& r = o.result;
  r.run = 41;
  r.combination = 7;
  r.replicate = 3;
  r.maxSteps = 1'000'000'000'000;
  r.seed = std::numeric_limits<std::uint64_t>::max();
  r.agents = 10'000'000;
  // The smallest 32-bit integer, written as a difference because 2147483648 does not fit an int
  // before the minus is applied.
  r.threshold = -2147483647 - 1;
  r.columns = 4096;
  r.rows = 1;
  r.steps = 123456789012;
  r.freeAgents = 17;
  r.aggregatedCells = 16'777'216;
  r.capped = true;
  r.seconds = 0.1 + 0.2;
  r.analysis.measures = {{"clusters", 3, 0, {}},
                         {"dimension", std::nan(""), 4, "no scaling range"},
                         {"tiny", std::numeric_limits<double>::denorm_min(), 4, {}},
                         {"minus_zero", -0.0, 4, {}},
                         {"infinite", -std::numeric_limits<double>::infinity(), 4, {}}};
  r.analysis.clusters = {{1200, 17.25}, {1, 0.0}};
  // The series runs from {1, 999, 3} to {1000, 0, 3000}, and the last point is checked after
  // decoding.
  for (std::int64_t s = 1; s <= 1000; ++s)
    r.series.push_back({s, static_cast<std::int32_t>(1000 - s), s * 3});
  return o;
}

// Comparing with == would not do: NaN differs from itself, and -0.0 equals 0.0.
void ExpectSameBits(double a, double b) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
}

TEST(RunOutcome, TravelsWithoutLosingABit) {
  const RunOutcome sent = Sample();
  const RunOutcome got = DecodeOutcome(EncodeOutcome(sent));
  EXPECT_EQ(got.kind, sent.kind);
  EXPECT_EQ(got.problems, sent.problems);
  const RunResult& a = sent.result;
  const RunResult& b = got.result;
  // A member that is missing from these lists is not compared, so a new one has to be added to
  // both.
  EXPECT_EQ(std::tie(a.run, a.combination, a.replicate, a.maxSteps, a.seed, a.agents, a.threshold, a.columns,
                     a.rows, a.steps, a.freeAgents, a.aggregatedCells, a.capped),
            std::tie(b.run, b.combination, b.replicate, b.maxSteps, b.seed, b.agents, b.threshold, b.columns,
                     b.rows, b.steps, b.freeAgents, b.aggregatedCells, b.capped));
  ExpectSameBits(a.seconds, b.seconds);
  ASSERT_EQ(b.analysis.measures.size(), a.analysis.measures.size());
  for (std::size_t i = 0; i < a.analysis.measures.size(); ++i) {
    EXPECT_EQ(b.analysis.measures[i].name, a.analysis.measures[i].name);
    ExpectSameBits(b.analysis.measures[i].value, a.analysis.measures[i].value);
    EXPECT_EQ(b.analysis.measures[i].decimals, a.analysis.measures[i].decimals);
    EXPECT_EQ(b.analysis.measures[i].reason, a.analysis.measures[i].reason);
  }
  ASSERT_EQ(b.analysis.clusters.size(), 2u);
  EXPECT_EQ(b.analysis.clusters[0].mass, 1200);
  ExpectSameBits(b.analysis.clusters[0].radiusOfGyration, 17.25);
  ASSERT_EQ(b.series.size(), a.series.size());
  EXPECT_EQ(b.series.back().step, 1000);
  EXPECT_EQ(b.series.back().freeAgents, 0);
  EXPECT_EQ(b.series.back().aggregatedCells, 3000);
}

TEST(RunOutcome, FailuresAndInterruptionsTravelToo) {
  RunOutcome failed;
  failed.kind = RunOutcome::Kind::Failed;
  failed.error = "'x' ist kein gültiger Integerwert.";
  failed.result.seed = 9;
  const RunOutcome got = DecodeOutcome(EncodeOutcome(failed));
  EXPECT_EQ(got.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(got.error, failed.error);
  EXPECT_EQ(got.result.seed, 9u);
  RunOutcome stopped;
  stopped.kind = RunOutcome::Kind::Interrupted;
  EXPECT_EQ(DecodeOutcome(EncodeOutcome(stopped)).kind, RunOutcome::Kind::Interrupted);
}

TEST(RunOutcome, EveryCutIsRefusedNotMisread) {
  const std::string bytes = EncodeOutcome(Sample());
  // Cuts through every field kind: the header, texts, counts, the series.
  for (std::size_t length = 0; length < bytes.size(); length += length < 400 ? 1 : 97)
    EXPECT_THROW(DecodeOutcome(std::string_view(bytes).substr(0, length)), OutcomeDecodeError) << length;
  // Surplus bytes are refused too: the outcome has to fill its input exactly.
  EXPECT_THROW(DecodeOutcome(bytes + "x"), OutcomeDecodeError);
}

TEST(RunOutcome, HostileCountsAreRefusedBeforeAllocating) {
  std::string bytes = EncodeOutcome(RunOutcome{});
  // The problems' count follows the magic number, the kind and the error
  // text's length.
  for (std::size_t i = 0; i < 8; ++i)
    bytes[4 + 1 + 8 + i] = '\xff';
  EXPECT_THROW(DecodeOutcome(bytes), OutcomeDecodeError);
  std::string kind = EncodeOutcome(RunOutcome{});
  kind[4] = 9;
  EXPECT_THROW(DecodeOutcome(kind), OutcomeDecodeError);
  EXPECT_THROW(DecodeOutcome("not an outcome at all"), OutcomeDecodeError);
}

} // namespace
