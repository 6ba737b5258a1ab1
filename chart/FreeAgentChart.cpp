#include "chart/FreeAgentChart.h"

#include "chart/Typeface.h"

#include <QBrush>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLegend>
#include <QLineSeries>
#include <QList>
#include <QPen>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

QColor ToQColor(TColor color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

// About six labelled ticks on a round step of 1, 2 or 5 times a power of ten.
double TickInterval(double width) {
  const double raw = width / 6.0;
  const double base = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / base;
  const double factor = fraction <= 1.0 ? 1.0 : fraction <= 2.0 ? 2.0 : fraction <= 5.0 ? 5.0 : 10.0;
  return factor * base;
}

// As many decimals as the tick step needs: whole numbers from a range width
// of about ten up, so certainly for every population of 50 agents or more.
int Decimals(double interval) {
  if (interval >= 1.0) return 0;
  return std::min(6, static_cast<int>(std::ceil(-std::log10(interval) - 1e-9)));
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

  const QFont labelFont = WindowFont(11);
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
  // The picture keeps the old line until the chart is next shown.
  displayStale_ = true;
}

void FreeAgentChart::SetDataColor(TColor color) { dataColor_ = color; }

void FreeAgentChart::AddLineTo(double x, double y) {
  elements_.push_back({ElementKind::LineTo, x, y, dataColor_});
}

void FreeAgentChart::Show() {
  // Qt repaints what changed in the data area as soon as the step has
  // returned, the moment the rest of the window shows the step too; only the
  // newest piece of the line has changed, and only its surroundings are drawn.
  Synchronise();
}

void FreeAgentChart::SetRangeLow(Axis axis, double value) {
  ranges_[Index(axis)].Low = value;
  ApplyRange(axis);
  Synchronise();
  viewport()->update();
}

void FreeAgentChart::SetRangeHigh(Axis axis, double value) {
  ranges_[Index(axis)].High = value;
  ApplyRange(axis);
  Synchronise();
  viewport()->update();
}

QRect FreeAgentChart::DataArea() const {
  return QRect(LeftRim, TopRim, width() - LeftRim - RightRim, height() - TopRim - BottomRim);
}

std::vector<std::vector<QPointF>> FreeAgentChart::DisplayedRuns() const {
  std::vector<std::vector<QPointF>> runs;
  for (const Piece& piece : pieces_) {
    const QList<QPointF> points = piece.Series->points();
    if (piece.ContinuesLine && !runs.empty())
      runs.back().insert(runs.back().end(), points.begin() + 1, points.end());
    else
      runs.emplace_back(points.begin(), points.end());
  }
  return runs;
}

QString FreeAgentChart::Caption() const { return caption_->text(); }

void FreeAgentChart::changeEvent(QEvent* event) {
  QChartView::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) ApplyColours();
}

void FreeAgentChart::paintEvent(QPaintEvent* event) {
  // A repaint draws the elements as they are now: a reset's empty line
  // replaces the old one here, while the user is paused, not only at the next
  // step.
  if (displayStale_) Synchronise();
  QChartView::paintEvent(event);
}

void FreeAgentChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  PlaceDataArea();
}

void FreeAgentChart::showEvent(QShowEvent* event) {
  QChartView::showEvent(event);
  // Qt Charts lays the axes out around a fixed plot area only while the chart
  // is visible, so the area is placed again once it is.
  PlaceDataArea();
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
  double low = std::min(range.Low, range.High);
  double high = std::max(range.Low, range.High);
  if (!(high > low)) high = low + 1.0;
  const double interval = TickInterval(high - low);
  QValueAxis* target = AxisFor(axis);
  target->setLabelFormat(QStringLiteral("%.%1f").arg(Decimals(interval)));
  target->setTickAnchor(low);
  target->setTickInterval(interval);
  target->setRange(low, high);
}

void FreeAgentChart::PlaceDataArea() {
  // Qt draws a one-pixel frame on the rectangle's edges, both included; the
  // data area's last column and row are the frame.
  const QRect area = DataArea();
  const QRectF plot(area.left(), area.top(), std::max(0, area.width() - 1), std::max(0, area.height() - 1));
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

void FreeAgentChart::Synchronise() {
  if (displayStale_) {
    ClearDisplay();
    displayed_ = 0;
    displayStale_ = false;
  }
  // Consecutive points of one piece go in together: one geometry update each.
  QList<QPointF> batch;
  const auto flush = [&] {
    if (openRun_ && !batch.isEmpty()) openRun_->append(batch);
    batch.clear();
  };
  for (; displayed_ < elements_.size(); ++displayed_) {
    const Element& element = elements_[displayed_];
    const QPointF point(element.X, element.Y);
    if (element.Kind == ElementKind::MoveTo) {
      flush();
      openRun_ = nullptr;
    } else {
      const bool sameColour = openRun_ && openRunColor_ == element.Color;
      const bool full = openRun_ && openRun_->count() + batch.size() >= PiecePoints;
      if (!sameColour || full) {
        flush();
        StartPiece(element.Color, sameColour);
      }
      batch.append(point);
    }
    penPosition_ = point;
  }
  flush();
}

void FreeAgentChart::StartPiece(TColor color, bool continuesLine) {
  auto* piece = new QLineSeries;
  QPen pen(ToQColor(color), 1);
  pen.setCosmetic(true);
  piece->setPen(pen);
  piece->append(penPosition_);
  chart()->addSeries(piece);
  piece->attachAxis(axisX_);
  piece->attachAxis(axisY_);
  pieces_.push_back({piece, continuesLine});
  openRun_ = piece;
  openRunColor_ = color;
}

void FreeAgentChart::ClearDisplay() {
  for (const Piece& piece : pieces_) {
    chart()->removeSeries(piece.Series);
    delete piece.Series;
  }
  pieces_.clear();
  openRun_ = nullptr;
  penPosition_ = QPointF(0, 0);
}
