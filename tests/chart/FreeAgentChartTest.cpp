/*
 * Drives a chart control through Qt Test and checks three things about it: the elements it stores,
 * the runs of points in its picture, and the pixels it paints. Some tests use a bare chart. Others
 * step a small simulated world that reports its free count to the chart, one point per step. The
 * stored elements and the displayed picture are separate states: a new setup clears the elements
 * at once, while the picture keeps the old line until the next step or repaint. Pixel tests need
 * the window exposed first, and most also let the event loop run briefly so that the layout
 * settles.
 */
#include "chart/FreeAgentChart.h"
#include "chart/Typeface.h"
#include "model/World.h"
#include "platform/IntegerText.h"
#include "session/ChartScale.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QValueAxis>
#include <QtTest>

using Axis = ChartOperations::Axis;
using Kind = FreeAgentChart::ElementKind;

// A world without canvas or window, reporting to a real chart.
struct ChartedWorld {
  // Declared before the world, so it is destroyed after it: the world is given a pointer to this
  // member.
  FreeAgentChart chart;
  World world;

  explicit ChartedWorld(const char* agents) {
    world.FixedSeed = 7;
    world.Attach(nullptr, &chart, nullptr);
    world.CreateGeometry(404, 404);
    world.CreateCells();
    world.CreateAgents(agents);
    // The ranges follow the page's setup: x runs from 0 to 1000 steps, y from 0 to the population
    // plus 50, so "300" gives a top of 350.
    chart.SetRangeLow(Axis::X, 0);
    chart.SetRangeHigh(Axis::X, 1000);
    chart.SetRangeLow(Axis::Y, 0);
    chart.SetRangeHigh(Axis::Y, World::PopulationSize(agents) + 50.0);
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i)
      world.Step("7");
  }
};

namespace {

bool IsDark(QRgb pixel) { return qGray(pixel) < 128; }

// Both edges of the area are inclusive, as QRect's right() and bottom() name the last column and
// row. QRect(0, 0, 1, h) therefore scans exactly column 0. The area must lie within the image,
// since pixel() needs valid coordinates.
int DarkPixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      count += IsDark(image.pixel(x, y));
  return count;
}

// Counts exact matches with pure red. Pixels blended with the background are left out, so
// thresholds in the tests are lower bounds on the line's length and not its full ink.
int RedPixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      count += image.pixel(x, y) == qRgb(255, 0, 0);
  return count;
}

// Grabbing makes the widget paint itself, which can bring a stale picture up to date, so checks on
// the old picture must come before this call. RGB32 gives opaque pixels that compare directly with
// qRgb values.
QImage Rendered(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test builds its own chart or world, so none depends on what another
// left behind.
class FreeAgentChartTest : public QObject {
  Q_OBJECT

private slots:
  void aRunPlotsOneRedPointPerStepBelowAThousand();
  void newSetupRescalesAtOnceAndRestartsTheLineAtTheNextStep();
  void aRepaintAfterAResetDrawsOnlyItsMoveTo_data();
  void aRepaintAfterAResetDrawsOnlyItsMoveTo();
  void segmentsDrawnOneByOneLookAsTheWholeLineRedrawn();
  void aFailedNewSetupAppendsToTheOldLine();
  void anEmptyPopulationPlotsOnTheXAxis();
  void eachElementKeepsItsColour();
  void boundsAreStoredAsGiven_data();
  void boundsAreStoredAsGiven();
  void ticksFollowTheSessionsRule_data();
  void ticksFollowTheSessionsRule();
  void yLabelsStayInsideTheControl_data();
  void yLabelsStayInsideTheControl();
  void theMouseNeitherZoomsNorPans();
  void renderedChartHasItsDataAreaFrameAndCaption();
  void captionIsSixteenPixelsAboveTheDataAreaEndingAtItsRight();
};

void FreeAgentChartTest::aRunPlotsOneRedPointPerStepBelowAThousand() {
  ChartedWorld run("300");
  // The reset's MoveTo takes index 0 before any step, so the point of step i is found at index i
  // and its count at freeCounts[i - 1].
  QCOMPARE(run.chart.Elements().size(), 1u);
  QCOMPARE(run.chart.Elements()[0].Kind, Kind::MoveTo);

  std::vector<std::int32_t> freeCounts;
  for (int i = 0; i < 999; ++i) {
    run.Steps(1);
    freeCounts.push_back(run.world.FreeCount);
  }
  const auto& elements = run.chart.Elements();
  QCOMPARE(elements.size(), 1000u);
  for (std::size_t i = 1; i < elements.size(); ++i) {
    QCOMPARE(elements[i].Kind, Kind::LineTo);
    QCOMPARE(elements[i].X, static_cast<double>(i));
    QCOMPARE(elements[i].Y, static_cast<double>(freeCounts[i - 1]));
    QCOMPARE(elements[i].Color, clRed);
  }
  // The picture holds the same line, rising from the origin.
  const auto runs = run.chart.DisplayedRuns();
  QCOMPARE(runs.size(), 1u);
  QCOMPARE(runs[0].size(), 1000u);
  QCOMPARE(runs[0].front(), QPointF(0, 0));
  QCOMPARE(runs[0].back(), QPointF(999, freeCounts.back()));

  // Step 1000 is counted by the world but plots nothing: 999 points and the MoveTo make 1000
  // elements, and that number stays.
  run.Steps(1);
  QCOMPARE(run.world.StepCount, 1000);
  QCOMPARE(run.chart.Elements().size(), 1000u);
  QCOMPARE(run.chart.DisplayedRuns()[0].size(), 1000u);
}

void FreeAgentChartTest::newSetupRescalesAtOnceAndRestartsTheLineAtTheNextStep() {
  ChartedWorld run("2000");
  run.Steps(20);
  const auto oldLine = run.chart.DisplayedRuns();

  // The new top is 500 + 50 = 550. The x axis keeps its 1000, as the number of plotted steps does
  // not depend on the population.
  run.world.NewSetup("500");
  QCOMPARE(run.chart.RangeLow(Axis::Y), 0.0);
  QCOMPARE(run.chart.RangeHigh(Axis::Y), 550.0);
  QCOMPARE(run.chart.AxisFor(Axis::Y)->min(), 0.0);
  QCOMPARE(run.chart.AxisFor(Axis::Y)->max(), 550.0);
  QCOMPARE(run.chart.AxisFor(Axis::X)->max(), 1000.0);
  QCOMPARE(run.chart.Elements().size(), 1u);
  QCOMPARE(run.chart.Elements()[0].Kind, Kind::MoveTo);
  QCOMPARE(run.chart.Elements()[0].X, 0.0);
  QCOMPARE(run.chart.Elements()[0].Y, 0.0);
  // Until the next step shows the chart, the old line stays in the picture.
  QCOMPARE(run.chart.DisplayedRuns(), oldLine);

  run.Steps(1);
  const auto fresh = run.chart.DisplayedRuns();
  QCOMPARE(fresh.size(), 1u);
  // All 500 new agents are still free in the count plotted for step 1, so the point is (1, 500),
  // joined to the origin and not to the old line.
  QCOMPARE(fresh[0], (std::vector<QPointF>{{0, 0}, {1, 500}}));
}

void FreeAgentChartTest::aRepaintAfterAResetDrawsOnlyItsMoveTo_data() {
  QTest::addColumn<QString>("repaint");
  // The row's name is also its value, and the test picks its way of repainting by comparing that
  // text.
  for (const char* way : {"repaint", "update", "resize", "hide and show"})
    QTest::newRow(way) << way;
}

// While the user is paused after "new Setup", whatever makes the control paint
// again shows the reset's state: the origin and no line.
void FreeAgentChartTest::aRepaintAfterAResetDrawsOnlyItsMoveTo() {
  QFETCH(QString, repaint);
  ChartedWorld run("2000");
  run.chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&run.chart));
  run.Steps(300);
  QTest::qWait(20);
  // Leaves out the frame and one further column and row at the right and bottom: a data area of
  // 299 by 260 at (50, 20) gives columns 51 to 346 and rows 21 to 277.
  const QRect inside = run.chart.DataArea().adjusted(1, 1, -2, -2);
  QVERIFY(RedPixels(Rendered(run.chart), inside) > 30);

  run.world.NewSetup("500");
  // Makes sure the old line is still displayed, so that its disappearance below is due to the
  // repaint and not to the setup itself.
  QVERIFY(!run.chart.DisplayedRuns().empty());
  if (repaint == "repaint") {
    run.chart.viewport()->repaint();
  } else if (repaint == "update") {
    // Merely schedules a paint event, unlike repaint(), which is why the check below has to let
    // the event loop run.
    run.chart.viewport()->update();
  } else if (repaint == "resize") {
    run.chart.resize(run.chart.width() + 1, run.chart.height());
  } else {
    run.chart.hide();
    run.chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&run.chart));
  }
  // Polls while events are handled, which covers both immediate and posted paints. It stands
  // before Rendered(), whose grab would itself paint the control and hide a missing repaint.
  QTRY_VERIFY(run.chart.DisplayedRuns().empty());
  QCOMPARE(run.chart.Elements().size(), 1u);
  // The data area is asked for again here, because the resize row has changed the control's size
  // since it was first read.
  QCOMPARE(RedPixels(Rendered(run.chart), run.chart.DataArea().adjusted(1, 1, -2, -2)), 0);

  // The next step draws from the origin again.
  run.Steps(1);
  QCOMPARE(run.chart.DisplayedRuns(), (std::vector<std::vector<QPointF>>{{{0, 0}, {1, 500}}}));
}

// The screen gets each step's segment drawn onto the picture it already has;
// that picture is the one a full redraw of every element gives.
void FreeAgentChartTest::segmentsDrawnOneByOneLookAsTheWholeLineRedrawn() {
  ChartedWorld run("2000");
  run.chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&run.chart));
  run.Steps(400);
  // This copy is taken before the redraw and serves as the reference for both comparisons below.
  const QImage stepByStep = run.chart.Picture();
  QVERIFY(RedPixels(stepByStep, run.chart.DataArea()) > 300);
  // A change of palette redraws the whole control from its elements.
  run.chart.setPalette(run.chart.palette());
  QPalette same = run.chart.palette();
  // The palette has to differ really for the change to count, yet in a role the chart does not
  // paint with, since the pictures are compared pixel for pixel.
  same.setColor(QPalette::ToolTipBase, Qt::yellow);
  run.chart.setPalette(same);
  QCOMPARE(run.chart.Picture(), stepByStep);
  QCOMPARE(Rendered(run.chart), stepByStep);
}

void FreeAgentChartTest::aFailedNewSetupAppendsToTheOldLine() {
  ChartedWorld run("200");
  run.Steps(5);
  const auto before = run.chart.Elements();
  // Read before the failing setup, which empties the world and so loses this count.
  const QPointF lastPoint(5, run.world.FreeCount);

  // The text is no number, so the conversion throws before the chart is touched: the 6 elements
  // and the top of 200 + 50 = 250 both survive.
  QVERIFY_THROWS_EXCEPTION(EConvertError, run.world.NewSetup("zwei"));
  QCOMPARE(run.chart.Elements().size(), before.size());
  QCOMPARE(run.chart.RangeHigh(Axis::Y), 250.0);

  // The emptied world steps on from zero and the points join the old line.
  run.Steps(2);
  const auto& after = run.chart.Elements();
  QCOMPARE(after.size(), before.size() + 2);
  QCOMPARE(after[before.size()].X, 1.0);
  QCOMPARE(after[before.size()].Y, 0.0);
  QCOMPARE(after[before.size() + 1].X, 2.0);
  const auto runs = run.chart.DisplayedRuns();
  QCOMPARE(runs.size(), 1u);
  // The MoveTo, five old points and two new ones make 8. Index 5 holds the old line's last point
  // and index 6 is (1, 0), so the line runs back from x = 5 to x = 1 without a new MoveTo.
  QCOMPARE(runs[0].size(), 8u);
  QCOMPARE(runs[0][5], lastPoint);
  QCOMPARE(runs[0][6], QPointF(1, 0));
}

void FreeAgentChartTest::anEmptyPopulationPlotsOnTheXAxis() {
  ChartedWorld run("0");
  // With no agents the added 50 is the whole height, so the axis still has a span and the line
  // lies on its lower edge.
  QCOMPARE(run.chart.RangeHigh(Axis::Y), 50.0);
  run.Steps(1);
  QCOMPARE(run.world.FreeCount, 0);
  QCOMPARE(run.chart.DisplayedRuns().at(0), (std::vector<QPointF>{{0, 0}, {1, 0}}));
}

void FreeAgentChartTest::eachElementKeepsItsColour() {
  FreeAgentChart chart;
  chart.Reset();
  QCOMPARE(chart.DataColor(), clBlack);
  chart.AddLineTo(1, 1);
  // The colour is stamped on each element as it is added, so this affects the next two lines and
  // leaves the one to (1, 1) black.
  chart.SetDataColor(clRed);
  chart.AddLineTo(2, 2);
  chart.AddLineTo(3, 1);
  // The chart's own Show() brings the elements into the picture and works without a window; the
  // lower-case show() used elsewhere is the widget's and opens it.
  chart.Show();
  QCOMPARE(chart.Elements()[1].Color, clBlack);
  QCOMPARE(chart.Elements()[2].Color, clRed);
  // A change of colour starts a new stretch at the point where the line is.
  const auto runs = chart.DisplayedRuns();
  QCOMPARE(runs.size(), 2u);
  QCOMPARE(runs[0], (std::vector<QPointF>{{0, 0}, {1, 1}}));
  // The point (1, 1) ends the black run and also begins the red one, so the line has no gap where
  // the colour changes.
  QCOMPARE(runs[1], (std::vector<QPointF>{{1, 1}, {2, 2}, {3, 1}}));
}

void FreeAgentChartTest::boundsAreStoredAsGiven_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<double>("shownMin");
  QTest::addColumn<double>("shownMax");
  QTest::addColumn<QString>("labelFormat");

  QTest::newRow("steps") << 0.0 << 1000.0 << 0.0 << 1000.0 << "%.0f";
  QTest::newRow("default population") << 0.0 << 2050.0 << 0.0 << 2050.0 << "%.0f";
  QTest::newRow("width 100") << 0.0 << 100.0 << 0.0 << 100.0 << "%.0f";
  QTest::newRow("largest population") << 0.0 << 10000050.0 << 0.0 << 10000050.0 << "%.0f";
  // A span this small needs a decimal place, as whole numbers could not tell labels between 0 and
  // 1 apart.
  QTest::newRow("description's unit range") << 0.0 << 1.0 << 0.0 << 1.0 << "%.1f";
  // A population of -100 leads here, as -100 + 50 = -50. The stored bounds stay in the given order
  // while the axis shows them swapped.
  QTest::newRow("upper below lower") << 0.0 << -50.0 << -50.0 << 0.0 << "%.0f";
  // An axis without a span could not be scaled, so a range of 0 to 0 is shown as 0 to 1 although
  // both stored bounds remain 0.
  QTest::newRow("both equal") << 0.0 << 0.0 << 0.0 << 1.0 << "%.1f";
}

void FreeAgentChartTest::boundsAreStoredAsGiven() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(double, shownMin);
  QFETCH(double, shownMax);
  QFETCH(QString, labelFormat);

  FreeAgentChart chart;
  chart.SetRangeLow(Axis::Y, low);
  chart.SetRangeHigh(Axis::Y, high);
  QCOMPARE(chart.RangeLow(Axis::Y), low);
  QCOMPARE(chart.RangeHigh(Axis::Y), high);
  QCOMPARE(chart.AxisFor(Axis::Y)->min(), shownMin);
  QCOMPARE(chart.AxisFor(Axis::Y)->max(), shownMax);
  QCOMPARE(chart.AxisFor(Axis::Y)->labelFormat(), labelFormat);
}

void FreeAgentChartTest::ticksFollowTheSessionsRule_data() {
  QTest::addColumn<int>("agents");
  QTest::addColumn<double>("interval");
  QTest::addColumn<double>("anchor");
  // In each of these rows at least five but fewer than six intervals fit the span: 550 / 100 is
  // 5.5, and 1050 / 200 is 5.25.
  QTest::newRow("500") << 500 << 100.0 << 0.0;
  QTest::newRow("1000") << 1000 << 200.0 << 0.0;
  QTest::newRow("5000") << 5000 << 1000.0 << 0.0;
  QTest::newRow("ten million") << 10'000'000 << 2'000'000.0 << 0.0;
  QTest::newRow("none") << 0 << 10.0 << 0.0;
  // The top becomes -50, below the lower bound of 0, so the shown range is -50 to 0 and the ticks
  // are anchored at its lower end.
  QTest::newRow("-100") << -100 << 10.0 << -50.0;
}

// The y axis of a population's setup: 0 to the agents + 50, labelled where
// the page labels it too.
void FreeAgentChartTest::ticksFollowTheSessionsRule() {
  QFETCH(int, agents);
  QFETCH(double, interval);
  QFETCH(double, anchor);
  FreeAgentChart chart;
  chart.SetRangeLow(Axis::Y, 0);
  chart.SetRangeHigh(Axis::Y, agents + 50.0);
  QCOMPARE(chart.AxisFor(Axis::Y)->tickInterval(), interval);
  QCOMPARE(chart.AxisFor(Axis::Y)->tickAnchor(), anchor);
  // Calculated apart from the chart, so the axis and the session's ticks are both held to the same
  // expected numbers and cannot drift apart.
  const std::vector<ChartScale::Tick> ticks = ChartScale::Ticks(0, agents + 50.0);
  QCOMPARE(ticks.front().Value, anchor);
  QCOMPARE(ticks[1].Value - ticks[0].Value, interval);
}

void FreeAgentChartTest::yLabelsStayInsideTheControl_data() {
  QTest::addColumn<int>("agents");
  QTest::addColumn<bool>("regularFace");
  // True demands the full 11 pixels. False permits a smaller face but does not demand one, since
  // the width of the labels depends on the font.
  QTest::newRow("2000") << 2000 << true;
  QTest::newRow("none") << 0 << true;
  QTest::newRow("a million") << 1'000'000 << false;
  QTest::newRow("ten million") << 10'000'000 << false;
  QTest::newRow("minus ten million") << -10'000'000 << false;
}

// The rim left of the data area keeps its 50 pixels whatever the population;
// a label too wide for it is set smaller, not cut at the control's edge.
void FreeAgentChartTest::yLabelsStayInsideTheControl() {
  QFETCH(int, agents);
  QFETCH(bool, regularFace);
  FreeAgentChart chart;
  chart.SetRangeLow(Axis::X, 0);
  chart.SetRangeHigh(Axis::X, 1000);
  chart.SetRangeLow(Axis::Y, 0);
  chart.SetRangeHigh(Axis::Y, agents + 50.0);
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  QTest::qWait(20);
  QCOMPARE(chart.DataArea().left(), 50);
  const QImage image = Rendered(chart);
  // A label cut off at the control's edge would leave ink in the leftmost column.
  QCOMPARE(DarkPixels(image, QRect(0, 0, 1, image.height())), 0);
  // Guards against passing with no labels at all: columns 1 to 44 must hold some ink.
  QVERIFY(DarkPixels(image, QRect(1, 0, 44, image.height())) > 0);
  const QFont face = chart.AxisFor(Axis::Y)->labelsFont();
  QCOMPARE(face.family(), WindowFontFamily());
  if (regularFace) QCOMPARE(face.pixelSize(), 11);
  QVERIFY(face.pixelSize() <= 11);
  // Only the y axis gives way; the steps below keep the regular face.
  QCOMPARE(chart.AxisFor(Axis::X)->labelsFont().pixelSize(), 11);
}

void FreeAgentChartTest::theMouseNeitherZoomsNorPans() {
  FreeAgentChart chart;
  chart.SetRangeHigh(Axis::X, 1000);
  chart.SetRangeHigh(Axis::Y, 2050);
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  QWidget* surface = chart.viewport();
  // A drag across the data area would select a zoom rectangle if the view had a rubber band.
  // Events go to the viewport, since that is the widget that receives the mouse in a graphics
  // view.
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(surface, QPoint(250, 200));
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(250, 200));
  // An angle of 240 is two notches of an ordinary wheel, at 120 each.
  QWheelEvent wheel(QPointF(150, 150), chart.mapToGlobal(QPointF(150, 150)), QPoint(), QPoint(0, 240),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(surface, &wheel);
  QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(150, 150));
  QCOMPARE(chart.AxisFor(Axis::X)->min(), 0.0);
  QCOMPARE(chart.AxisFor(Axis::X)->max(), 1000.0);
  QCOMPARE(chart.AxisFor(Axis::Y)->min(), 0.0);
  QCOMPARE(chart.AxisFor(Axis::Y)->max(), 2050.0);
  // One less than the data area's 299 by 260 pixels, because these edges run through the frame's
  // pixels: 50 + 298 = 348 and 20 + 259 = 279 are the last column and row.
  QCOMPARE(chart.chart()->plotArea(), QRectF(50, 20, 298, 259));
}

void FreeAgentChartTest::renderedChartHasItsDataAreaFrameAndCaption() {
  FreeAgentChart chart;
  chart.Reset();
  chart.SetRangeLow(Axis::X, 0);
  chart.SetRangeHigh(Axis::X, 1000);
  chart.SetRangeLow(Axis::Y, 0);
  chart.SetRangeHigh(Axis::Y, 2050);
  chart.SetDataColor(clRed);
  // Half of the x range and 1000 / 2050 of the y range put the end at about (199, 153), with the
  // line starting at the lower left corner (50, 279).
  chart.AddLineTo(500, 1000);
  chart.Show();
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  // The chart lays itself out through posted events.
  QTest::qWait(20);
  QCOMPARE(chart.size(), QSize(369, 320));

  const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(image.size(), QSize(369, 320));
  const QRgb white = qRgb(255, 255, 255);
  const QRgb black = qRgb(0, 0, 0);
  const QRgb face = chart.palette().color(QPalette::Button).rgb();
  QCOMPARE(chart.DataArea(), QRect(50, 20, 299, 260));

  QCOMPARE(image.pixel(5, 5), face);
  QCOMPARE(image.pixel(360, 300), face);
  // Frame on the data area's outermost pixels, white inside, button face
  // outside (on the right and at the top, where no axis draws).
  for (int y : {30, 100, 200, 270}) {
    QCOMPARE(image.pixel(50, y), black);
    QCOMPARE(image.pixel(348, y), black);
    QCOMPARE(image.pixel(349, y), face);
  }
  for (int x : {80, 200, 300}) {
    QCOMPARE(image.pixel(x, 19), face);
    QCOMPARE(image.pixel(x, 20), black);
    QCOMPARE(image.pixel(x, 279), black);
  }
  // These points avoid the line: it passes x = 100 at about y = 237, well above 270, and ends
  // before x = 300. The lower left corner is left out because the line starts there.
  for (const QPoint p :
       {QPoint(51, 21), QPoint(347, 21), QPoint(100, 270), QPoint(347, 278), QPoint(300, 100)})
    QCOMPARE(image.pixel(p), white);

  // The red line rises from the lower left corner to the middle.
  int red = 0;
  for (int y = 21; y < 279; ++y)
    for (int x = 51; x < 348; ++x)
      red += image.pixel(x, y) == qRgb(255, 0, 0);
  QVERIFY2(red > 100, qPrintable(QString::number(red)));

  // Caption above the data area, ending at its right edge.
  QCOMPARE(chart.Caption(), QStringLiteral("freie Agenten"));
  // Covers columns 280 to 348 and rows 4 to 18. Together with the empty areas checked next, this
  // fixes the caption to the right end of the rim above the frame.
  QVERIFY(DarkPixels(image, QRect(280, 4, 69, 15)) > 30);
  QCOMPARE(DarkPixels(image, QRect(349, 0, 20, 20)), 0);
  QCOMPARE(DarkPixels(image, QRect(0, 0, 260, 20)), 0);
  // Ink in the last six columns up to 348 shows that the text really reaches the data area's right
  // edge.
  QVERIFY(DarkPixels(image, QRect(343, 4, 6, 15)) > 0);
  // Axis labels below and left of the data area, in the window's face at 11 pixels.
  QCOMPARE(chart.AxisFor(Axis::X)->labelsFont().pixelSize(), 11);
  QCOMPARE(chart.AxisFor(Axis::Y)->labelsFont().family(), WindowFontFamily());
  QVERIFY(DarkPixels(image, QRect(51, 285, 297, 30)) > 0);
  QVERIFY(DarkPixels(image, QRect(0, 21, 45, 258)) > 0);
}

void FreeAgentChartTest::captionIsSixteenPixelsAboveTheDataAreaEndingAtItsRight() {
  FreeAgentChart chart;
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  QTest::qWait(20);
  const QImage image = Rendered(chart);
  const QRect area = chart.DataArea();

  // The ink of the caption, found above the data area.
  QRect ink;
  // Stops above the frame's top row and begins at the data area's left edge, so neither the frame
  // nor the labels left of it can enter the ink.
  for (int y = 0; y < area.top(); ++y)
    for (int x = area.left(); x < image.width(); ++x)
      if (IsDark(image.pixel(x, y))) ink |= QRect(x, y, 1, 1);
  QVERIFY(!ink.isEmpty());

  // The same text drawn on its own with its baseline and its start known
  // gives the ink it must have when its Windows text cell starts 16 pixels
  // above the data area and its advance ends at the data area's right edge.
  const QFont font = WindowFont(10);
  const QString caption = QStringLiteral("freie Agenten");
  // Starting the text at (20, 20) leaves room on all sides, so ink reaching left of the start or
  // above the baseline is not cut off.
  QImage alone(200, 40, QImage::Format_RGB32);
  alone.fill(Qt::white);
  {
    // The inner block ends the painter before the image's pixels are read.
    QPainter painter(&alone);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(20, 20), caption);
  }
  QRect aloneInk;
  for (int y = 0; y < alone.height(); ++y)
    for (int x = 0; x < alone.width(); ++x)
      if (IsDark(alone.pixel(x, y))) aloneInk |= QRect(x, y, 1, 1);
  const int baseline = area.top() - 16 + WindowTextCell(font).Ascent;
  // Left plus width is the edge just past the last column, 50 + 299 = 349, whereas QRect's right()
  // would give 348 and shift the text by one pixel.
  const int start = area.left() + area.width() - QFontMetrics(font).horizontalAdvance(caption);
  // Moves the measured ink from its start at (20, 20) to the expected one. With an ascent of 11,
  // for example, the baseline is 20 - 16 + 11 = 15 and the ink moves up by 5.
  const QRect expected = aloneInk.translated(start - 20, baseline - 20);
  // Each corner may be off by one pixel in one direction; a diagonal shift of one pixel has a
  // length of 2 and fails.
  QVERIFY2((ink.topLeft() - expected.topLeft()).manhattanLength() <= 1 &&
               (ink.bottomRight() - expected.bottomRight()).manhattanLength() <= 1,
           qPrintable(QString("ink (%1, %2)-(%3, %4), expected (%5, %6)-(%7, %8)")
                          .arg(ink.left())
                          .arg(ink.top())
                          .arg(ink.right())
                          .arg(ink.bottom())
                          .arg(expected.left())
                          .arg(expected.top())
                          .arg(expected.right())
                          .arg(expected.bottom())));
}

// Supplies a main() with the QApplication that widgets need. The generated moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FreeAgentChartTest)
#include "FreeAgentChartTest.moc"
