/*
 * Checks the analysis of occupied cells on a torus: how it joins them into clusters, and which
 * dimensions it fits to their mass and box counts. Most fixtures are built as a Shape, a list of
 * offsets, which Placed marks on a square field; AnalyseField then gives a list of named measures,
 * looked up through Find and Value, and a list of clusters. Expected values come from shapes of
 * known dimension, from moving or turning one shape, and from degenerate fields. The ensemble
 * tests skip the field and hand masses and radii straight to EnsembleMeasures. A measure that
 * cannot be given is NaN with a reason beside it.
 */
#include "runner/Analysis.h"

#include "DrawnField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The vector starts zeroed, so no cell is occupied. The sides are widened before they are
// multiplied, which keeps the product out of 32-bit arithmetic.
FieldMask Blank(std::int32_t columns, std::int32_t rows) {
  return FieldMask{
      columns, rows,
      std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))};
}

// Marks a cell, the coordinates taken round the torus.
void Mark(FieldMask& field, std::int64_t c, std::int64_t r) {
  // The remainder of a negative number is negative or zero in C++, hence the second round: on 97
  // columns, -1 gives -1, then 96, and stays 96.
  c = ((c % field.columns) + field.columns) % field.columns;
  r = ((r % field.rows) + field.rows) % field.rows;
  // Cells lie row by row, so the cell at column 2, row 1 of a field 5 wide has index 7. Marking a
  // cell twice changes nothing, so shapes may repeat cells.
  field.cells[static_cast<std::size_t>(r * field.columns + c)] = 1;
}

using Shape = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Puts the shape's offset (0, 0) on cell (c, r). Parts that pass an edge come in again on the
// opposite side, and a shape as long as the side closes into a ring.
FieldMask Placed(std::int32_t side, const Shape& shape, std::int64_t c, std::int64_t r) {
  FieldMask field = Blank(side, side);
  for (const auto& [dc, dr] : shape)
    Mark(field, c + dc, r + dr);
  return field;
}

// The cells of a self-similar pattern of side 3^depth: a cell is in when
// every pair of its base-3 digits is a kept position of the 3 x 3 motif.
Shape ThreeByThree(int depth, const std::function<bool(int, int)>& kept) {
  std::int64_t side = 1;
  for (int i = 0; i < depth; ++i)
    side *= 3;
  Shape cells;
  for (std::int64_t r = 0; r < side; ++r)
    for (std::int64_t c = 0; c < side; ++c) {
      // The lowest base-3 digits give the place within the smallest 3 x 3 block, the next ones the
      // place of that block in a larger one, and so on. For the carpet of depth 2, cell (4, 1) has
      // the digit pairs (1, 1) and (1, 0); the first is the hole, so the cell is out.
      bool in = true;
      std::int64_t a = c;
      std::int64_t b = r;
      for (int digit = 0; digit < depth; ++digit, a /= 3, b /= 3)
        in = in && kept(static_cast<int>(a % 3), static_cast<int>(b % 3));
      if (in) cells.emplace_back(c, r);
    }
  return cells;
}

// Keeps 8 of the 9 positions, so depth 4 has 8^4 = 4096 cells on a side of 81.
Shape Carpet(int depth) {
  return ThreeByThree(depth, [](int a, int b) { return !(a == 1 && b == 1); });
}
// Keeps the middle row and column, 5 of the 9 positions, so depth 4 has 5^4 = 625 cells. The arms
// meet in the middle, so unlike the carpet it has mass at its centre.
Shape VicsekCross(int depth) {
  return ThreeByThree(depth, [](int a, int b) { return a == 1 || b == 1; });
}
Shape Square(std::int64_t side) {
  Shape cells;
  for (std::int64_t r = 0; r < side; ++r)
    for (std::int64_t c = 0; c < side; ++c)
      cells.emplace_back(c, r);
  return cells;
}
// A step of (1, 1) gives cells that touch at corners only, which still makes one cluster because
// diagonal neighbours are joined.
Shape Line(std::int64_t length, std::int64_t dc, std::int64_t dr) {
  Shape cells;
  for (std::int64_t i = 0; i < length; ++i)
    cells.emplace_back(i * dc, i * dr);
  return cells;
}

// A branched, ragged cluster of no symmetry: random walks from one cell.
Shape Walks(unsigned seed) {
  // Each step moves by at most one cell in either direction and each walk starts at (0, 0), so the
  // result is one cluster. The standard fixes the output of mt19937 but not that of the
  // distribution, so the exact shape may differ between standard libraries; tests should compare
  // it with itself, not with fixed figures.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> step(-1, 1);
  Shape cells{{0, 0}};
  for (int walk = 0; walk < 5; ++walk) {
    std::int64_t c = 0;
    std::int64_t r = 0;
    for (int i = 0; i < 400; ++i) {
      c += step(random);
      r += step(random);
      cells.emplace_back(c, r);
    }
  }
  return cells;
}

// The reference points into the vector passed in, so with a temporary it must be used within the
// same expression. An unknown name throws, so a misspelt measure fails the test by name.
const Measure& Find(const std::vector<Measure>& measures, const std::string& name) {
  const auto found =
      std::find_if(measures.begin(), measures.end(), [&](const Measure& m) { return m.name == name; });
  if (found == measures.end()) throw std::out_of_range("no measure " + name);
  return *found;
}
double Value(const FieldAnalysis& analysis, const std::string& name) {
  return Find(analysis.measures, name).value;
}

// GoogleTest takes letters, digits and underscores in the names of parameterised tests, and they
// must be unique within a suite. A new case name with another kind of character needs it added
// here.
std::string CaseName(std::string name) {
  for (char& ch : name)
    if (ch == ' ' || ch == ',' || ch == '-') ch = '_';
  return name;
}

// ---------------------------------------------------------------------------

struct ClusterCase {
  const char* name;
  std::vector<std::string> rows;
  std::int64_t clusters;
  // The number of cells in the biggest cluster, 0 when there is none.
  std::int64_t largest;
  // Whether a cluster goes round the torus and meets itself, not merely whether it crosses an
  // edge: five cells in a row of a field 5 wide do, four do not.
  bool wraps;
};

std::ostream& operator<<(std::ostream& out, const ClusterCase& c) { return out << c.name; }

class Clusters : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(Clusters, AreEightConnectedOnTheTorus) {
  const FieldMask field = DrawnField(GetParam().rows);
  const FieldAnalysis analysis = AnalyseField(field);
  EXPECT_EQ(Value(analysis, "clusters"), static_cast<double>(GetParam().clusters));
  EXPECT_EQ(Value(analysis, "largest"), static_cast<double>(GetParam().largest));
  EXPECT_EQ(Value(analysis, "wraps"), GetParam().wraps ? 1.0 : 0.0);
  // Each cluster has its own entry in the list, which must agree with the count among the
  // measures.
  EXPECT_EQ(analysis.clusters.size(), static_cast<std::size_t>(GetParam().clusters));
}

// The four corner cells touch one another across the edges but do not go round. On a side of one
// cell the cell is its own neighbour, and on a side of two the other cell is reached both ways, so
// those clusters wrap.
INSTANTIATE_TEST_SUITE_P(
    HandMadeFields, Clusters,
    ::testing::Values(
        ClusterCase{"empty", {".....", ".....", "....."}, 0, 0, false},
        ClusterCase{"two apart", {"#....", ".....", "..##."}, 2, 2, false},
        ClusterCase{"diagonal touch", {"#....", ".#...", "..#.."}, 1, 3, false},
        ClusterCase{"split by the left and right edges", {".....", "#...#", "....."}, 1, 2, false},
        ClusterCase{"split by the top and bottom edges", {"..#..", ".....", "..#.."}, 1, 2, false},
        ClusterCase{"corners of the field", {"#...#", ".....", "#...#"}, 1, 4, false},
        ClusterCase{"diagonal across the wrap", {"....#", ".....", "#...."}, 1, 2, false},
        ClusterCase{"one column apart does not touch", {"#.#..", ".....", "....."}, 2, 1, false},
        ClusterCase{"a ring around the torus", {".....", "#####", "....."}, 1, 5, true},
        ClusterCase{"a ring from top to bottom", {".#...", ".#...", "#...."}, 1, 3, true},
        ClusterCase{"a diagonal ring", {"#....", ".#...", "..#..", "...#.", "....#"}, 1, 5, true},
        ClusterCase{"a ring with a gap", {".....", "####.", "....."}, 1, 4, false},
        ClusterCase{"full", {"###", "###"}, 1, 6, true}, ClusterCase{"one cell field", {"#"}, 1, 1, true},
        ClusterCase{"two columns touch twice round", {"##", ".."}, 1, 2, true}),
    [](const auto& test) { return CaseName(test.param.name); });

// ---------------------------------------------------------------------------
// Shapes whose dimension is known, each on a field of prime side.

struct DimensionCase {
  const char* name;
  std::int32_t side;
  // A function rather than a list of cells, so a large pattern is built when its test runs and not
  // when the cases are registered.
  std::function<Shape()> shape;
  // NaN where the method is not expected to find the dimension.
  double massDimension;
  double boxDimension;
  // The largest error allowed in both dimensions: 1e-9 where the fit should be exact, 0.03 for the
  // fractals, whose counts only follow the power law roughly on a lattice.
  double tolerance;
};

std::ostream& operator<<(std::ostream& out, const DimensionCase& c) { return out << c.name; }

class KnownDimensions : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(KnownDimensions, AreFoundByTheFits) {
  const DimensionCase& c = GetParam();
  // From (3, 5) the largest carpet, 243 cells wide, still ends at row 247 of 251 and does not
  // touch itself. The full field and the ring go round on purpose.
  const FieldAnalysis analysis = AnalyseField(Placed(c.side, c.shape(), 3, 5));
  for (const auto& [name, expected] :
       {std::pair{"mass_dimension", c.massDimension}, std::pair{"box_dimension", c.boxDimension}}) {
    // No value is near NaN, so comparing would fail even where no dimension is asked for.
    if (std::isnan(expected)) continue;
    const Measure& m = Find(analysis.measures, name);
    EXPECT_NEAR(m.value, expected, c.tolerance) << name << " " << m.reason;
    // A line through two or three points could hit the right slope by luck.
    EXPECT_GE(Value(analysis, std::string(name) + "_points"), 4.0) << name;
  }
}

// A pattern made of N copies of itself, each a third of its size, has dimension log N / log 3:
// about 1.893 for the carpet with 8 copies and 1.465 for the cross with 5.
const double kCarpet = std::log(8.0) / std::log(3.0);
const double kVicsek = std::log(5.0) / std::log(3.0);
const double kNotAsked = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Fixtures, KnownDimensions,
    ::testing::Values(
        // Whole cells in square windows and boxes that tile the bounding
        // square leave no lattice error on squares and lines.
        DimensionCase{"filled square", 97, [] { return Square(61); }, 2.0, 2.0, 1e-9},
        DimensionCase{"filled square of even side", 97, [] { return Square(40); }, 2.0, 2.0, 1e-9},
        DimensionCase{"line along a row", 139, [] { return Line(101, 1, 0); }, 1.0, 1.0, 1e-9},
        DimensionCase{"line down a column", 139, [] { return Line(100, 0, 1); }, 1.0, 1.0, 1e-9},
        DimensionCase{"diagonal line", 139, [] { return Line(101, 1, 1); }, 1.0, 1.0, 1e-9},
        // A carpet has a hole where its centre of mass is: the mass from
        // there is not a power law.
        DimensionCase{"Sierpinski carpet depth 4", 97, [] { return Carpet(4); }, kNotAsked, kCarpet, 0.03},
        DimensionCase{"Sierpinski carpet depth 5", 251, [] { return Carpet(5); }, kNotAsked, kCarpet, 0.03},
        DimensionCase{"Vicsek cross depth 4", 97, [] { return VicsekCross(4); }, kVicsek, kVicsek, 0.03},
        DimensionCase{"Vicsek cross depth 5", 251, [] { return VicsekCross(5); }, kVicsek, kVicsek, 0.03},
        DimensionCase{"full field", 97, [] { return Square(97); }, 2.0, 2.0, 1e-9},
        DimensionCase{"ring round the torus", 139, [] { return Line(139, 1, 0); }, 1.0, 1.0, 1e-9}),
    [](const auto& test) { return CaseName(test.param.name); });

TEST(KnownDimensions, ReportTheRangesTheyFitted) {
  // A line of 101 cells: radius of gyration 101 / sqrt(12) = 29.15, so radii
  // from 2.5 to the half-integer below 0.8 of it; 4 to 23 boxes along the
  // line, 23 being the last with 4 cells or more in each.
  const FieldAnalysis line = AnalyseField(Placed(139, Line(101, 1, 0), 0, 0));
  EXPECT_NEAR(Value(line, "largest_rg"), 101.0 / std::sqrt(12.0), 0.01);
  EXPECT_EQ(Value(line, "mass_dimension_rmin"), 2.5);
  EXPECT_EQ(Value(line, "mass_dimension_rmax"), 22.5);
  // There are 21 half-integers from 2.5 to 22.5, so 12 points mean that the fit uses a selection
  // of the radii. Likewise 11 box counts are used out of the 20 from 4 to 23.
  EXPECT_EQ(Value(line, "mass_dimension_points"), 12.0);
  // The box size is the length of the line divided by the number of boxes along it, so it need not
  // be whole: 101 / 23 is about 4.39 cells, and 101 / 4 is 25.25.
  EXPECT_DOUBLE_EQ(Value(line, "box_dimension_smin"), 101.0 / 23.0);
  EXPECT_DOUBLE_EQ(Value(line, "box_dimension_smax"), 101.0 / 4.0);
  EXPECT_EQ(Value(line, "box_dimension_points"), 11.0);
}

// ---------------------------------------------------------------------------

struct Placement {
  const char* name;
  // The cell that takes the start of the walks; the reference figures come from the same shape
  // started at (48, 48).
  std::int64_t column;
  std::int64_t row;
};

std::ostream& operator<<(std::ostream& out, const Placement& p) { return out << p.name; }

class AcrossTheEdge : public ::testing::TestWithParam<Placement> {};

TEST_P(AcrossTheEdge, GivesTheFiguresOfTheMiddle) {
  const Shape shape = Walks(11);
  const FieldAnalysis middle = AnalyseField(Placed(97, shape, 48, 48));
  // Two NaNs do not compare equal below, so the shape must be large enough to give numbers. It
  // must not wrap either, or it would have no radius to compare.
  ASSERT_FALSE(std::isnan(Value(middle, "mass_dimension"))) << "the fixture must be big enough to fit";
  ASSERT_FALSE(std::isnan(Value(middle, "box_dimension"))) << "the fixture must be big enough to fit";
  ASSERT_EQ(Value(middle, "wraps"), 0.0);

  const FieldAnalysis moved = AnalyseField(Placed(97, shape, GetParam().column, GetParam().row));
  ASSERT_EQ(moved.measures.size(), middle.measures.size());
  // The cells are visited in another order, so sums may differ in the last bit.
  for (std::size_t i = 0; i < middle.measures.size(); ++i) {
    // The reasons are compared as well as the values, so a move may not turn a figure into a
    // refusal.
    EXPECT_DOUBLE_EQ(moved.measures[i].value, middle.measures[i].value) << middle.measures[i].name;
    EXPECT_EQ(moved.measures[i].reason, middle.measures[i].reason) << middle.measures[i].name;
  }
  // The walks share their first cell, so an edge that cut the shape would show here as a second
  // cluster.
  ASSERT_EQ(moved.clusters.size(), 1u);
  EXPECT_EQ(moved.clusters[0].mass, middle.clusters[0].mass);
  EXPECT_DOUBLE_EQ(moved.clusters[0].radiusOfGyration, middle.clusters[0].radiusOfGyration);
}

INSTANTIATE_TEST_SUITE_P(Shifts, AcrossTheEdge,
                         ::testing::Values(Placement{"across the left and right edges", 0, 48},
                                           Placement{"across the top and bottom edges", 48, 96},
                                           Placement{"across the corner", 95, 1},
                                           Placement{"off the middle", 20, 70}),
                         [](const auto& test) { return CaseName(test.param.name); });

TEST(Orientation, MirrorsAndTurnsGiveTheSameFigures) {
  const Shape shape = Walks(23);
  const FieldAnalysis original = AnalyseField(Placed(97, shape, 48, 48));
  ASSERT_FALSE(std::isnan(Value(original, "box_dimension"))) << "the fixture must be big enough to fit";
  // Each map turns or mirrors the offsets about (0, 0), which Placed then puts on the same cell as
  // before. Negative offsets are fine, since Mark takes them round the torus.
  const std::pair<const char*,
                  std::function<std::pair<std::int64_t, std::int64_t>(std::int64_t, std::int64_t)>>
      maps[] = {{"mirrored left to right", [](std::int64_t c, std::int64_t r) { return std::pair(-c, r); }},
                {"mirrored top to bottom", [](std::int64_t c, std::int64_t r) { return std::pair(c, -r); }},
                {"turned a quarter", [](std::int64_t c, std::int64_t r) { return std::pair(-r, c); }}};
  for (const auto& [name, map] : maps) {
    Shape turned;
    for (const auto& [c, r] : shape)
      turned.push_back(map(c, r));
    const FieldAnalysis other = AnalyseField(Placed(97, turned, 48, 48));
    for (const char* measure : {"largest_rg", "mass_dimension", "mass_dimension_rmax"})
      EXPECT_NEAR(Value(other, measure), Value(original, measure), 1e-9) << name << ": " << measure;
    // A cell's centre on a box's edge goes to the box above it, mirrored or
    // not; that moves the count of a box here and there.
    EXPECT_NEAR(Value(other, "box_dimension"), Value(original, "box_dimension"), 0.01) << name;
  }
}

// ---------------------------------------------------------------------------

TEST(RandomScatter, HasNoScalingRangeWhenSparse) {
  // As many cells as the default world aggregates, strewn at random.
  FieldMask field = Blank(135, 135);
  // Filling the first 1975 cells and shuffling gives exactly that number, about 11% of the 18225,
  // where a draw for each cell would only give it on average.
  std::fill_n(field.cells.begin(), 1975, std::uint8_t{1});
  std::shuffle(field.cells.begin(), field.cells.end(), std::mt19937(7));
  const FieldAnalysis analysis = AnalyseField(field);
  for (const char* name :
       {"mass_dimension", "mass_dimension_rmin", "mass_dimension_rmax", "mass_dimension_points",
        "box_dimension", "box_dimension_smin", "box_dimension_smax", "box_dimension_points"}) {
    const Measure& m = Find(analysis.measures, name);
    // A fit that fails must blank its range and number of points too, so that no figure is left
    // looking like the result of a fit.
    EXPECT_TRUE(std::isnan(m.value)) << name << " = " << m.value;
    EXPECT_EQ(m.reason, "no scaling range") << name;
  }
}

TEST(RandomScatter, FillsThePlaneWhenDense) {
  FieldMask field = Blank(139, 139);
  // With diagonal neighbours joined, a large square lattice percolates at about 0.41 occupied, so
  // at 0.6 one cluster spans the field.
  std::bernoulli_distribution on(0.6);
  std::mt19937 random(3);
  for (std::uint8_t& cell : field.cells)
    cell = on(random) ? 1 : 0;
  const FieldAnalysis analysis = AnalyseField(field);
  EXPECT_EQ(Value(analysis, "wraps"), 1.0) << "far above the percolation threshold";
  // A cluster that goes round has no single way to be laid out flat, hence no radius of gyration;
  // the dimensions are still expected.
  EXPECT_TRUE(std::isnan(Value(analysis, "largest_rg")));
  EXPECT_NEAR(Value(analysis, "mass_dimension"), 2.0, 0.05);
  EXPECT_NEAR(Value(analysis, "box_dimension"), 2.0, 0.05);
}

// ---------------------------------------------------------------------------

struct OddMask {
  const char* name;
  FieldMask field;
  double clusters;
  // Held as a double, 0 or 1, because that is how the measures report it.
  double wraps;
};

std::ostream& operator<<(std::ostream& out, const OddMask& m) { return out << m.name; }

class OddMasks : public ::testing::TestWithParam<OddMask> {};

TEST_P(OddMasks, GiveEveryMeasureOrSayWhyNot) {
  const FieldAnalysis analysis = AnalyseField(GetParam().field);
  // The loop below reads both lists by the same index, and the names must come in the same order
  // on a field with no cells as on a full one.
  ASSERT_EQ(analysis.measures.size(), MeasureNames().size());
  for (std::size_t i = 0; i < MeasureNames().size(); ++i) {
    const Measure& m = analysis.measures[i];
    EXPECT_EQ(m.name, MeasureNames()[i]);
    // A reason is given exactly when the value is NaN: a number with a reason fails as much as a
    // NaN without one.
    EXPECT_EQ(std::isnan(m.value), !m.reason.empty()) << m.name << " " << m.reason;
    EXPECT_LE(m.reason.size(), 24u) << m.name << ": " << m.reason;
  }
  EXPECT_EQ(Value(analysis, "clusters"), GetParam().clusters);
  EXPECT_EQ(Value(analysis, "wraps"), GetParam().wraps);
}

FieldMask Full(std::int32_t columns, std::int32_t rows) {
  FieldMask field = Blank(columns, rows);
  std::fill(field.cells.begin(), field.cells.end(), std::uint8_t{1});
  return field;
}
// Takes the middle of the list, index 3 of 7 for the single column. The field needs at least one
// cell.
FieldMask OneCell(std::int32_t columns, std::int32_t rows) {
  FieldMask field = Blank(columns, rows);
  field.cells[field.cells.size() / 2] = 1;
  return field;
}

// A single cell wraps on the field one column wide, where its left and right neighbour is itself,
// but not on the 97 x 89 field.
INSTANTIATE_TEST_SUITE_P(Edges, OddMasks,
                         ::testing::Values(OddMask{"no cells at all", Blank(0, 0), 0, 0},
                                           OddMask{"1 x 1 empty", Blank(1, 1), 0, 0},
                                           OddMask{"1 x 1 full", Full(1, 1), 1, 1},
                                           OddMask{"one row full", Full(31, 1), 1, 1},
                                           OddMask{"one column, one cell", OneCell(1, 7), 1, 1},
                                           OddMask{"2 x 2 full", Full(2, 2), 1, 1},
                                           OddMask{"prime sides, empty", Blank(97, 89), 0, 0},
                                           OddMask{"prime sides, one cell", OneCell(97, 89), 1, 0},
                                           OddMask{"prime sides, full", Full(97, 89), 1, 1}),
                         [](const auto& test) { return CaseName(test.param.name); });

TEST(OddMasks, CellsThatDoNotMatchTheSidesAreRefused) {
  FieldMask field = Blank(4, 4);
  field.cells.pop_back();
  EXPECT_THROW(AnalyseField(field), std::invalid_argument);
  field = Blank(4, 4);
  // The product of -4 and -4 is 16, just the number of cells held, so comparing the product with
  // the size would let this through; the signs have to be checked as well.
  field.columns = -4;
  field.rows = -4;
  EXPECT_THROW(AnalyseField(field), std::invalid_argument);
}

// ---------------------------------------------------------------------------

std::vector<ClusterShape> Squares() {
  std::vector<ClusterShape> clusters;
  for (std::int64_t side = 4; side <= 40; side += 3)
    clusters.push_back({side * side, static_cast<double>(side) / std::sqrt(6.0)});
  return clusters;
}

TEST(Ensemble, FindsThePowerLawOfMassAndRadius) {
  const std::vector<Measure> squares = EnsembleMeasures(Squares());
  EXPECT_NEAR(Find(squares, "ensemble_dimension").value, 2.0, 1e-9);
  // The points lie exactly on a line in logarithms, so nothing is left over to give the slope an
  // error.
  EXPECT_NEAR(Find(squares, "ensemble_dimension_se").value, 0.0, 1e-9);
  EXPECT_EQ(Find(squares, "ensemble_mass_min").value, 16.0);
  EXPECT_EQ(Find(squares, "ensemble_mass_max").value, 1600.0);
  EXPECT_EQ(Find(squares, "ensemble_clusters").value, 13.0);

  // Lengths double from 10 to 640. Mass and radius grow in step, so the slope is 1.
  std::vector<ClusterShape> lines;
  for (std::int64_t length = 10; length <= 1000; length *= 2)
    lines.push_back({length, static_cast<double>(length) / std::sqrt(12.0)});
  EXPECT_NEAR(Find(EnsembleMeasures(lines), "ensemble_dimension").value, 1.0, 1e-9);
}

TEST(Ensemble, LeavesOutSmallAndWrappedClusters) {
  // Each addition would spoil the fit if it were used: the logarithm of radius 0 is minus
  // infinity, a NaN spreads through the sums, and mass 3 at radius 10 is far from the 600 of the
  // squares' law. The count must therefore stay at 13.
  std::vector<ClusterShape> clusters = Squares();
  clusters.push_back({9, 0.5});                             // too small to have a shape
  clusters.push_back({1, 0.0});                             // a single cell
  clusters.push_back({5000, std::nan("")});                 // wraps round
  clusters.insert(clusters.begin(), ClusterShape{3, 10.0}); // small, and far off the line
  const std::vector<Measure> measures = EnsembleMeasures(clusters);
  EXPECT_NEAR(Find(measures, "ensemble_dimension").value, 2.0, 1e-9);
  EXPECT_EQ(Find(measures, "ensemble_clusters").value, 13.0);
}

TEST(Ensemble, ErrorMatchesTheScatterOfIndependentClusters) {
  // Clusters of a known dimension with a log-normal spread of mass at each
  // radius: the fitted slope lies within a few of its standard errors of the
  // truth, and the error is the size that spread implies.
  std::mt19937 random(5);
  // Drawing the logarithm evenly spreads the points evenly along the axis on which the slope is
  // fitted.
  std::uniform_real_distribution<double> logRadius(std::log(2.0), std::log(40.0));
  std::normal_distribution<double> spread(0.0, 0.2);
  std::vector<ClusterShape> clusters;
  double sum = 0.0;
  std::vector<double> xs;
  while (clusters.size() < 400) {
    const double x = logRadius(random);
    const auto mass = static_cast<std::int64_t>(std::round(std::exp(1.7 * x + spread(random))));
    // Clusters under 10 cells are left out of the fit, so they are dropped here too, before xs is
    // filled; otherwise the spread worked out below would belong to other points than the fitted
    // ones.
    if (mass < 10) continue;
    clusters.push_back({mass, std::exp(x)});
    xs.push_back(x);
    sum += x;
  }
  const double mean = sum / static_cast<double>(xs.size());
  double sxx = 0.0;
  for (const double x : xs)
    sxx += (x - mean) * (x - mean);
  const std::vector<Measure> measures = EnsembleMeasures(clusters);
  const double se = Find(measures, "ensemble_dimension_se").value;
  // The standard error of a fitted slope is the scatter about the line, here 0.2, over the root of
  // the summed squared distances from the mean. The 20% allowed covers the scatter being estimated
  // from 400 points.
  EXPECT_NEAR(se, 0.2 / std::sqrt(sxx), 0.2 * 0.2 / std::sqrt(sxx));
  EXPECT_NEAR(Find(measures, "ensemble_dimension").value, 1.7, 3.0 * se);
}

struct TooLittle {
  const char* name;
  std::vector<ClusterShape> clusters;
  // One reason serves the whole list: without a fit, the count and the mass range are NaN as well.
  const char* reason;
};

std::ostream& operator<<(std::ostream& out, const TooLittle& t) { return out << t.name; }

class EnsembleWithout : public ::testing::TestWithParam<TooLittle> {};

TEST_P(EnsembleWithout, SaysWhy) {
  const std::vector<Measure> measures = EnsembleMeasures(GetParam().clusters);
  ASSERT_EQ(measures.size(), EnsembleMeasureNames().size());
  for (std::size_t i = 0; i < measures.size(); ++i) {
    EXPECT_EQ(measures[i].name, EnsembleMeasureNames()[i]);
    EXPECT_TRUE(std::isnan(measures[i].value)) << measures[i].name;
    EXPECT_EQ(measures[i].reason, GetParam().reason) << measures[i].name;
  }
}

// The four small ones are under 10 cells each, so none is left to fit. Equal sizes give no slope
// at all, and radii from 5.0 to 9.9 span a factor of 1.98, just short of two.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsembleWithout,
    ::testing::Values(
        TooLittle{"no clusters", {}, "too few clusters"},
        TooLittle{"two clusters", {{100, 5.0}, {400, 12.0}}, "too few clusters"},
        TooLittle{"only small ones", {{3, 1.0}, {5, 1.2}, {9, 1.5}, {2, 0.5}}, "too few clusters"},
        TooLittle{"all of one size", std::vector<ClusterShape>(32, {1990, 37.0}), "no spread in size"},
        TooLittle{"radii within a factor of two",
                  {{100, 5.0}, {200, 7.0}, {300, 8.5}, {400, 9.9}},
                  "no spread in size"}),
    [](const auto& test) { return CaseName(test.param.name); });

// ---------------------------------------------------------------------------

TEST(Help, NamesEveryMeasureInShortLines) {
  const std::string help = AnalysisHelpText();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 78u) << line;
  // A name shortened with a leading underscore counts as named.
  std::vector<std::string> names = MeasureNames();
  names.insert(names.end(), EnsembleMeasureNames().begin(), EnsembleMeasureNames().end());
  for (const std::string& name : names) {
    // For mass_dimension_rmax this is _rmax; a name without an underscore is kept whole. The comma
    // or blank required after it stops a longer word from counting, but a shortened name at the
    // very end of a line is not found either.
    const std::string suffix = name.substr(name.rfind('_') == std::string::npos ? 0 : name.rfind('_'));
    EXPECT_TRUE(help.find(name) != std::string::npos || help.find(suffix + ",") != std::string::npos ||
                help.find(suffix + " ") != std::string::npos)
        << name;
  }
}

} // namespace
