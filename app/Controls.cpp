#include "app/Controls.h"

#include "chart/Typeface.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

DrawingPanel::DrawingPanel(QWidget* parent, const QRect& geometry)
    : QFrame(parent), client_(new QWidget(this)) {
  // The Windows-style sunken panel is two pixels wide on every side.
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(geometry);
  client_->setGeometry(contentsRect());
}

void DrawingPanel::SetDoubleBuffered(bool on) {
  setAttribute(Qt::WA_PaintOnScreen, !on);
  client_->setAttribute(Qt::WA_PaintOnScreen, !on);
}

void DrawingPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  client_->setGeometry(contentsRect());
}

CanvasImage::CanvasImage(QWidget* parent, int width, int height)
    : QWidget(parent), canvas_(width, height),
      image_(reinterpret_cast<const uchar*>(canvas_.Bits()), canvas_.Width(), canvas_.Height(),
             canvas_.BytesPerLine(), QImage::Format_RGB32) {
  // Every pixel is covered by the bitmap: nothing underneath needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(0, 0, width, height);
}

void CanvasImage::paintEvent(QPaintEvent* event) {
  ++repaints_;
  QPainter painter(this);
  const QRect area = event->rect();
  painter.drawImage(area.topLeft(), image_, area);
}

AutoSizeLabel::AutoSizeLabel(QWidget* parent, const QRect& described, const QString& caption,
                             bool rightJustified)
    : QLabel(parent), anchorX_(rightJustified ? described.left() + described.width() : described.left()),
      rightJustified_(rightJustified) {
  setTextFormat(Qt::PlainText);
  setAlignment((rightJustified ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  setContentsMargins(0, 0, 0, 0);
  setGeometry(described);
  SetCaption(caption);
}

void AutoSizeLabel::SetCaption(const QString& caption) {
  if (caption == text()) return;
  setText(caption);
  FitToText();
}

void AutoSizeLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitToText();
}

void AutoSizeLabel::FitToText() {
  const QFontMetrics metrics(font());
  const TextCell cell = WindowTextCell(font());
  // The text's baseline goes where the Windows text cell puts it.
  setContentsMargins(0, std::max(0, cell.Ascent - metrics.ascent()), 0, 0);
  const int width = metrics.horizontalAdvance(text());
  const int left = rightJustified_ ? anchorX_ - width : anchorX_;
  setGeometry(left, y(), width, std::max(cell.Height, metrics.height()));
}

StepTimer::StepTimer(QObject* parent, int intervalMs) : QObject(parent) {
  // A coarse timer may be late by a fraction of its interval; at 1 ms that
  // would cost steps.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(intervalMs);
  connect(&timer_, &QTimer::timeout, this, &StepTimer::Tick);
  Apply();
}

void StepTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Apply();
}

void StepTimer::SetHeld(bool held) {
  held_ = held;
  Apply();
}

void StepTimer::Apply() {
  const bool run = enabled_ && !held_;
  if (run && !timer_.isActive())
    timer_.start();
  else if (!run && timer_.isActive())
    timer_.stop();
}
