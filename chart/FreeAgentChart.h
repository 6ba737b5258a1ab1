#pragma once

#include "model/ChartOperations.h"

#include <QChartView>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <vector>

class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QValueAxis;

// The line chart of free agents per step beside the field.
//
// The chart keeps its own list of drawing elements, apart from what is on
// screen: a reset empties the list but leaves the picture alone, so that after
// "new Setup" the old line stays visible against the new range until the next
// step shows the fresh line or the control is next repainted for any other
// reason (resized, uncovered, mapped again). Show, the axis bounds and every
// repaint bring the picture up to date with the list; appending to the line
// that is on screen costs one point.
//
// On screen the line is a row of short series rather than one long one: Qt
// Charts recomputes the outline of a whole series on every point added, which
// on a line of a thousand points would cost more than the 1 ms a step has.
//
// The list has no upper bound. Beyond the 1000 elements of a normal run it can
// only grow through a "new Setup" that failed on its agent-count text, and then
// by one element per step below 1000 the user lets run; every element is kept
// and drawn, so such a line simply goes on across the old one.
class FreeAgentChart : public QChartView, public ChartOperations {
  Q_OBJECT

public:
  enum class ElementKind { MoveTo, LineTo };
  struct Element {
    ElementKind Kind;
    double X;
    double Y;
    // The data colour when the element was added; a move-to draws nothing.
    TColor Color;
  };

  // Layout of the control: the data area's distance from each edge, and the
  // caption's offset above the data area.
  static constexpr int LeftRim = 50;
  static constexpr int RightRim = 20;
  static constexpr int TopRim = 20;
  static constexpr int BottomRim = 40;
  static constexpr int CaptionAbove = 16;

  explicit FreeAgentChart(QWidget* parent = nullptr);
  ~FreeAgentChart() override;

  void Reset() override;
  void SetDataColor(TColor color) override;
  void AddLineTo(double x, double y) override;
  void Show() override;
  void SetRangeLow(Axis axis, double value) override;
  void SetRangeHigh(Axis axis, double value) override;

  const std::vector<Element>& Elements() const { return elements_; }
  TColor DataColor() const { return dataColor_; }
  double RangeLow(Axis axis) const { return ranges_[Index(axis)].Low; }
  double RangeHigh(Axis axis) const { return ranges_[Index(axis)].High; }
  QValueAxis* AxisFor(Axis axis) const { return axis == Axis::X ? axisX_ : axisY_; }
  // The data area in the control's pixels: left and top included, right and
  // bottom excluded; its frame is drawn on the outermost pixels inside it.
  QRect DataArea() const;
  // The points of the line on screen, run by run (a run is a stretch of one
  // colour between move-tos).
  std::vector<std::vector<QPointF>> DisplayedRuns() const;
  QString Caption() const;

protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  // Points per series on screen; each added point costs Qt work in proportion.
  static constexpr qsizetype PiecePoints = 32;
  struct Piece {
    QLineSeries* Series;
    // Whether it goes on from the end of the piece before, in the same colour.
    bool ContinuesLine;
  };
  struct Range {
    double Low = 0;
    double High = 1;
  };
  static std::size_t Index(Axis axis) { return axis == Axis::X ? 0 : 1; }

  void ApplyColours();
  void ApplyRange(Axis axis);
  void PlaceDataArea();
  void PlaceCaption();
  // Makes the picture show the element list.
  void Synchronise();
  void StartPiece(TColor color, bool continuesLine);
  void ClearDisplay();

  std::vector<Element> elements_;
  TColor dataColor_ = clBlack;
  Range ranges_[2];

  QValueAxis* axisX_;
  QValueAxis* axisY_;
  QGraphicsRectItem* dataArea_;
  QGraphicsSimpleTextItem* caption_;
  std::vector<Piece> pieces_;
  QLineSeries* openRun_ = nullptr;
  TColor openRunColor_ = clBlack;
  QPointF penPosition_;
  // How many elements of the list the picture shows; the picture is rebuilt
  // when the list was reset since.
  std::size_t displayed_ = 0;
  bool displayStale_ = false;
};
