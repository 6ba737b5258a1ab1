#pragma once

#include "model/ChartOperations.h"
#include "session/Layout.h"

#include <QChartView>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <vector>

class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QPainter;
class QValueAxis;

// The line chart of free agents per step beside the field.
//
// The chart keeps its own list of drawing elements, apart from what is on
// screen: a reset empties the list but leaves the picture alone, so that after
// "new Setup" the old line stays visible against the new range until the next
// step shows the fresh line or the control is next repainted for any other
// reason (resized, mapped again, asked to repaint). Setting an axis bound
// redraws the whole control at once from the elements it holds then.
//
// Qt Charts draws the background, the axes with their labels, the data area's
// frame and the caption into a picture of the control once per range or size;
// the line is drawn over that picture by the chart itself, each new segment
// onto the picture as it comes, so a step costs the segment it adds and the
// few pixels it covers on screen, not a redraw of up to a thousand elements.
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
    bool operator==(const Element&) const = default;
  };

  // Layout of the control: the data area's distance from each edge, and the
  // caption's offset above the data area.
  static constexpr int LeftRim = Layout::Chart::LeftRim;
  static constexpr int RightRim = Layout::Chart::RightRim;
  static constexpr int TopRim = Layout::Chart::TopRim;
  static constexpr int BottomRim = Layout::Chart::BottomRim;
  static constexpr int CaptionAbove = Layout::Chart::CaptionAbove;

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
  // What the control shows on screen, pixel for pixel.
  const QImage& Picture() const { return picture_; }
  // The axis value under a pixel of the control: x in steps, y in agents.
  QPointF ValueAt(const QPointF& pixel) const;
  QString Caption() const;
  // The whole control drawn on a painter of its size: the axes, labels and
  // caption as text and the line as its segments, for vector output. Lines fall
  // on pixel centres, as they do on screen.
  void Draw(QPainter& painter);

protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  struct Range {
    double Low = 0;
    double High = 1;
  };
  static std::size_t Index(Axis axis) { return axis == Axis::X ? 0 : 1; }

  void ApplyColours();
  void ApplyRange(Axis axis);
  void SetBound(Axis axis, double Range::*bound, double value);
  // The y labels' face for the shown range of low to high.
  void FitLabels(double low, double high);
  // The data area's frame rectangle, on which the axes' ranges are laid out.
  QRectF PlotArea() const;
  void PlaceDataArea();
  void PlaceCaption();
  // Qt Charts' part of the picture, laid out afresh.
  void DrawBackdrop(QPainter& painter);
  // The picture drawn anew from the backdrop and the current elements.
  void Redraw();
  // Draws the elements from the given one on; returns the pixels they cover.
  QRect DrawLine(QPainter& painter, std::size_t from);
  QPointF PixelOf(const Element& element) const;

  std::vector<Element> elements_;
  TColor dataColor_ = clBlack;
  Range ranges_[2];
  // The ranges the axes show: the bounds in ascending order, never empty.
  Range shown_[2];

  QValueAxis* axisX_;
  QValueAxis* axisY_;
  QGraphicsRectItem* dataArea_;
  QGraphicsSimpleTextItem* caption_;
  QImage picture_;
  // The elements the picture shows; after a reset, the old line's.
  std::vector<Element> drawn_;
  // The picture's line is not the list's since a reset.
  bool stale_ = false;
};
