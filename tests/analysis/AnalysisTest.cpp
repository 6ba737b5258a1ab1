#include "analysis/Analysis.h"
#include "analysis/Calibration.h"
#include "analysis/Growth.h"
#include "analysis/HelpText.h"
#include "analysis/KnownShapes.h"
#include "analysis/Labelling.h"
#include "analysis/LargestCluster.h"
#include "analysis/NullModel.h"

#include "DrawnField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A figure missing on both sides is the same figure: the growth law of a
// field alone, which has no series.
bool BothMissing(double a, double b) { return std::isnan(a) && std::isnan(b); }

using namespace known_shapes;

const Measure& Find(const std::vector<Measure>& measures, const std::string& name) {
  const auto found =
      std::find_if(measures.begin(), measures.end(), [&](const Measure& m) { return m.name == name; });
  if (found == measures.end()) throw std::out_of_range("no measure " + name);
  return *found;
}
double Value(const FieldAnalysis& analysis, const std::string& name) {
  return Find(analysis.measures, name).value;
}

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
  std::int64_t largest;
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
  EXPECT_EQ(analysis.clusters.size(), static_cast<std::size_t>(GetParam().clusters));
}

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
// Shapes whose dimension is known: each measured where it lies, mirrored
// both ways, turned a quarter, and moved across the field's corner.

struct DimensionCase {
  const char* name;
  std::int32_t side;
  std::function<Shape()> shape;
  double dimension;
  // How far each method may miss; NaN where it is not expected to find the
  // dimension. Exact shapes get exact figures; the self-similar sets and
  // discs the bias the lattice leaves at these sizes (docs/analysis.md).
  double massTolerance;
  double boxTolerance;
};

std::ostream& operator<<(std::ostream& out, const DimensionCase& c) { return out << c.name; }

class KnownDimensions : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(KnownDimensions, AreFoundWhereverAndHoweverTheShapeLies) {
  const DimensionCase& c = GetParam();
  const Shape shape = c.shape();
  const FieldAnalysis original = AnalyseField(Placed(c.side, shape, 3, 5));
  for (const auto& [name, tolerance] :
       {std::pair{"mass_dimension", c.massTolerance}, std::pair{"box_dimension", c.boxTolerance}}) {
    if (std::isnan(tolerance)) continue;
    const Measure& m = Find(original.measures, name);
    EXPECT_NEAR(m.value, c.dimension, tolerance) << name << " " << m.reason;
    EXPECT_GE(Value(original, std::string(name) + "_points"), 4.0) << name;
    if (tolerance < 1e-6) {
      EXPECT_NEAR(Value(original, std::string(name) + "_sys"), 0.0, 1e-9) << name;
    }
  }
  for (const Orientation o :
       {Orientation::MirroredLeftRight, Orientation::MirroredTopBottom, Orientation::QuarterTurn}) {
    // Across the field's corner, so that the cluster is cut by both edges.
    const FieldAnalysis other = AnalyseField(Placed(c.side, Oriented(shape, o), c.side - 9, c.side - 4));
    ASSERT_EQ(other.measures.size(), original.measures.size());
    for (std::size_t i = 0; i < original.measures.size(); ++i) {
      const Measure& a = original.measures[i];
      const Measure& b = other.measures[i];
      EXPECT_EQ(std::isnan(a.value), std::isnan(b.value)) << a.name << " orientation " << static_cast<int>(o);
      if (!std::isnan(a.value)) {
        EXPECT_NEAR(b.value, a.value, 0.005) << a.name << " orientation " << static_cast<int>(o);
      }
    }
  }
}

const double kGasket = std::log(3.0) / std::log(2.0);
const double kCarpet = std::log(8.0) / std::log(3.0);
const double kVicsek = std::log(5.0) / std::log(3.0);
const double kNotAsked = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Fixtures, KnownDimensions,
    ::testing::Values(
        DimensionCase{"filled square", 97, [] { return Square(61); }, 2.0, 1e-9, 1e-9},
        DimensionCase{"filled square of even side", 131, [] { return Square(80); }, 2.0, 1e-9, 1e-9},
        // A square window inside a disc counts whole cells; the boxes over
        // its rim are part empty.
        DimensionCase{"disc of radius 30", 97, [] { return Disc(30); }, 2.0, 1e-3, 0.15},
        DimensionCase{"disc of radius 60", 173, [] { return Disc(60); }, 2.0, 1e-3, 0.11},
        DimensionCase{"line along a row", 139, [] { return Line(101, 1, 0); }, 1.0, 1e-9, 1e-9},
        DimensionCase{"line down a column", 139, [] { return Line(101, 0, 1); }, 1.0, 1e-9, 1e-9},
        DimensionCase{"diagonal line", 139, [] { return Line(101, 1, 1); }, 1.0, 1e-9, 1e-9},
        DimensionCase{"anti-diagonal line", 139, [] { return Line(101, 1, -1); }, 1.0, 1e-9, 1e-9},
        DimensionCase{"line at 2 to 1", 139, [] { return Line(101, 2, 1); }, 1.0, 1e-9, 0.05},
        DimensionCase{"line at 1 to 2", 139, [] { return Line(101, 1, 2); }, 1.0, 1e-9, 0.05},
        DimensionCase{"line at 3 to 1", 139, [] { return Line(101, 3, 1); }, 1.0, 1e-9, 0.07},
        DimensionCase{"line at 3 to 2", 139, [] { return Line(101, 3, 2); }, 1.0, 1e-9, 0.05},
        DimensionCase{"diagonal of scale ratio 3, depth 5", 283,
                      [] { return SelfSimilar(3, 5, [](int a, int b) { return a == b; }); }, 1.0, 1e-9, 1e-9},
        DimensionCase{"gasket of scale ratio 2, depth 6", 101, [] { return Gasket(6); }, kGasket, 0.11, 0.04},
        DimensionCase{"gasket of scale ratio 2, depth 7", 167, [] { return Gasket(7); }, kGasket, 0.1, 0.07},
        DimensionCase{"Sierpinski carpet depth 4", 131, [] { return Carpet(4); }, kCarpet, kNotAsked, 0.04},
        DimensionCase{"Sierpinski carpet depth 5", 283, [] { return Carpet(5); }, kCarpet, kNotAsked, 0.03},
        DimensionCase{"Vicsek cross depth 4", 131, [] { return VicsekCross(4); }, kVicsek, 0.1, 0.03},
        DimensionCase{"Vicsek cross depth 5", 283, [] { return VicsekCross(5); }, kVicsek, 0.06, 0.03},
        DimensionCase{"Vicsek saltire depth 4", 131, [] { return VicsekSaltire(4); }, kVicsek, 0.06, 0.17},
        DimensionCase{"Vicsek saltire depth 5", 283, [] { return VicsekSaltire(5); }, kVicsek, 0.06, 0.09}),
    [](const auto& test) { return CaseName(test.param.name); });

TEST(KnownDimensions, ReportTheRangesTheyFitted) {
  // A line of 101 cells: radius of gyration 101 / sqrt(12) = 29.15, so radii
  // from 2.5 to the last of the ladder at most 0.4 of it, 10.5; from 4 boxes
  // along the line to the last of the ladder at most 101 / 3, 33.
  const FieldAnalysis line = AnalyseField(Placed(139, Line(101, 1, 0), 0, 0));
  EXPECT_NEAR(Value(line, "largest_rg"), 101.0 / std::sqrt(12.0), 0.01);
  EXPECT_EQ(Value(line, "mass_dimension_rmin"), 2.5);
  EXPECT_EQ(Value(line, "mass_dimension_rmax"), 10.5);
  EXPECT_EQ(Value(line, "mass_dimension_points"), 8.0);
  // Every cell but those within 0.5 radii of gyration of an end.
  EXPECT_EQ(Value(line, "mass_dimension_centres"), 29.0);
  EXPECT_DOUBLE_EQ(Value(line, "box_dimension_smin"), 101.0 / 33.0);
  EXPECT_DOUBLE_EQ(Value(line, "box_dimension_smax"), 101.0 / 4.0);
  EXPECT_EQ(Value(line, "box_dimension_points"), 13.0);
}

class LatticeDlaCorrected : public ::testing::TestWithParam<unsigned> {};

// The bias against the reference ensemble: the reference's own rows give
// their mean minus 1.71, masses between them lie between, and a mass outside
// them says so.
TEST(Calibration, TakesTheReferenceAtTheMassAndSaysWhereThereIsNone) {
  using analysis::Calibrate;
  using analysis::Estimator;
  for (const Estimator e : {Estimator::Sandbox, Estimator::Box, Estimator::Correlation}) {
    const analysis::Calibration at2000 = Calibrate(e, 2000, 0.0);
    const analysis::Calibration at5000 = Calibrate(e, 5000, 0.0);
    const analysis::Calibration between = Calibrate(e, 3000, 0.0);
    ASSERT_EQ(std::string(at2000.reason), "");
    EXPECT_GE(between.bias, std::min(at2000.bias, at5000.bias));
    EXPECT_LE(between.bias, std::max(at2000.bias, at5000.bias));
    // The fit range's error adds in quadrature to the rest.
    const analysis::Calibration wide = Calibrate(e, 2000, 0.03);
    EXPECT_NEAR(wide.error * wide.error, at2000.error * at2000.error + 0.03 * 0.03, 1e-12);
    EXPECT_GT(at2000.error, analysis::kDlaDimensionError);
    for (const std::int64_t mass : {std::int64_t{100}, std::int64_t{1000000}}) {
      const analysis::Calibration outside = Calibrate(e, mass, 0.0);
      EXPECT_TRUE(std::isnan(outside.bias)) << mass;
      EXPECT_TRUE(std::isnan(outside.error)) << mass;
      EXPECT_EQ(std::string(outside.reason), "mass-outside-reference") << mass;
    }
  }
  // Box counting falls short on DLA of a few thousand cells, less so as it
  // grows; the sandbox lies a little high.
  EXPECT_LT(Calibrate(Estimator::Box, 2000, 0.0).bias, -0.1);
  EXPECT_LT(Calibrate(Estimator::Box, 2000, 0.0).bias, Calibrate(Estimator::Box, 20000, 0.0).bias);
  EXPECT_GT(Calibrate(Estimator::Sandbox, 2000, 0.0).bias, 0.0);
}

TEST_P(LatticeDlaCorrected, LiesWithinTwoErrorsOfDla) {
  // Seeds outside the reference's: the corrected figure of every estimator
  // holds the known value within two of its errors.
  const FieldAnalysis analysis = AnalyseField(Placed(401, Dla(GetParam(), 5000), 200, 200));
  for (const char* name : {"mass_dimension", "box_dimension", "correlation_dimension"}) {
    const double corrected = Value(analysis, name) - Value(analysis, std::string(name) + "_bias");
    EXPECT_NEAR(corrected, analysis::kDlaDimension, 2.0 * Value(analysis, std::string(name) + "_error"))
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LatticeDlaCorrected, ::testing::Values(1u, 2u, 3u));

// The bias is DLA's; shapes unlike DLA are held by the shape term in the
// error, the spread of the corrected figures. Box counting's DLA bias alone
// over-corrects a filled square by 0.15 and a gasket by 0.25.
struct KnownCase {
  const char* name;
  std::int32_t side;
  Shape shape;
  double dimension;
};

std::ostream& operator<<(std::ostream& out, const KnownCase& c) { return out << c.name; }

class CorrectedKnownShapes : public ::testing::TestWithParam<KnownCase> {};

TEST_P(CorrectedKnownShapes, LieWithinTwoErrorsOfTheKnownDimension) {
  const KnownCase& c = GetParam();
  const FieldAnalysis analysis = AnalyseField(Placed(c.side, c.shape, c.side / 3, c.side / 4));
  for (const char* name : {"mass_dimension", "box_dimension", "correlation_dimension"}) {
    const double bias = Value(analysis, std::string(name) + "_bias");
    ASSERT_FALSE(std::isnan(bias)) << name << ": the fixture must lie within the reference's masses";
    EXPECT_NEAR(Value(analysis, name) - bias, c.dimension,
                2.0 * Value(analysis, std::string(name) + "_error"))
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CorrectedKnownShapes,
    ::testing::Values(KnownCase{"filled square", 97, Square(61), 2.0}, KnownCase{"disc", 97, Disc(30), 2.0},
                      KnownCase{"gasket", 101, Gasket(6), std::log(3.0) / std::log(2.0)},
                      KnownCase{"carpet", 131, Carpet(4), std::log(8.0) / std::log(3.0)},
                      KnownCase{"Vicsek cross", 131, VicsekCross(4), std::log(5.0) / std::log(3.0)},
                      KnownCase{"Vicsek saltire", 131, VicsekSaltire(4), std::log(5.0) / std::log(3.0)},
                      KnownCase{"percolation", 151, Percolation(1, 96), kPercolationDimension},
                      KnownCase{"lattice DLA", 301, Dla(6, 2000), analysis::kDlaDimension}),
    [](const auto& test) { return CaseName(test.param.name); });

struct ShapeTermCase {
  const char* name;
  std::vector<double> figures;
  std::vector<double> biases;
  // The shape term each calibrated error gains, in quadrature.
  double term;
};

std::ostream& operator<<(std::ostream& out, const ShapeTermCase& c) { return out << c.name; }

class ShapeTerm : public ::testing::TestWithParam<ShapeTermCase> {};

TEST_P(ShapeTerm, IsHalfTheSpreadOfTheCorrectedFigures) {
  const ShapeTermCase& c = GetParam();
  std::vector<analysis::Calibration> calibrations;
  for (const double bias : c.biases)
    calibrations.push_back(std::isnan(bias) ? analysis::Calibration{bias, bias, "mass-outside-reference"}
                                            : analysis::Calibration{bias, 0.03, ""});
  analysis::AddShapeTerm(calibrations, c.figures);
  for (std::size_t i = 0; i < calibrations.size(); ++i) {
    if (std::isnan(c.biases[i])) {
      EXPECT_TRUE(std::isnan(calibrations[i].error)) << i;
      continue;
    }
    EXPECT_NEAR(calibrations[i].error, std::hypot(0.03, c.term), 1e-12) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeTerm,
    ::testing::Values(
        ShapeTermCase{"agreeing after correction", {1.75, 1.55, 1.66}, {0.04, -0.16, -0.05}, 0.0},
        ShapeTermCase{"parting", {2.0, 2.0, 2.0}, {0.02, -0.16, -0.06}, 0.09},
        ShapeTermCase{"one uncalibrated", {1.9, 1.7, 1.8}, {0.02, std::nan(""), -0.06}, 0.01},
        ShapeTermCase{"one alone takes its bias", {1.9, 1.7, 1.8}, {std::nan(""), -0.16, std::nan("")}, 0.16},
        ShapeTermCase{"none calibrated", {1.9, 1.7, 1.8}, {std::nan(""), std::nan(""), std::nan("")}, 0.0}),
    [](const auto& test) { return CaseName(test.param.name); });

class LatticeDla : public ::testing::TestWithParam<unsigned> {};

TEST_P(LatticeDla, HasTheSandboxDimensionOfDla) {
  const FieldAnalysis analysis = AnalyseField(Placed(401, Dla(GetParam(), 5000), 200, 200));
  ASSERT_EQ(Value(analysis, "largest"), 5000.0);
  EXPECT_NEAR(Value(analysis, "mass_dimension"), 1.71, 0.05);
  // Box counting falls short on clusters of this size, as it does in the
  // literature; it is asked only to see a fractal.
  EXPECT_GT(Value(analysis, "box_dimension"), 1.45);
  EXPECT_LT(Value(analysis, "box_dimension"), 1.71);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LatticeDla, ::testing::Values(1u, 2u, 3u));

// ---------------------------------------------------------------------------

struct Placement {
  const char* name;
  std::int64_t column;
  std::int64_t row;
};

std::ostream& operator<<(std::ostream& out, const Placement& p) { return out << p.name; }

class AcrossTheEdge : public ::testing::TestWithParam<Placement> {};

TEST_P(AcrossTheEdge, GivesTheFiguresOfTheMiddle) {
  const Shape shape = Dla(6, 1500);
  const FieldAnalysis middle = AnalyseField(Placed(151, shape, 75, 75));
  ASSERT_FALSE(std::isnan(Value(middle, "mass_dimension"))) << "the fixture must be big enough to fit";
  ASSERT_FALSE(std::isnan(Value(middle, "box_dimension"))) << "the fixture must be big enough to fit";
  ASSERT_EQ(Value(middle, "wraps"), 0.0);

  const FieldAnalysis moved = AnalyseField(Placed(151, shape, GetParam().column, GetParam().row));
  ASSERT_EQ(moved.measures.size(), middle.measures.size());
  // The cells are visited in another order, so sums may differ in the last bit.
  for (std::size_t i = 0; i < middle.measures.size(); ++i) {
    if (!BothMissing(moved.measures[i].value, middle.measures[i].value)) {
      EXPECT_NEAR(moved.measures[i].value, middle.measures[i].value, 1e-9) << middle.measures[i].name;
    }
    EXPECT_EQ(moved.measures[i].reason, middle.measures[i].reason) << middle.measures[i].name;
  }
  ASSERT_EQ(moved.clusters.size(), 1u);
  EXPECT_EQ(moved.clusters[0].mass, middle.clusters[0].mass);
  EXPECT_NEAR(moved.clusters[0].radiusOfGyration, middle.clusters[0].radiusOfGyration, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Shifts, AcrossTheEdge,
                         ::testing::Values(Placement{"across the left and right edges", 0, 75},
                                           Placement{"across the top and bottom edges", 75, 150},
                                           Placement{"across the corner", 148, 2},
                                           Placement{"off the middle", 40, 110}),
                         [](const auto& test) { return CaseName(test.param.name); });

TEST(Orientation, MirrorsAndTurnsOfARaggedClusterGiveTheSameFigures) {
  for (const Shape& shape : {Walks(23), Dla(4, 3000)}) {
    const FieldAnalysis original = AnalyseField(Placed(211, shape, 105, 105));
    ASSERT_FALSE(std::isnan(Value(original, "box_dimension"))) << "the fixture must be big enough to fit";
    for (const Orientation o :
         {Orientation::MirroredLeftRight, Orientation::MirroredTopBottom, Orientation::QuarterTurn}) {
      const FieldAnalysis other = AnalyseField(Placed(211, Oriented(shape, o), 105, 105));
      for (std::size_t i = 0; i < original.measures.size(); ++i)
        if (!BothMissing(other.measures[i].value, original.measures[i].value)) {
          EXPECT_NEAR(other.measures[i].value, original.measures[i].value, 1e-9)
              << original.measures[i].name << " orientation " << static_cast<int>(o);
        }
    }
  }
}

// ---------------------------------------------------------------------------
// The torus has no edge, no left and right and no up: a shift of the whole
// field round it, a mirror image or a quarter turn of it changes no figure
// and no reason, whatever the clusters do at the field's edges.

FieldMask Moved(const FieldMask& field, std::int64_t dc, std::int64_t dr) {
  FieldMask moved = Blank(field.columns, field.rows);
  for (std::int64_t r = 0; r < field.rows; ++r)
    for (std::int64_t c = 0; c < field.columns; ++c)
      if (field.cells[static_cast<std::size_t>(r * field.columns + c)]) Mark(moved, c + dc, r + dr);
  return moved;
}

FieldMask Turned(const FieldMask& field, Orientation o) {
  const bool turn = o == Orientation::QuarterTurn;
  FieldMask turned = Blank(turn ? field.rows : field.columns, turn ? field.columns : field.rows);
  for (std::int64_t r = 0; r < field.rows; ++r)
    for (std::int64_t c = 0; c < field.columns; ++c) {
      if (!field.cells[static_cast<std::size_t>(r * field.columns + c)]) continue;
      if (o == Orientation::MirroredLeftRight) Mark(turned, -1 - c, r);
      if (o == Orientation::MirroredTopBottom) Mark(turned, c, -1 - r);
      if (turn) Mark(turned, -1 - r, c);
    }
  return turned;
}

FieldMask OnField(std::int32_t columns, std::int32_t rows, const Shape& shape, std::int64_t c,
                  std::int64_t r) {
  FieldMask field = Blank(columns, rows);
  for (const auto& [dc, dr] : shape)
    Mark(field, c + dc, r + dr);
  return field;
}

struct InvariantCase {
  const char* name;
  std::function<FieldMask()> make;
};

std::ostream& operator<<(std::ostream& out, const InvariantCase& c) { return out << c.name; }

class Invariance : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(Invariance, ShiftsMirrorsAndTurnsOfTheFieldChangeNoFigure) {
  const FieldMask field = GetParam().make();
  const FieldAnalysis original = AnalyseField(field);
  std::vector<std::pair<std::string, FieldMask>> others;
  for (const auto& [dc, dr] : {std::pair<std::int64_t, std::int64_t>{1, 0},
                               {0, 1},
                               {field.columns / 2 + 3, 7},
                               {-5, -11},
                               {field.columns - 1, field.rows - 1}})
    others.emplace_back("shift " + std::to_string(dc) + "," + std::to_string(dr), Moved(field, dc, dr));
  for (const Orientation o :
       {Orientation::MirroredLeftRight, Orientation::MirroredTopBottom, Orientation::QuarterTurn}) {
    others.emplace_back("orientation " + std::to_string(static_cast<int>(o)), Turned(field, o));
    others.emplace_back("orientation " + std::to_string(static_cast<int>(o)) + " shifted",
                        Moved(Turned(field, o), 13, field.rows / 3));
  }
  for (const auto& [how, other] : others) {
    const FieldAnalysis moved = AnalyseField(other);
    ASSERT_EQ(moved.measures.size(), original.measures.size());
    for (std::size_t i = 0; i < original.measures.size(); ++i) {
      const Measure& a = original.measures[i];
      const Measure& b = moved.measures[i];
      EXPECT_EQ(std::isnan(b.value), std::isnan(a.value)) << a.name << ", " << how;
      if (!std::isnan(a.value)) {
        EXPECT_NEAR(b.value, a.value, 1e-9 * std::max(1.0, std::abs(a.value))) << a.name << ", " << how;
      }
      EXPECT_EQ(b.reason, a.reason) << a.name << ", " << how;
    }
  }
}

// A cluster that holds a cell in every row without wrapping: a staircase
// that climbs the field once, two columns a row.
Shape Staircase(std::int64_t rows) {
  Shape shape;
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 2 * r; c < 2 * r + 2; ++c)
      shape.emplace_back(c, r);
  return shape;
}

// A row round the torus with teeth of one length at every third column:
// its cells lie evenly round the columns, and the mean angle is no centre.
FieldMask Comb() {
  FieldMask field = Blank(90, 60);
  for (std::int64_t c = 0; c < 90; ++c) {
    Mark(field, c, 10);
    for (std::int64_t r = 11; c % 3 == 0 && r < 40; ++r)
      Mark(field, c, r);
  }
  return field;
}

std::vector<InvariantCase> InvariantCases() {
  std::vector<InvariantCase> cases = {
      {"filled square", [] { return Placed(97, Square(61), 3, 5); }},
      {"disc of radius 30", [] { return Placed(97, Disc(30), 3, 5); }},
      {"line along a row", [] { return Placed(139, Line(101, 1, 0), 3, 5); }},
      {"diagonal line", [] { return Placed(139, Line(101, 1, 1), 3, 5); }},
      {"line at 3 to 2", [] { return Placed(139, Line(101, 3, 2), 3, 5); }},
      {"gasket depth 6", [] { return Placed(101, Gasket(6), 3, 5); }},
      {"gasket depth 7", [] { return Placed(167, Gasket(7), 3, 5); }},
      {"carpet depth 4", [] { return Placed(131, Carpet(4), 3, 5); }},
      {"Vicsek cross depth 4", [] { return Placed(131, VicsekCross(4), 3, 5); }},
      {"Vicsek saltire depth 5", [] { return Placed(283, VicsekSaltire(5), 3, 5); }},
      {"lattice DLA 5000", [] { return Placed(401, Dla(1, 5000), 200, 200); }},
      {"random walks", [] { return Placed(211, Walks(23), 105, 105); }},
      {"percolation cluster", [] { return Placed(151, Percolation(1, 96), 20, 30); }},
      // Every row held, without a loop round the torus.
      {"staircase through every row", [] { return OnField(200, 60, Staircase(60), 7, 0); }},
      {"staircase as tall as a square field", [] { return OnField(80, 80, Line(79, 1, 1), 0, 0); }},
      // Every column held and longer than the field is wide: a diagonal
      // that winds across the field two and a half times.
      {"diagonal winding across the field", [] { return OnField(40, 200, Line(100, 1, 1), 5, 9); }},
      {"DLA through every row", [] { return OnField(300, 90, Dla(2, 3000), 150, 45); }},
      {"comb evenly round the columns", Comb},
      {"ring round the torus", [] { return OnField(50, 40, Line(50, 1, 0), 0, 20); }},
      // Clusters that wrap: the boxes are laid from where the cluster is cut
      // open, which moves with it.
      {"DLA on a ring round the torus",
       [] {
         FieldMask field = OnField(160, 120, Dla(5, 2500), 80, 60);
         for (std::int64_t c = 0; c < 160; ++c)
           Mark(field, c, 60);
         return field;
       }},

      {"full",
       [] {
         return FieldMask{37, 29, std::vector<std::uint8_t>(37 * 29, 1)};
       }},
  };
  for (const double fraction : {0.3, 0.4, 0.5, 0.6})
    cases.push_back({fraction == 0.3   ? "scatter 30"
                     : fraction == 0.4 ? "scatter 40"
                     : fraction == 0.5 ? "scatter 50"
                                       : "scatter 60",
                     [fraction] {
                       return ScatteredField(135, 121, static_cast<std::int64_t>(fraction * 135 * 121), 4);
                     }});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Invariance, ::testing::ValuesIn(InvariantCases()),
                         [](const auto& test) { return CaseName(test.param.name); });

// ---------------------------------------------------------------------------
// Cells at random: below the percolation threshold of the 8-connected square
// lattice (about 0.407) the largest cluster is too small for any range; near
// it the largest cluster is a percolation cluster, fractal-looking with no
// aggregation at all; above it one cluster fills the plane.

enum class Scatter { NoRange, Dust, FractalLooking, FillsThePlane };

struct ScatterCase {
  double fraction;
  Scatter expected;
};

std::ostream& operator<<(std::ostream& out, const ScatterCase& c) { return out << c.fraction; }

class RandomScatter : public ::testing::TestWithParam<ScatterCase> {};

TEST_P(RandomScatter, LooksLikePercolation) {
  const ScatterCase& c = GetParam();
  const auto cells = static_cast<std::int64_t>(std::round(c.fraction * 135 * 135));
  const FieldAnalysis analysis = AnalyseField(ScatteredField(135, 135, cells, 1));
  for (const char* name : {"mass_dimension", "box_dimension"}) {
    const Measure& m = Find(analysis.measures, name);
    switch (c.expected) {
    case Scatter::NoRange:
      EXPECT_TRUE(std::isnan(m.value)) << name << " = " << m.value;
      EXPECT_EQ(m.reason, "no-scaling-range") << name;
      break;
    case Scatter::Dust:
      // The fits find a range, but the largest cluster is one of many.
      EXPECT_LT(10.0 * Value(analysis, "largest"), static_cast<double>(cells));
      EXPECT_TRUE(std::isnan(m.value)) << name << " = " << m.value;
      EXPECT_TRUE(std::isnan(Value(analysis, std::string(name) + "_sys"))) << name;
      EXPECT_EQ(m.reason, "dust") << name;
      break;
    case Scatter::FractalLooking:
      EXPECT_GT(m.value, 1.4) << name;
      EXPECT_LT(m.value, 1.95) << name;
      break;
    case Scatter::FillsThePlane:
      EXPECT_EQ(Value(analysis, "wraps"), 1.0);
      EXPECT_NEAR(m.value, 2.0, 0.03) << name;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fractions, RandomScatter,
    ::testing::Values(ScatterCase{0.05, Scatter::NoRange}, ScatterCase{0.1, Scatter::NoRange},
                      ScatterCase{0.2, Scatter::NoRange}, ScatterCase{0.3, Scatter::NoRange},
                      ScatterCase{0.35, Scatter::Dust}, ScatterCase{0.4, Scatter::FractalLooking},
                      ScatterCase{0.5, Scatter::FillsThePlane}, ScatterCase{0.6, Scatter::FillsThePlane}),
    [](const auto& test) { return std::to_string(static_cast<int>(test.param.fraction * 100)); });

// ---------------------------------------------------------------------------

TEST(NullModel, GivesTheMainMeasuresForScatterAndADiscOfTheSameCount) {
  const FieldMask field = Placed(211, Dla(5, 3000), 105, 105);
  const FieldAnalysis own = AnalyseField(field);
  const FieldAnalysis both = AnalyseField(field, {.nullModel = true});
  ASSERT_EQ(both.measures.size(), MeasureNames(true).size());
  for (std::size_t i = 0; i < both.measures.size(); ++i)
    EXPECT_EQ(both.measures[i].name, MeasureNames(true)[i]);
  // The field's own measures are the same with or without it.
  for (std::size_t i = 0; i < own.measures.size(); ++i)
    if (!BothMissing(both.measures[i].value, own.measures[i].value)) {
      EXPECT_EQ(both.measures[i].value, own.measures[i].value) << own.measures[i].name;
    }
  EXPECT_EQ(both.clusters.size(), own.clusters.size());

  // 3000 cells on 211 x 211: far below the percolation threshold.
  EXPECT_TRUE(std::isnan(Value(both, "scatter_mass_dimension")));
  EXPECT_EQ(Find(both.measures, "scatter_mass_dimension").reason, "no-scaling-range");
  EXPECT_GT(Value(both, "scatter_clusters"), 1000.0);
  EXPECT_EQ(Value(both, "disc_clusters"), 1.0);
  EXPECT_EQ(Value(both, "disc_largest"), 3000.0);
  EXPECT_NEAR(Value(both, "disc_largest_rg"), std::sqrt(3000.0 / std::numbers::pi / 2.0), 0.1);
  EXPECT_NEAR(Value(both, "disc_mass_dimension"), 2.0, 1e-3);
}

struct NullFieldCase {
  std::int32_t columns;
  std::int32_t rows;
  std::int64_t count;
};

std::ostream& operator<<(std::ostream& out, const NullFieldCase& c) {
  return out << c.columns << "x" << c.rows << " " << c.count;
}

class NullFields : public ::testing::TestWithParam<NullFieldCase> {};

TEST_P(NullFields, HoldTheCountAndAreTheSameEveryTime) {
  const NullFieldCase& c = GetParam();
  const auto expected = std::clamp<std::int64_t>(c.count, 0, std::int64_t{c.columns} * c.rows);
  const std::function<FieldMask()> makers[] = {[&] { return ScatteredField(c.columns, c.rows, c.count, 7); },
                                               [&] { return DiscField(c.columns, c.rows, c.count); }};
  for (const auto& make : makers) {
    const FieldMask field = make();
    ASSERT_EQ(field.cells.size(), static_cast<std::size_t>(c.columns) * static_cast<std::size_t>(c.rows));
    EXPECT_EQ(std::count(field.cells.begin(), field.cells.end(), 1), expected);
    EXPECT_EQ(make().cells, field.cells);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, NullFields,
                         ::testing::Values(NullFieldCase{135, 135, 1975}, NullFieldCase{135, 135, 0},
                                           NullFieldCase{135, 135, 15000}, NullFieldCase{7, 3, 21},
                                           NullFieldCase{7, 3, 40}, NullFieldCase{0, 0, 5},
                                           NullFieldCase{1, 1, 1}));

TEST(NullModel, TheDiscIsTheCellsNearestTheCentre) {
  const FieldMask disc = DiscField(9, 9, 5);
  EXPECT_EQ(disc.cells, DrawnField({".........", ".........", ".........", "....#....", "...###...",
                                    "....#....", ".........", ".........", "........."})
                            .cells);
}

// ---------------------------------------------------------------------------

struct OddMask {
  const char* name;
  FieldMask field;
  double clusters;
  double wraps;
};

std::ostream& operator<<(std::ostream& out, const OddMask& m) { return out << m.name; }

class OddMasks : public ::testing::TestWithParam<OddMask> {};

TEST_P(OddMasks, GiveEveryMeasureOrSayWhyNot) {
  const FieldAnalysis analysis = AnalyseField(GetParam().field);
  ASSERT_EQ(analysis.measures.size(), MeasureNames().size());
  for (std::size_t i = 0; i < MeasureNames().size(); ++i) {
    const Measure& m = analysis.measures[i];
    EXPECT_EQ(m.name, MeasureNames()[i]);
    // A figure that is missing says why; the details of a fit are missing
    // with it and say nothing of their own.
    if (MeasureHasReason(m.name))
      EXPECT_TRUE(!std::isnan(m.value) || !m.reason.empty()) << m.name;
    else
      EXPECT_EQ(m.reason, "") << m.name;
    EXPECT_LE(m.reason.size(), 24u) << m.name << ": " << m.reason;
    EXPECT_EQ(m.reason.find(' '), std::string::npos) << m.name << ": " << m.reason;
  }
  EXPECT_EQ(Value(analysis, "clusters"), GetParam().clusters);
  EXPECT_EQ(Value(analysis, "wraps"), GetParam().wraps);
}

FieldMask Full(std::int32_t columns, std::int32_t rows) {
  FieldMask field = Blank(columns, rows);
  std::fill(field.cells.begin(), field.cells.end(), std::uint8_t{1});
  return field;
}
FieldMask OneCell(std::int32_t columns, std::int32_t rows) {
  FieldMask field = Blank(columns, rows);
  field.cells[field.cells.size() / 2] = 1;
  return field;
}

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
  EXPECT_NEAR(Find(squares, "ensemble_dimension_se").value, 0.0, 1e-9);
  EXPECT_NEAR(Find(squares, "ensemble_dimension_sys").value, 0.0, 1e-9);
  EXPECT_EQ(Find(squares, "ensemble_mass_min").value, 16.0);
  EXPECT_EQ(Find(squares, "ensemble_mass_max").value, 1600.0);
  EXPECT_EQ(Find(squares, "ensemble_clusters").value, 13.0);

  std::vector<ClusterShape> lines;
  for (std::int64_t length = 10; length <= 1000; length *= 2)
    lines.push_back({length, static_cast<double>(length) / std::sqrt(12.0)});
  EXPECT_NEAR(Find(EnsembleMeasures(lines), "ensemble_dimension").value, 1.0, 1e-9);
}

// Clusters with exactly the radii lattice DLA of their masses has in the
// reference: the bias is what their slope lies off 1.71, so the corrected
// figure is 1.71 whatever the masses; one heavier than the reference has no
// bias, and says so.
TEST(Ensemble, BiasIsTheSlopeOfDlaOfTheSameMasses) {
  for (const std::vector<std::int64_t>& masses : {std::vector<std::int64_t>{10, 14, 23, 40, 77, 130, 300},
                                                  std::vector<std::int64_t>{12, 12, 15, 31, 31, 64, 180},
                                                  std::vector<std::int64_t>{600, 1500, 7000, 30000}}) {
    std::vector<ClusterShape> clusters;
    for (const std::int64_t mass : masses)
      clusters.push_back({mass, std::exp(analysis::DlaLogRadius(mass).logRadius)});
    const std::vector<Measure> measures = EnsembleMeasures(clusters);
    const double bias = Find(measures, "ensemble_dimension_bias").value;
    EXPECT_NEAR(Find(measures, "ensemble_dimension").value - bias, analysis::kDlaDimension, 1e-9)
        << masses[0];
    // Lone, the correction is as uncertain as it is large.
    EXPECT_GE(Find(measures, "ensemble_dimension_error").value, std::abs(bias)) << masses[0];
    EXPECT_EQ(Find(measures, "ensemble_dimension_bias").reason, "") << masses[0];
    clusters.push_back({60000, 150.0});
    const std::vector<Measure> heavier = EnsembleMeasures(clusters);
    EXPECT_FALSE(std::isnan(Find(heavier, "ensemble_dimension").value));
    EXPECT_TRUE(std::isnan(Find(heavier, "ensemble_dimension_bias").value));
    EXPECT_TRUE(std::isnan(Find(heavier, "ensemble_dimension_error").value));
    EXPECT_EQ(Find(heavier, "ensemble_dimension_bias").reason, "mass-outside-reference");
  }
  // Clusters all of one mass leave DLA no slope to give.
  const std::vector<Measure> oneMass = EnsembleMeasures({{50, 2.0}, {50, 3.0}, {50, 7.0}});
  EXPECT_FALSE(std::isnan(Find(oneMass, "ensemble_dimension").value));
  EXPECT_TRUE(std::isnan(Find(oneMass, "ensemble_dimension_bias").value));
  EXPECT_TRUE(std::isnan(Find(oneMass, "ensemble_dimension_error").value));
  EXPECT_EQ(Find(oneMass, "ensemble_dimension_bias").reason, "no-spread-in-size");
  // Light DLA is more compact than its dimension says: the bias is negative.
  std::vector<ClusterShape> light;
  for (const std::int64_t mass : {10, 20, 40, 100, 250})
    light.push_back({mass, std::exp(analysis::DlaLogRadius(mass).logRadius)});
  EXPECT_LT(Find(EnsembleMeasures(light), "ensemble_dimension_bias").value, -0.05);
}

TEST(Ensemble, SystematicErrorIsTheSpreadAsTheLowerCutDoubles) {
  // Light clusters on a line of slope 1.5, heavy ones on a line of slope 2
  // through the same point: the cuts at 20 and 40 cells see less of the
  // light ones, and the slopes move apart.
  std::vector<ClusterShape> clusters;
  for (double radius = 1.0; radius <= 64.0; radius *= 1.25) {
    const double mass =
        radius < 8.0 ? 12.0 * std::pow(radius, 1.5) : 12.0 * std::pow(8.0, 1.5) * std::pow(radius / 8.0, 2.0);
    clusters.push_back({static_cast<std::int64_t>(std::round(mass)), radius});
  }
  const auto slope = [&](std::int64_t cut) {
    std::vector<ClusterShape> heavy;
    for (const ClusterShape& c : clusters)
      if (c.mass >= cut) heavy.push_back(c);
    EnsembleFit fit;
    for (const ClusterShape& c : heavy)
      fit.Add(c);
    return Find(fit.Measures(), "ensemble_dimension").value;
  };
  const double slopes[] = {slope(10), slope(20), slope(40)};
  const std::vector<Measure> measures = EnsembleMeasures(clusters);
  EXPECT_DOUBLE_EQ(Find(measures, "ensemble_dimension").value, slopes[0]);
  EXPECT_NEAR(Find(measures, "ensemble_dimension_sys").value,
              (*std::max_element(std::begin(slopes), std::end(slopes)) -
               *std::min_element(std::begin(slopes), std::end(slopes))) /
                  2.0,
              1e-12);
  EXPECT_GT(Find(measures, "ensemble_dimension_sys").value, 0.01);
}

TEST(Ensemble, SystematicErrorIsMissingWhenTheCutsHoldTheSameClusters) {
  // Every cluster at least 40 cells: the three cuts fit the same line, and
  // their spread of 0 would claim an error of none.
  std::vector<ClusterShape> heavy;
  for (std::int64_t side = 7; side <= 40; side += 3)
    heavy.push_back({side * side, static_cast<double>(side) / std::sqrt(6.0)});
  const std::vector<Measure> measures = EnsembleMeasures(heavy);
  EXPECT_NEAR(Find(measures, "ensemble_dimension").value, 2.0, 1e-9);
  EXPECT_TRUE(std::isnan(Find(measures, "ensemble_dimension_sys").value));
  EXPECT_EQ(Find(measures, "ensemble_dimension_sys").reason, "single-cut");
  // One cluster below 40 cells gives the 40-cell cut a set of its own.
  heavy.push_back({30, 30.0 / 7.0});
  const std::vector<Measure> two = EnsembleMeasures(heavy);
  EXPECT_FALSE(std::isnan(Find(two, "ensemble_dimension_sys").value));
  EXPECT_EQ(Find(two, "ensemble_dimension_sys").reason, "");
  // Light clusters and only two of 20 cells or more: the higher cuts have
  // no fit, and one slope has no spread either.
  const std::vector<Measure> light =
      EnsembleMeasures({{10, 1.2}, {12, 1.5}, {14, 2.0}, {16, 2.6}, {18, 3.4}, {60, 6.0}, {90, 8.0}});
  EXPECT_FALSE(std::isnan(Find(light, "ensemble_dimension").value));
  EXPECT_TRUE(std::isnan(Find(light, "ensemble_dimension_sys").value));
  EXPECT_EQ(Find(light, "ensemble_dimension_sys").reason, "single-cut");
}

TEST(Ensemble, LeavesOutSmallAndWrappedClusters) {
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
  std::uniform_real_distribution<double> logRadius(std::log(2.0), std::log(40.0));
  std::normal_distribution<double> spread(0.0, 0.2);
  std::vector<ClusterShape> clusters;
  double sum = 0.0;
  std::vector<double> xs;
  while (clusters.size() < 400) {
    const double x = logRadius(random);
    const auto mass = static_cast<std::int64_t>(std::round(std::exp(1.7 * x + spread(random))));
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
  EXPECT_NEAR(se, 0.2 / std::sqrt(sxx), 0.2 * 0.2 / std::sqrt(sxx));
  EXPECT_NEAR(Find(measures, "ensemble_dimension").value, 1.7, 3.0 * se);
}

struct TooLittle {
  const char* name;
  std::vector<ClusterShape> clusters;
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
    // The figure says why, and its bias with it.
    const bool says = i == 0 || measures[i].name == "ensemble_dimension_bias";
    EXPECT_EQ(measures[i].reason, says ? GetParam().reason : "") << measures[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsembleWithout,
    ::testing::Values(
        TooLittle{"no clusters", {}, "too-few-clusters"},
        TooLittle{"two clusters", {{100, 5.0}, {400, 12.0}}, "too-few-clusters"},
        TooLittle{"only small ones", {{3, 1.0}, {5, 1.2}, {9, 1.5}, {2, 0.5}}, "too-few-clusters"},
        TooLittle{"all of one size", std::vector<ClusterShape>(32, {1990, 37.0}), "no-spread-in-size"},
        TooLittle{"radii within a factor of two",
                  {{100, 5.0}, {200, 7.0}, {300, 8.5}, {400, 9.9}},
                  "no-spread-in-size"}),
    [](const auto& test) { return CaseName(test.param.name); });

struct FlagCase {
  double exponent;
  const char* reason;
};

std::ostream& operator<<(std::ostream& out, const FlagCase& c) { return out << c.exponent; }

class Flags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(Flags, ADimensionOutsideOneToTwoIsGivenAndSaidToMeanLittle) {
  std::vector<ClusterShape> clusters;
  for (double rg = 3.0; rg <= 60.0; rg *= 1.3)
    clusters.push_back({static_cast<std::int64_t>(std::round(10.0 * std::pow(rg, GetParam().exponent))), rg});
  const std::vector<Measure> measures = EnsembleMeasures(clusters);
  const Measure& m = Find(measures, "ensemble_dimension");
  EXPECT_NEAR(m.value, GetParam().exponent, 0.01);
  EXPECT_EQ(m.reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Exponents, Flags,
                         ::testing::Values(FlagCase{0.8, "not-meaningful-below-1"}, FlagCase{1.05, ""},
                                           FlagCase{1.7, ""}, FlagCase{1.95, ""},
                                           FlagCase{2.5, "not-meaningful-above-2"}));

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
    const std::string suffix = name.substr(name.rfind('_') == std::string::npos ? 0 : name.rfind('_'));
    EXPECT_TRUE(help.find(name) != std::string::npos || help.find(suffix + ",") != std::string::npos ||
                help.find(suffix + " ") != std::string::npos)
        << name;
  }
}

// ---------------------------------------------------------------------------

// Fields large enough to be shared out, with strips of uneven height: the
// figures and the clusters must not depend on the threads, to the bit.
struct SharedCase {
  const char* name;
  std::function<FieldMask()> make;
};

std::ostream& operator<<(std::ostream& out, const SharedCase& c) { return out << c.name; }

FieldMask RandomField(std::int32_t columns, std::int32_t rows, double fraction, unsigned seed) {
  FieldMask field{columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * rows)};
  std::mt19937 random(seed);
  std::bernoulli_distribution on(fraction);
  for (std::uint8_t& cell : field.cells)
    cell = on(random) ? 1 : 0;
  return field;
}

std::uint64_t Bits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Every figure and reason, and every cluster in the same order, to the bit.
void ExpectSameAnalysis(const FieldAnalysis& a, const FieldAnalysis& b) {
  ASSERT_EQ(a.measures.size(), b.measures.size());
  for (std::size_t i = 0; i < a.measures.size(); ++i) {
    EXPECT_EQ(a.measures[i].name, b.measures[i].name);
    EXPECT_EQ(Bits(a.measures[i].value), Bits(b.measures[i].value)) << a.measures[i].name;
    EXPECT_EQ(a.measures[i].reason, b.measures[i].reason) << a.measures[i].name;
  }
  ASSERT_EQ(a.clusters.size(), b.clusters.size());
  for (std::size_t i = 0; i < a.clusters.size(); ++i) {
    EXPECT_EQ(a.clusters[i].mass, b.clusters[i].mass);
    EXPECT_EQ(Bits(a.clusters[i].radiusOfGyration), Bits(b.clusters[i].radiusOfGyration));
  }
}

class SharedOut : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedOut, GivesTheFiguresOfOneThread) {
  const FieldMask field = GetParam().make();
  const FieldAnalysis alone = AnalyseField(field, {.nullModel = true, .threads = 1});
  for (const int threads : {2, 3, 7, 16}) {
    SCOPED_TRACE(threads);
    ExpectSameAnalysis(AnalyseField(field, {.nullModel = true, .threads = threads}), alone);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SharedOut,
    ::testing::Values(SharedCase{"scatter_15", [] { return RandomField(613, 521, 0.15, 1); }},
                      SharedCase{"scatter_41", [] { return RandomField(613, 521, 0.41, 2); }},
                      SharedCase{"scatter_60", [] { return RandomField(600, 600, 0.60, 3); }},
                      SharedCase{"dla_across_the_edges", [] { return Placed(640, Dla(7, 3000), 3, 637); }},
                      SharedCase{"spiral_of_one_patch",
                                 [] {
                                   // One cell wide and winding through every strip, so that
                                   // a single patch is summed by every lane.
                                   FieldMask f{600, 600, std::vector<std::uint8_t>(600 * 600)};
                                   for (std::int32_t y = 0; y < 600; ++y)
                                     for (std::int32_t x = 0; x < 600; ++x)
                                       f.cells[static_cast<std::size_t>(y) * 600 + x] =
                                           y % 4 == 0 || (y % 8 < 4 ? x == 599 : x == 0) ? 1 : 0;
                                   return f;
                                 }},
                      SharedCase{"empty",
                                 [] {
                                   return FieldMask{700, 700, std::vector<std::uint8_t>(700 * 700)};
                                 }},
                      SharedCase{"full",
                                 [] {
                                   return FieldMask{700, 700, std::vector<std::uint8_t>(700 * 700, 1)};
                                 }}),
    [](const auto& shared) { return std::string(shared.param.name); });

// ---------------------------------------------------------------------------

// The field as bits, rows of whole words: the cells round each word's edge
// and every byte that is not 0, and the figures of the mask of 0 and 1 to
// the bit, null model included.
struct BitsCase {
  const char* name;
  std::int32_t columns;
  std::int32_t rows;
  double fraction;
  int threads;
};

std::ostream& operator<<(std::ostream& out, const BitsCase& c) { return out << c.name; }

class AsBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(AsBits, HoldTheMaskCellForCellAndGiveItsFigures) {
  const BitsCase& c = GetParam();
  const FieldMask field = RandomField(c.columns, c.rows, c.fraction, 5);
  FieldMask bytes = field;
  for (std::size_t i = 0; i < bytes.cells.size(); ++i)
    if (bytes.cells[i] != 0)
      bytes.cells[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 255 : i % 3 == 1 ? 2 : 1);
  const FieldBits bits(bytes);
  ASSERT_EQ(bits.Columns(), c.columns);
  ASSERT_EQ(bits.Rows(), c.rows);
  for (std::int32_t r = 0; r < c.rows; ++r)
    for (std::int32_t col = 0; col < c.columns; ++col)
      ASSERT_EQ(bits.At(col, r), field.At(col, r)) << col << "," << r;
  // Bits past a row's last cell stay clear: a cluster would grow into them.
  for (std::int32_t r = 0; r < c.rows && c.columns % 64 != 0; ++r)
    EXPECT_EQ(bits.Row(r)[bits.RowWords() - 1] >> (c.columns % 64), 0u) << r;
  const AnalysisOptions options{.nullModel = true, .threads = c.threads};
  ExpectSameAnalysis(AnalyseField(FieldBits(field), options), AnalyseField(field, options));
}

INSTANTIATE_TEST_SUITE_P(
    Sides, AsBits,
    ::testing::Values(BitsCase{"one_column", 1, 70, 0.6, 1}, BitsCase{"a_word_less_one", 63, 67, 0.6, 1},
                      BitsCase{"one_word", 64, 64, 0.5, 1}, BitsCase{"a_word_and_one", 65, 61, 0.6, 1},
                      BitsCase{"one_row", 130, 1, 0.9, 1}, BitsCase{"shared_scatter_15", 613, 521, 0.15, 3},
                      BitsCase{"shared_scatter_60", 600, 600, 0.6, 7}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AsBits, SidesBelowZeroOrCellsThatDoNotMatchAreRefused) {
  EXPECT_THROW(FieldBits(-1, 3), std::invalid_argument);
  EXPECT_THROW(FieldBits(3, -1), std::invalid_argument);
  FieldMask field = Blank(4, 4);
  field.cells.push_back(1);
  EXPECT_THROW(FieldBits{field}, std::invalid_argument);
  const FieldBits none(0, 5);
  EXPECT_EQ(Value(AnalyseField(none), "clusters"), 0.0);
}

// The correlation's window counts, read from four corners of the table
// inside the field and piece by piece where a window crosses an edge,
// against every pair of the cluster's cells counted one by one round the
// torus.
class WindowsRoundCells : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(WindowsRoundCells, CountEveryPairWithinTheWindow) {
  const FieldMask field = GetParam().make();
  const FieldBits bits(field);
  analysis::Labelling labels = analysis::Label(bits, 1);
  std::uint32_t largest = analysis::kEmpty;
  for (std::uint32_t p = 0; p < labels.patches.size(); ++p)
    if (labels.up[p] == p &&
        (largest == analysis::kEmpty || labels.patches[p].mass > labels.patches[largest].mass))
      largest = p;
  ASSERT_NE(largest, analysis::kEmpty);
  // The labels are the aggregated cells', in row order.
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  std::size_t label = 0;
  for (std::int32_t y = 0; y < field.rows; ++y)
    for (std::int32_t x = 0; x < field.columns; ++x)
      if (field.At(x, y) && labels.up[labels.patchOf[label++]] == largest) cells.emplace_back(x, y);
  ASSERT_EQ(label, labels.patchOf.size());
  const analysis::Largest cluster(labels, largest, bits, 1);
  ASSERT_EQ(cluster.Mass(), static_cast<std::int64_t>(cells.size()));
  for (const auto& [x, y] : cells)
    ASSERT_TRUE(cluster.At(x, y)) << x << "," << y;
  const auto within = [](std::int64_t from, std::int64_t to, std::int64_t k, std::int64_t side) {
    return ((to - from + k) % side + side) % side <= 2 * k;
  };
  for (std::int64_t k = 0; 2 * k + 1 <= std::min(field.columns, field.rows); ++k) {
    std::uint64_t pairs = 0;
    for (const auto& [ax, ay] : cells)
      for (const auto& [bx, by] : cells)
        pairs += within(ax, bx, k, field.columns) && within(ay, by, k, field.rows) ? 1 : 0;
    EXPECT_EQ(cluster.WindowsRoundCells(k), pairs) << "k = " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clusters, WindowsRoundCells,
    ::testing::Values(
        InvariantCase{"dla_across_the_corner", [] { return Placed(64, Dla(3, 400), 2, 61); }},
        InvariantCase{"dla_in_the_middle", [] { return Placed(65, Dla(4, 300), 32, 32); }},
        InvariantCase{"scatter_wrapping_both_ways", [] { return RandomField(37, 41, 0.62, 6); }},
        InvariantCase{"staircase_through_every_row", [] { return OnField(50, 24, Staircase(24), 7, 0); }},
        InvariantCase{"full",
                      [] {
                        return FieldMask{9, 7, std::vector<std::uint8_t>(9 * 7, 1)};
                      }},
        InvariantCase{"one_cell", [] { return OneCell(5, 5); }}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace

// ---------------------------------------------------------------------------
// The growth law
// ---------------------------------------------------------------------------

TEST(Growth, AFieldAloneHasNoHistory) {
  const FieldAnalysis a = AnalyseField(Placed(211, Dla(4, 3000), 105, 105));
  for (const char* name : GrowthMeasureNames())
    EXPECT_TRUE(std::isnan(Value(a, name))) << name;
  EXPECT_EQ(Find(a.measures, "growth_dimension").reason, "no-history");
  EXPECT_TRUE(MeasureHasReason("growth_dimension"));
}

TEST(Growth, AnExactPowerLawGivesItsDimension) {
  std::vector<LargestClusterSize> sizes;
  for (std::int64_t m = 1; m <= 5000; m = m * 5 / 4 + 1)
    sizes.push_back({m, std::pow(static_cast<double>(m), 1.0 / 1.7)});
  const std::vector<Measure> g = GrowthMeasures(sizes, true);
  EXPECT_NEAR(g[0].value, 1.7, 1e-12);
  EXPECT_EQ(g[0].reason, "");
  EXPECT_NEAR(g[1].value, 0.0, 1e-12);
  // Below 10 cells the lattice sets the radius: left out.
  EXPECT_GE(Find(g, "growth_dimension_mmin").value, 10.0);
  EXPECT_EQ(Find(g, "growth_dimension_mmax").value, static_cast<double>(sizes.back().cells));
}

TEST(Growth, RepeatedWrappedAndSmallSizesAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two sizes of 10 cells or more, one repeated, one wrapping: too few.
  const std::vector<Measure> few =
      GrowthMeasures({{5, 1.0}, {20, 2.0}, {20, 2.0}, {40, nan}, {80, 4.0}}, true);
  EXPECT_TRUE(std::isnan(few[0].value));
  EXPECT_EQ(few[0].reason, "too-few-sizes");
  EXPECT_TRUE(std::isnan(Find(few, "growth_dimension_points").value));
  const std::vector<Measure> three =
      GrowthMeasures({{20, 2.0}, {20, 2.0}, {40, nan}, {80, 8.0}, {160, 16.0}}, true);
  EXPECT_NEAR(three[0].value, 1.0, 1e-12);
  EXPECT_EQ(Find(three, "growth_dimension_points").value, 3.0);
  EXPECT_EQ(Find(three, "growth_dimension_mmin").value, 20.0);
  EXPECT_EQ(Find(three, "growth_dimension_mmax").value, 160.0);
  EXPECT_EQ(GrowthMeasures({}, false)[0].reason, "no-history");
}

TEST(Growth, AGrowingDiscIsTwoDimensional) {
  std::vector<LargestClusterSize> sizes;
  for (std::int64_t r = 4; r <= 60; r += 2)
    sizes.push_back(LargestClusterOf(Placed(211, Disc(r), 105, 105)));
  EXPECT_NEAR(GrowthMeasures(sizes, true)[0].value, 2.0, 0.01);
}

TEST(Growth, TheLargestClusterIsTheAnalysisOne) {
  const FieldMask field = Placed(211, Dla(4, 3000), 105, 105);
  const FieldAnalysis a = AnalyseField(field);
  for (const int threads : {1, 4}) {
    const LargestClusterSize s = LargestClusterOf(field, threads);
    EXPECT_EQ(static_cast<double>(s.cells), Value(a, "largest"));
    EXPECT_EQ(s.rg, Value(a, "largest_rg"));
  }
  EXPECT_EQ(LargestClusterOf(FieldMask{3, 3, std::vector<std::uint8_t>(9, 0)}).cells, 0);
  // Round the torus: no radius.
  FieldMask band{8, 8, std::vector<std::uint8_t>(64, 0)};
  for (int c = 0; c < 8; ++c)
    band.cells[static_cast<std::size_t>(3 * 8 + c)] = 1;
  EXPECT_TRUE(std::isnan(LargestClusterOf(band).rg));
}

// A field grown one batch of cells at a time, as a run's steps add them.
struct GrowthCase {
  const char* name;
  FieldMask field;
  // The cells in the order they come; every cell of the field.
  std::vector<std::int32_t> order;
  std::size_t batch;
};

std::ostream& operator<<(std::ostream& out, const GrowthCase& c) { return out << c.name; }

std::vector<std::int32_t> CellsOf(const FieldMask& field) {
  std::vector<std::int32_t> cells;
  for (std::size_t i = 0; i < field.cells.size(); ++i)
    if (field.cells[i]) cells.push_back(static_cast<std::int32_t>(i));
  return cells;
}

GrowthCase Grown(const char* name, FieldMask field, std::size_t batch, unsigned seed) {
  std::vector<std::int32_t> order = CellsOf(field);
  if (seed > 0) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return {name, std::move(field), std::move(order), batch};
}

// In the shape's own order: a DLA's cells as they stuck.
GrowthCase GrownAsDrawn(const char* name, std::int32_t side, const Shape& shape, std::int64_t c,
                        std::int64_t r, std::size_t batch) {
  FieldMask field = Placed(side, shape, c, r);
  std::vector<std::int32_t> order;
  for (const auto& [dc, dr] : shape) {
    const std::int64_t x = ((c + dc) % side + side) % side;
    const std::int64_t y = ((r + dr) % side + side) % side;
    order.push_back(static_cast<std::int32_t>(y * side + x));
  }
  return {name, std::move(field), std::move(order), batch};
}

FieldMask Dust(std::int32_t columns, std::int32_t rows, double share, unsigned seed) {
  FieldMask field = Blank(columns, rows);
  std::mt19937 random(seed);
  std::bernoulli_distribution in(share);
  for (std::uint8_t& cell : field.cells)
    cell = in(random) ? 1 : 0;
  return field;
}

std::vector<GrowthCase> GrowthCases() {
  // Two equal squares, the one later in row order whole first: the tie goes
  // to the earlier one all the same.
  FieldMask twins = Blank(10, 10);
  for (const auto& [c, r] : Shape{{1, 1}, {2, 1}, {1, 2}, {2, 2}, {6, 6}, {7, 6}, {6, 7}, {7, 7}})
    Mark(twins, c, r);
  std::vector<std::int32_t> twinsOrder = CellsOf(twins);
  std::reverse(twinsOrder.begin(), twinsOrder.end());
  // A line of gentle slope that winds round the columns more than twice
  // without closing a loop, longer than the field.
  Shape winding;
  for (std::int64_t x = 0; x <= 20; ++x)
    winding.push_back({x, x / 3});
  // One cell in every row without wrapping.
  Shape stairs;
  for (std::int64_t y = 0; y < 10; ++y)
    stairs.push_back({y, y});
  FieldMask band = Blank(8, 8);
  for (int c = 0; c < 8; ++c)
    Mark(band, c, 3);
  Mark(band, 2, 6);
  Mark(band, 3, 6);
  // A ring round the columns and a larger square grown apart, then joined:
  // the whole wraps although the larger part did not.
  FieldMask ringAndSquare = Blank(12, 12);
  for (int c = 0; c < 12; ++c)
    Mark(ringAndSquare, c, 2);
  for (int r = 5; r < 10; ++r)
    for (int c = 3; c < 8; ++c)
      Mark(ringAndSquare, c, r);
  std::vector<std::int32_t> ringFirst = CellsOf(ringAndSquare);
  for (const std::int32_t bridge : {3 * 12 + 4, 4 * 12 + 4}) {
    ringFirst.push_back(bridge);
    ringAndSquare.cells[static_cast<std::size_t>(bridge)] = 1;
  }
  return {
      Grown("one cell", Dust(1, 1, 1.0, 1), 1, 0),
      Grown("five by one", Dust(5, 1, 1.0, 1), 1, 2),
      Grown("one by six", Dust(1, 6, 0.7, 3), 1, 4),
      Grown("two by two", Dust(2, 2, 1.0, 1), 1, 5),
      Grown("two by three", Dust(2, 3, 0.6, 6), 1, 7),
      Grown("dust 13 by 9", Dust(13, 9, 0.55, 8), 1, 9),
      Grown("dust 40 by 40 half full", Dust(40, 40, 0.5, 10), 37, 11),
      Grown("sparse dust 64 by 48", Dust(64, 48, 0.3, 12), 5, 13),
      Grown("a band round the columns", band, 1, 14),
      {"twins joined late first", twins, twinsOrder, 1},
      {"a ring joined to a larger square", ringAndSquare, ringFirst, 1},
      GrownAsDrawn("a winding line", 8, winding, 0, 0, 1),
      GrownAsDrawn("stairs through every row", 20, stairs, 15, 3, 1),
      GrownAsDrawn("DLA across the corner as it stuck", 96, Dla(3, 1500), 0, 0, 7),
      Grown("DLA in rows", Placed(211, Dla(4, 3000), 105, 105), 100, 0),
  };
}

class FollowedLargest : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(FollowedLargest, IsTheLabelledOneAfterEveryBatch) {
  const GrowthCase& c = GetParam();
  GrowingLargestCluster followed(c.field.columns, c.field.rows, c.order);
  FieldMask sofar = Blank(c.field.columns, c.field.rows);
  const LargestClusterSize none = followed.Largest();
  EXPECT_EQ(none.cells, 0);
  EXPECT_TRUE(std::isnan(none.rg));
  std::vector<std::size_t> counts;
  std::vector<LargestClusterSize> wanted;
  for (std::size_t from = 0; from < c.order.size(); from += c.batch) {
    const std::size_t to = std::min(from + c.batch, c.order.size());
    for (std::size_t i = from; i < to; ++i)
      sofar.cells[static_cast<std::size_t>(c.order[i])] = 1;
    followed.Add(std::span(c.order).subspan(from, to - from));
    const LargestClusterSize want = LargestClusterOf(sofar);
    const LargestClusterSize got = followed.Largest();
    ASSERT_EQ(got.cells, want.cells) << "after " << to << " cells";
    // To the last bit, or missing on both sides.
    if (!BothMissing(got.rg, want.rg)) {
      ASSERT_EQ(got.rg, want.rg) << "after " << to << " cells";
    }
    counts.push_back(to);
    wanted.push_back(want);
  }
  // The same from the record of the order, as a run works it out; a count
  // asked twice gives the same size twice.
  counts.insert(counts.begin(), 0);
  wanted.insert(wanted.begin(), none);
  const std::vector<LargestClusterSize> grown =
      LargestAsItGrew(c.field.columns, c.field.rows, c.order, counts);
  ASSERT_EQ(grown.size(), counts.size());
  for (std::size_t i = 0; i < grown.size(); ++i) {
    EXPECT_EQ(grown[i].cells, wanted[i].cells) << "at " << counts[i] << " cells";
    if (!BothMissing(grown[i].rg, wanted[i].rg)) {
      EXPECT_EQ(grown[i].rg, wanted[i].rg) << "at " << counts[i];
    }
  }
}

// A run on a dense field adds most of its cells in a few steps; there the
// field at each mark is labelled rather than followed, on one thread or
// several, and the figures do not change. A few single cells first are
// followed, the large jumps after them labelled, a count asked twice included.
TEST_P(FollowedLargest, IsTheSameWhereTheFieldIsLabelledInstead) {
  const GrowthCase& c = GetParam();
  const std::size_t n = c.order.size();
  std::vector<std::size_t> counts;
  for (std::size_t cells = 1; cells <= std::min<std::size_t>(n, 4); ++cells)
    counts.push_back(cells);
  for (std::size_t jump = 1; jump <= 3; ++jump)
    counts.push_back(std::max(counts.empty() ? 0 : counts.back(), n * jump / 3));
  counts.push_back(n);
  FieldMask sofar = Blank(c.field.columns, c.field.rows);
  std::vector<LargestClusterSize> wanted;
  std::size_t fed = 0;
  for (const std::size_t count : counts) {
    for (; fed < count; ++fed)
      sofar.cells[static_cast<std::size_t>(c.order[fed])] = 1;
    wanted.push_back(LargestClusterOf(sofar));
  }
  for (const int threads : {1, 3}) {
    const std::vector<LargestClusterSize> grown =
        LargestAsItGrew(c.field.columns, c.field.rows, c.order, counts, threads);
    ASSERT_EQ(grown.size(), counts.size());
    for (std::size_t i = 0; i < grown.size(); ++i) {
      EXPECT_EQ(grown[i].cells, wanted[i].cells) << "at " << counts[i] << " cells on " << threads;
      if (!BothMissing(grown[i].rg, wanted[i].rg)) {
        EXPECT_EQ(grown[i].rg, wanted[i].rg) << "at " << counts[i] << " cells on " << threads;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, FollowedLargest, ::testing::ValuesIn(GrowthCases()),
                         [](const ::testing::TestParamInfo<GrowthCase>& p) {
                           return CaseName(p.param.name);
                         });

// The largest cluster's sizes at the marks a run samples the growth law at,
// one cell a step: each growth of the cells by 2^(1/8) from 10 on, and the
// last.
std::vector<LargestClusterSize> SampledAsARun(const GrowthCase& c) {
  std::vector<std::size_t> counts;
  double next = 10.0;
  for (std::size_t cells = 1; cells <= c.order.size(); ++cells) {
    if (cells >= next || cells == c.order.size()) counts.push_back(cells);
    while (next <= static_cast<double>(cells))
      next *= 1.0905077326652577;
  }
  return LargestAsItGrew(c.field.columns, c.field.rows, c.order, counts);
}

struct GrownDla {
  unsigned seed;
  std::size_t cells;
  std::int32_t side;
};

std::ostream& operator<<(std::ostream& out, const GrownDla& c) { return out << c.seed << "/" << c.cells; }

class LatticeDlaGrowthCorrected : public ::testing::TestWithParam<GrownDla> {};

TEST_P(LatticeDlaGrowthCorrected, LiesWithinTwoErrorsOfDla) {
  // Seeds outside the reference's, grown in the order the cells stuck.
  const GrownDla& d = GetParam();
  const GrowthCase c = GrownAsDrawn("DLA", d.side, Dla(d.seed, d.cells), d.side / 2, d.side / 2, 1);
  const std::vector<Measure> g = GrowthMeasures(SampledAsARun(c), true, AnalyseField(c.field).measures);
  const Measure& bias = Find(g, "growth_dimension_bias");
  ASSERT_EQ(bias.reason, "");
  EXPECT_NEAR(g[0].value - bias.value, analysis::kDlaDimension, 2.0 * Find(g, "growth_dimension_error").value);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LatticeDlaGrowthCorrected,
                         ::testing::Values(GrownDla{1, 1000, 201}, GrownDla{2, 5000, 401}, GrownDla{3, 5000, 401},
                                           GrownDla{5, 20000, 801}));

// A power law of dimension 1.7 sampled as a run samples it, up to a mass.
std::vector<LargestClusterSize> PowerLaw(std::int64_t heaviest) {
  std::vector<LargestClusterSize> sizes;
  for (double m = 10.0; m <= static_cast<double>(heaviest); m *= 1.0905077326652577) {
    const auto cells = static_cast<std::int64_t>(std::ceil(m));
    sizes.push_back({cells, std::pow(static_cast<double>(cells), 1.0 / 1.7)});
  }
  return sizes;
}

struct GrowthBiasCase {
  const char* name;
  std::vector<LargestClusterSize> sizes;
  bool recorded;
  // The figure's reason and the bias's; the bias and the error are there
  // exactly when the bias has none.
  const char* figureReason;
  const char* biasReason;
};

std::ostream& operator<<(std::ostream& out, const GrowthBiasCase& c) { return out << c.name; }

class GrowthBias : public ::testing::TestWithParam<GrowthBiasCase> {};

TEST_P(GrowthBias, IsThereOrSaysWhyNot) {
  const GrowthBiasCase& c = GetParam();
  const std::vector<Measure> g = GrowthMeasures(c.sizes, c.recorded);
  EXPECT_EQ(g[0].reason, c.figureReason);
  const Measure& bias = Find(g, "growth_dimension_bias");
  EXPECT_EQ(bias.reason, c.biasReason);
  const bool calibrated = std::string(c.biasReason).empty();
  EXPECT_EQ(std::isnan(bias.value), !calibrated);
  EXPECT_EQ(std::isnan(Find(g, "growth_dimension_error").value), !calibrated);
  EXPECT_TRUE(MeasureHasReason("growth_dimension_bias"));
  EXPECT_FALSE(MeasureHasReason("growth_dimension_error"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrowthBias,
    ::testing::Values(GrowthBiasCase{"a saved field", {}, false, "no-history", "no-history"},
                      GrowthBiasCase{"two sizes", {{20, 2.0}, {40, 3.0}}, true, "too-few-sizes", "too-few-sizes"},
                      GrowthBiasCase{"inside the reference", PowerLaw(50000), true, "", ""},
                      GrowthBiasCase{"heavier than the reference", PowerLaw(60000), true, "",
                                     "mass-outside-reference"}),
    [](const ::testing::TestParamInfo<GrowthBiasCase>& p) { return CaseName(p.param.name); });

TEST(GrowthBias, IsTheSlopeOfDlasRadiiAtTheSameMasses) {
  // Sizes that are DLA's own mean radii at each mass give DLA's slope, and
  // so no offset from it once corrected.
  std::vector<LargestClusterSize> dla;
  for (const LargestClusterSize& s : PowerLaw(20000))
    dla.push_back({s.cells, std::exp(analysis::DlaLogRadius(s.cells).logRadius)});
  const std::vector<Measure> g = GrowthMeasures(dla, true);
  EXPECT_NEAR(g[0].value - Find(g, "growth_dimension_bias").value, analysis::kDlaDimension, 1e-12);
  // Small DLA is more compact than its dimension says.
  EXPECT_LT(Find(GrowthMeasures(PowerLaw(250), true), "growth_dimension_bias").value, -0.05);
}

struct ShapeCase {
  const char* name;
  // The field's estimators: figure and bias, offset from the growth law's
  // corrected figure by the difference given.
  std::vector<std::pair<const char*, double>> offsets;
  // The shape term that follows; NaN for the growth law's bias itself.
  double shape;
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) { return out << c.name; }

class GrowthShapeTerm : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GrowthShapeTerm, IsTakenWithTheFieldsCalibratedEstimators) {
  const ShapeCase& c = GetParam();
  const std::vector<LargestClusterSize> sizes = PowerLaw(20000);
  const std::vector<Measure> alone = GrowthMeasures(sizes, true);
  const double bias = Find(alone, "growth_dimension_bias").value;
  const double corrected = alone[0].value - bias;
  // Every term but the shape's, from a field that agrees.
  const std::vector<Measure> agreeing{{"box_dimension", corrected - 0.2, 4, {}},
                                      {"box_dimension_bias", -0.2, 4, {}}};
  const double rest = Find(GrowthMeasures(sizes, true, agreeing), "growth_dimension_error").value;
  std::vector<Measure> field;
  for (const auto& [name, offset] : c.offsets) {
    field.push_back({name, corrected + offset + 0.1, 4, {}});
    field.push_back({std::string(name) + "_bias", 0.1, 4, {}});
  }
  // A missing figure takes no part, whatever its bias says.
  field.push_back({"correlation_dimension", std::numeric_limits<double>::quiet_NaN(), 4, "no-scaling-range"});
  field.push_back({"correlation_dimension_bias", 0.5, 4, {}});
  const std::vector<Measure> g = GrowthMeasures(sizes, true, field);
  EXPECT_EQ(Find(g, "growth_dimension_bias").value, bias);
  const double shape = std::isnan(c.shape) ? bias : c.shape;
  EXPECT_NEAR(std::pow(Find(g, "growth_dimension_error").value, 2), rest * rest + shape * shape, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, GrowthShapeTerm,
    ::testing::Values(ShapeCase{"none calibrated", {}, std::numeric_limits<double>::quiet_NaN()},
                      ShapeCase{"one agreeing", {{"mass_dimension", 0.0}}, 0.0},
                      ShapeCase{"one higher", {{"mass_dimension", 0.12}}, 0.06},
                      ShapeCase{"either side", {{"mass_dimension", 0.1}, {"box_dimension", -0.3}}, 0.2}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) { return CaseName(p.param.name); });

TEST(FollowedLargest, TakesACellOnceAndRefusesOneOffTheField) {
  const std::vector<std::int32_t> end{5, 6, 7, 6};
  GrowingLargestCluster followed(4, 3, end);
  const std::vector<std::int32_t> cells{5, 6, 5, 6};
  followed.Add(cells);
  EXPECT_EQ(followed.Largest().cells, 2);
  // The cells before the bad one are in; 8 is on the field but not among
  // the cells it ends with.
  for (const std::vector<std::int32_t>& bad :
       {std::vector<std::int32_t>{7, 12}, std::vector<std::int32_t>{8}, std::vector<std::int32_t>{-1}})
    EXPECT_THROW(followed.Add(bad), std::out_of_range);
  EXPECT_EQ(followed.Largest().cells, 3);
  EXPECT_THROW(GrowingLargestCluster(4, 3, std::vector<std::int32_t>{12}), std::out_of_range);
  EXPECT_THROW(GrowingLargestCluster(-1, 3, {}), std::invalid_argument);
  // Counts that fall, or pass the cells joined.
  for (const std::vector<std::size_t>& counts :
       {std::vector<std::size_t>{2, 1}, std::vector<std::size_t>{1, 5}})
    EXPECT_THROW(LargestAsItGrew(4, 3, end, counts), std::invalid_argument);
  EXPECT_THROW(GrowingLargestCluster(1 << 16, 1 << 15, {}), std::invalid_argument);
}
