#include "runner/Analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A field drawn as text, one string per row: '#' marks an aggregated cell.
FieldMask Field(const std::vector<std::string>& rows) {
  FieldMask field;
  field.rows = static_cast<std::int32_t>(rows.size());
  field.columns = static_cast<std::int32_t>(rows.front().size());
  for (const std::string& row : rows)
    for (const char ch : row)
      field.cells.push_back(ch == '#' ? 1 : 0);
  return field;
}

struct ClusterCase {
  const char* name;
  std::vector<std::string> rows;
  std::int64_t clusters;
  std::int64_t largest;
};

std::ostream& operator<<(std::ostream& out, const ClusterCase& c) { return out << c.name; }

class Clusters : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(Clusters, AreEightConnectedOnTheTorus) {
  const ClusterCount count = CountClusters(Field(GetParam().rows));
  EXPECT_EQ(count.clusters, GetParam().clusters);
  EXPECT_EQ(count.largest, GetParam().largest);
}

INSTANTIATE_TEST_SUITE_P(
    HandMadeFields, Clusters,
    ::testing::Values(ClusterCase{"empty", {".....", ".....", "....."}, 0, 0},
                      ClusterCase{"two apart", {"#....", ".....", "..##."}, 2, 2},
                      ClusterCase{"diagonal touch", {"#....", ".#...", "..#.."}, 1, 3},
                      ClusterCase{"split by the left and right edges", {".....", "#...#", "....."}, 1, 2},
                      ClusterCase{"split by the top and bottom edges", {"..#..", ".....", "..#.."}, 1, 2},
                      ClusterCase{"corners of the field", {"#...#", ".....", "#...#"}, 1, 4},
                      ClusterCase{"diagonal across the wrap", {"....#", ".....", "#...."}, 1, 2},
                      ClusterCase{"one column apart does not touch", {"#.#..", ".....", "....."}, 2, 1},
                      ClusterCase{"a ring around the torus", {".....", "#####", "....."}, 1, 5},
                      ClusterCase{"full", {"###", "###"}, 1, 6}, ClusterCase{"one cell field", {"#"}, 1, 1}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

FieldMask Blank(std::int32_t columns, std::int32_t rows) {
  return FieldMask{
      columns, rows,
      std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))};
}

TEST(BoxCounting, FilledFieldIsTwoDimensional) {
  FieldMask field = Blank(64, 64);
  std::fill(field.cells.begin(), field.cells.end(), 1);
  const BoxDimension box = BoxCountingDimension(field);
  ASSERT_TRUE(box.valid);
  EXPECT_NEAR(box.dimension, 2.0, 1e-12);
  EXPECT_NEAR(box.standardError, 0.0, 1e-12);
  EXPECT_EQ(box.smallestBox, 1);
  EXPECT_EQ(box.largestBox, 32);
  EXPECT_EQ(box.sizes, 6);
}

TEST(BoxCounting, StraightLinesAreOneDimensional) {
  for (const bool across : {true, false}) {
    FieldMask field = Blank(135, 135);
    for (std::int32_t i = 0; i < 135; ++i)
      field.cells[across ? 70 * 135 + static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * 135 + 3] =
          1;
    const BoxDimension box = BoxCountingDimension(field);
    ASSERT_TRUE(box.valid);
    EXPECT_NEAR(box.dimension, 1.0, 1e-12);
    EXPECT_NEAR(box.standardError, 0.0, 1e-12);
    // 135 = 3^3 * 5: boxes of 1, 3, 5, 9, 15, 27 and 45 tile it at least twice a side.
    EXPECT_EQ(box.smallestBox, 1);
    EXPECT_EQ(box.largestBox, 45);
    EXPECT_EQ(box.sizes, 7);
  }
}

TEST(BoxCounting, ScatteredCellsGiveASlopeWithAnError) {
  FieldMask field = Blank(64, 64);
  for (std::int32_t i = 0; i < 64; i += 9)
    field.cells[static_cast<std::size_t>(i) * 64 + (i * 7) % 64] = 1;
  const BoxDimension box = BoxCountingDimension(field);
  ASSERT_TRUE(box.valid);
  EXPECT_GT(box.dimension, 0.0);
  EXPECT_LT(box.dimension, 1.0);
  EXPECT_GT(box.standardError, 0.0);
}

TEST(BoxCounting, NeedsTwoBoxSizesAndSomethingToCount) {
  EXPECT_FALSE(BoxCountingDimension(Blank(64, 64)).valid) << "empty";
  FieldMask prime = Blank(7, 7);
  prime.cells[3] = 1;
  EXPECT_FALSE(BoxCountingDimension(prime).valid) << "7 x 7 tiles only with 1 and 7";
  FieldMask tiny = Blank(1, 1);
  tiny.cells[0] = 1;
  EXPECT_FALSE(BoxCountingDimension(tiny).valid);
  FieldMask two = Blank(4, 4);
  two.cells[0] = 1;
  const BoxDimension box = BoxCountingDimension(two);
  ASSERT_TRUE(box.valid) << "sizes 1 and 2";
  EXPECT_TRUE(std::isnan(box.standardError));
}

} // namespace
