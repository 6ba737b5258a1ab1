#include "chart/FreeAgentChart.h"

#include "chart/Typeface.h"
#include "session/ChartScale.h"

#include <QBrush>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLegend>
#include <QPainter>
#include <QPen>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The labels' face, in pixels of character height: the window's at its
// regular size, and the smallest it gives way to for a label too wide.
constexpr int LabelHeight = 11;
constexpr int SmallestLabelHeight = 6;
// Qt Charts ends a y label this many pixels before the axis, past the tick
// marks; one column more keeps the label's first pixel off the control's edge.
constexpr int LabelClearance = 6;

QColor ToQColor(TColor color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

} // namespace

FreeAgentChart::FreeAgentChart(QWidget* parent)
    : QChartView(parent), axisX_(new QValueAxis), axisY_(new QValueAxis) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The chart only shows; the mouse neither zooms nor pans, and it takes no focus.
  setRubberBand(QChartView::NoRubberBand);
  setDragMode(QGraphicsView::NoDrag);
  setInteractive(false);
  setFocusPolicy(Qt::NoFocus);
  // One-pixel lines without smoothing, as the rest of the window is drawn.
  setRenderHint(QPainter::Antialiasing, false);
  // The picture is the chart's own; what Qt Charts changes in its scene
  // reaches the screen only through it.
  setViewportUpdateMode(QGraphicsView::NoViewportUpdate);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

  QChart* c = chart();
  c->setAnimationOptions(QChart::NoAnimation);
  c->setMargins(QMargins(0, 0, 0, 0));
  if (c->layout()) c->layout()->setContentsMargins(0, 0, 0, 0);
  c->setBackgroundRoundness(0);
  c->setDropShadowEnabled(false);
  c->setBackgroundPen(Qt::NoPen);
  c->legend()->hide();
  // Qt Charts leaves its own plot-area background where its automatic layout
  // put it once the plot area is fixed, so the data area draws its own.
  c->setPlotAreaBackgroundVisible(false);
  dataArea_ = new QGraphicsRectItem(c);
  dataArea_->setZValue(-0.5);

  const QFont labelFont = WindowFont(LabelHeight);
  for (QValueAxis* axis : {axisX_, axisY_}) {
    axis->setTitleVisible(false);
    axis->setGridLineVisible(false);
    axis->setMinorGridLineVisible(false);
    axis->setShadesVisible(false);
    axis->setMinorTickCount(0);
    axis->setLabelsFont(labelFont);
    axis->setLabelsColor(Qt::black);
    axis->setLinePen(QPen(Qt::black, 1));
    axis->setTickType(QValueAxis::TicksDynamic);
  }
  c->addAxis(axisX_, Qt::AlignBottom);
  c->addAxis(axisY_, Qt::AlignLeft);

  caption_ = new QGraphicsSimpleTextItem(QStringLiteral("freie Agenten"), c);
  caption_->setFont(WindowFont(10));
  caption_->setBrush(Qt::black);
  caption_->setZValue(100);

  ApplyColours();
  ApplyRange(Axis::X);
  ApplyRange(Axis::Y);
  resize(369, 320);
}

FreeAgentChart::~FreeAgentChart() = default;

void FreeAgentChart::Reset() {
  elements_.clear();
  elements_.push_back({ElementKind::MoveTo, 0.0, 0.0, dataColor_});
  // The picture keeps the old line until the chart is next shown or repainted.
  stale_ = true;
}

void FreeAgentChart::SetDataColor(TColor color) { dataColor_ = color; }

void FreeAgentChart::AddLineTo(double x, double y) {
  elements_.push_back({ElementKind::LineTo, x, y, dataColor_});
}

void FreeAgentChart::Show() {
  if (stale_ || picture_.size() != size()) {
    Redraw();
    viewport()->update();
    return;
  }
  // Only the new segments: drawn onto the picture, and their pixels to the
  // screen once the step has returned, with the rest of the window.
  QPainter painter(&picture_);
  const std::size_t from = drawn_.size();
  drawn_.insert(drawn_.end(), elements_.begin() + static_cast<std::ptrdiff_t>(from), elements_.end());
  const QRect changed = DrawLine(painter, from);
  if (!changed.isEmpty()) viewport()->update(changed);
}

void FreeAgentChart::SetRangeLow(Axis axis, double value) { SetBound(axis, &Range::Low, value); }

void FreeAgentChart::SetRangeHigh(Axis axis, double value) { SetBound(axis, &Range::High, value); }

void FreeAgentChart::SetBound(Axis axis, double Range::*bound, double value) {
  ranges_[Index(axis)].*bound = value;
  ApplyRange(axis);
  // The whole control at once, from the elements held now. "new Setup" sets
  // the bound before it resets the line, so the screen shows the old line
  // against the new range until the next step or repaint.
  Redraw();
  viewport()->repaint();
}

QRect FreeAgentChart::DataArea() const {
  return QRect(LeftRim, TopRim, width() - LeftRim - RightRim, height() - TopRim - BottomRim);
}

std::vector<std::vector<QPointF>> FreeAgentChart::DisplayedRuns() const {
  std::vector<std::vector<QPointF>> runs;
  QPointF pen(0, 0);
  bool open = false;
  TColor colour = clBlack;
  for (const Element& element : drawn_) {
    const QPointF point(element.X, element.Y);
    if (element.Kind == ElementKind::MoveTo) {
      open = false;
    } else {
      if (!open || colour != element.Color) runs.push_back({pen});
      open = true;
      colour = element.Color;
      runs.back().push_back(point);
    }
    pen = point;
  }
  return runs;
}

QPointF FreeAgentChart::ValueAt(const QPointF& pixel) const {
  const QRectF plot = PlotArea();
  const Range& x = shown_[Index(Axis::X)];
  const Range& y = shown_[Index(Axis::Y)];
  return {x.Low + (pixel.x() - plot.left()) / plot.width() * (x.High - x.Low),
          y.Low + (plot.bottom() - pixel.y()) / plot.height() * (y.High - y.Low)};
}

QString FreeAgentChart::Caption() const { return caption_->text(); }

void FreeAgentChart::Draw(QPainter& painter) {
  painter.fillRect(rect(), palette().color(QPalette::Button));
  painter.save();
  // A one-pixel line on screen covers the pixel right of and below its
  // coordinate; in vector output that pixel's centre is half a pixel on.
  painter.translate(0.5, 0.5);
  DrawBackdrop(painter);
  DrawLine(painter, 0);
  painter.restore();
}

void FreeAgentChart::changeEvent(QEvent* event) {
  QChartView::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    ApplyColours();
    Redraw();
  }
}

void FreeAgentChart::paintEvent(QPaintEvent* event) {
  // A repaint draws the elements as they are now: a reset's empty line
  // replaces the old one here, while the user is paused, not only at the next
  // step.
  if (stale_ || picture_.size() != size()) Redraw();
  QPainter painter(viewport());
  const QRect area = event->rect();
  painter.drawImage(area.topLeft(), picture_, area);
}

void FreeAgentChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  PlaceDataArea();
  Redraw();
}

void FreeAgentChart::showEvent(QShowEvent* event) {
  QChartView::showEvent(event);
  // Qt Charts lays the axes out around a fixed plot area only while the chart
  // is visible, so the area is placed again once it is.
  PlaceDataArea();
  Redraw();
}

void FreeAgentChart::ApplyColours() {
  const QColor face = palette().color(QPalette::Button);
  setBackgroundBrush(face);
  chart()->setBackgroundBrush(face);
  dataArea_->setBrush(Qt::white);
  QPen frame(Qt::black, 1);
  frame.setCosmetic(true);
  dataArea_->setPen(frame);
}

void FreeAgentChart::ApplyRange(Axis axis) {
  // The bounds are kept as given; an axis whose upper bound does not lie above
  // its lower one is shown over the two bounds in ascending order, or over one
  // unit from a bound that both share.
  const Range& range = ranges_[Index(axis)];
  const auto [low, high] = ChartScale::Shown(range.Low, range.High);
  shown_[Index(axis)] = {low, high};
  const double interval = ChartScale::TickInterval(high - low);
  QValueAxis* target = AxisFor(axis);
  target->setLabelFormat(QStringLiteral("%.%1f").arg(ChartScale::Decimals(interval)));
  target->setTickAnchor(low);
  target->setTickInterval(interval);
  target->setRange(low, high);
  if (axis == Axis::Y) FitLabels(low, high);
}

void FreeAgentChart::FitLabels(double low, double high) {
  // The y labels stand right-aligned in the rim left of the data area, which
  // keeps its width; where the widest is too wide for it (eight digits, at
  // ten million agents), the axis takes the largest smaller face that fits
  // rather than let the label run past the control's edge. The texts stay as
  // they are, whole numbers as everywhere else.
  const std::vector<ChartScale::Tick> ticks = ChartScale::Ticks(low, high);
  int height = LabelHeight;
  for (; height > SmallestLabelHeight; --height) {
    const QFontMetrics metrics(WindowFont(height));
    int widest = 0;
    for (const ChartScale::Tick& tick : ticks)
      widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(tick.Label)));
    if (widest <= LeftRim - LabelClearance) break;
  }
  const QFont font = WindowFont(height);
  if (axisY_->labelsFont() != font) axisY_->setLabelsFont(font);
}

QRectF FreeAgentChart::PlotArea() const {
  // Qt draws a one-pixel frame on the rectangle's edges, both included; the
  // data area's last column and row are the frame.
  const QRect area = DataArea();
  return QRectF(area.left(), area.top(), std::max(0, area.width() - 1), std::max(0, area.height() - 1));
}

void FreeAgentChart::PlaceDataArea() {
  const QRectF plot = PlotArea();
  chart()->setPlotArea(QRectF());
  chart()->setPlotArea(plot);
  dataArea_->setRect(plot);
  PlaceCaption();
}

void FreeAgentChart::PlaceCaption() {
  const QRect area = DataArea();
  const QRectF text = caption_->boundingRect();
  // The caption's position is the top of its Windows text cell; Qt puts the
  // baseline one Qt ascent below the item's top, which for some faces is
  // less than the Windows ascent.
  const QFont font = caption_->font();
  const int baselineShift = WindowTextCell(font).Ascent - QFontMetrics(font).ascent();
  caption_->setPos(area.left() + area.width() - text.width(), area.top() - CaptionAbove + baselineShift);
}

void FreeAgentChart::DrawBackdrop(QPainter& painter) {
  // Qt Charts places its axes and labels through posted layout requests;
  // they are settled here, before the scene is drawn.
  if (QGraphicsLayout* layout = chart()->layout()) layout->activate();
  render(&painter, QRectF(rect()), rect(), Qt::IgnoreAspectRatio);
}

void FreeAgentChart::Redraw() {
  picture_ = QImage(size(), QImage::Format_RGB32);
  if (picture_.isNull()) return;
  QPainter painter(&picture_);
  DrawBackdrop(painter);
  drawn_ = elements_;
  DrawLine(painter, 0);
  stale_ = false;
}

QPointF FreeAgentChart::PixelOf(const Element& element) const {
  const QRectF plot = PlotArea();
  const Range& x = shown_[Index(Axis::X)];
  const Range& y = shown_[Index(Axis::Y)];
  return {plot.left() + (element.X - x.Low) / (x.High - x.Low) * plot.width(),
          plot.bottom() - (element.Y - y.Low) / (y.High - y.Low) * plot.height()};
}

QRect FreeAgentChart::DrawLine(QPainter& painter, std::size_t from) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setClipRect(DataArea());
  QRectF covered;
  // Segment by segment, also when the whole line is drawn, so that a line
  // drawn in one go has the very pixels of one drawn a step at a time; each
  // goes on from the element before it.
  QPointF pen = PixelOf(from > 0 ? drawn_[from - 1] : Element{ElementKind::MoveTo, 0, 0, clBlack});
  for (std::size_t i = from; i < drawn_.size(); ++i) {
    const Element& element = drawn_[i];
    const QPointF point = PixelOf(element);
    if (element.Kind == ElementKind::LineTo) {
      QPen line(ToQColor(element.Color), 1);
      line.setCosmetic(true);
      painter.setPen(line);
      painter.drawLine(QLineF(pen, point));
      // The pixels a one-pixel line between these coordinates can touch.
      covered |= QRectF(pen, point).normalized().adjusted(-1, -1, 2, 2);
    }
    pen = point;
  }
  painter.restore();
  return covered.toAlignedRect() & DataArea();
}
