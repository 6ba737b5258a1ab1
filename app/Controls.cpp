/*
 * Keeps derived geometry in step and turns timer wake-ups into steps. The panel's client area
 * follows its frame, the warning frame follows the widget it covers, and a label's rectangle
 * follows its font first and its caption second. The timer joins its two switches, enabled and
 * held, into one armed state. A wake-up then passes from Expired through Elapse, where the pace
 * decides, to the Tick signal.
 */
#include "app/Controls.h"

#include "chart/Typeface.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

DrawingPanel::DrawingPanel(QWidget* parent, const QRect& geometry)
    : QFrame(parent), client_(new QWidget(this)) {
  // The Windows-style sunken panel is two pixels wide on every side.
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(geometry);
  // Set here as well as in resizeEvent, because Qt delivers a hidden widget's resize event only
  // once it is shown. It comes after the frame style and the geometry, from which contentsRect is
  // computed.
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

// The image refers to the canvas's own pixels, so canvas_ has to be declared, and thereby
// constructed, before image_, and the bitmap has to stay at its address while the image is in use.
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

WarningFrame::WarningFrame(QWidget* over) : QWidget(over) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(over->rect());
  over->installEventFilter(this);
  hide();
}

bool WarningFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
  return QWidget::eventFilter(watched, event);
}

void WarningFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPen pen(Qt::red, 2);
  painter.setPen(pen);
  // A pen two pixels wide covers one pixel on either side of its path, so insetting the path by
  // one keeps the whole frame inside the widget.
  painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// A right-justified label's anchor is left plus width, the edge just past its last pixel;
// QRect::right() would be one less. Described at 100 with width 50 it anchors at 150, and a
// caption 30 wide then starts at 120.
AutoSizeLabel::AutoSizeLabel(QWidget* parent, const QRect& described, const QString& caption,
                             bool rightJustified)
    : QLabel(parent), anchorX_(rightJustified ? described.left() + described.width() : described.left()),
      rightJustified_(rightJustified) {
  setTextFormat(Qt::PlainText);
  setAlignment((rightJustified ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  setGeometry(described);
  FitToFont();
  SetCaption(caption);
}

void AutoSizeLabel::SetCaption(const QString& caption) {
  if (caption == text()) return;
  setText(caption);
  FitToText();
}

void AutoSizeLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitToFont();
}

void AutoSizeLabel::FitToFont() {
  // Measured once per font, not per caption: the step label gets a new one
  // on every step.
  const QFontMetrics metrics(font());
  const TextCell cell = WindowTextCell(font());
  // The text's baseline goes where the Windows text cell puts it.
  setContentsMargins(0, std::max(0, cell.Ascent - metrics.ascent()), 0, 0);
  height_ = std::max(cell.Height, metrics.height());
  FitToText();
}

void AutoSizeLabel::FitToText() {
  const int width = fontMetrics().horizontalAdvance(text());
  const int left = rightJustified_ ? anchorX_ - width : anchorX_;
  setGeometry(left, y(), width, height_);
}

StepTimer::StepTimer(QObject* parent, int intervalMs) : QObject(parent), interval_(intervalMs) {
#ifdef __linux__
  descriptor_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
  if (descriptor_ >= 0) {
    notifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StepTimer::Expired);
  } else {
    fallback_.setTimerType(Qt::PreciseTimer);
    fallback_.setInterval(intervalMs);
    connect(&fallback_, &QTimer::timeout, this, &StepTimer::Expired);
  }
  Apply();
}

StepTimer::~StepTimer() {
  // The notifier goes first, so that it does not watch a descriptor already closed.
  delete notifier_;
#ifdef __linux__
  if (descriptor_ >= 0) close(descriptor_);
#endif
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
  // Arming again in the same state would restart the period and the pace, so only a change gets
  // through.
  if (run != armed_) Arm(run);
}

void StepTimer::Arm(bool on) {
  armed_ = on;
  pace_.Restart();
  if (descriptor_ < 0) {
    if (on)
      fallback_.start();
    else
      fallback_.stop();
    return;
  }
#ifdef __linux__
  // Setting the timer also discards expirations not yet read.
  const long nanoseconds = on ? static_cast<long>(interval_) * 1'000'000L : 0L;
  // The nanosecond field must stay below one billion, hence the split: 1500 ms becomes 1 s and
  // 500,000,000 ns. All zeros, as for off, disarm the timer.
  itimerspec period{};
  period.it_interval.tv_sec = nanoseconds / 1'000'000'000L;
  period.it_interval.tv_nsec = nanoseconds % 1'000'000'000L;
  period.it_value = period.it_interval;
  timerfd_settime(descriptor_, 0, &period, nullptr);
#endif
}

std::chrono::nanoseconds StepTimer::ArmedPeriod() const {
  if (descriptor_ < 0)
    return fallback_.isActive() ? std::chrono::milliseconds(fallback_.interval())
                                : std::chrono::nanoseconds(0);
#ifdef __linux__
  itimerspec current{};
  if (timerfd_gettime(descriptor_, &current) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(current.it_interval.tv_sec) +
         std::chrono::nanoseconds(current.it_interval.tv_nsec);
#else
  return std::chrono::nanoseconds(0);
#endif
}

void StepTimer::Expired() {
  // The read below replaces this with the expirations since the last read; a QTimer timeout counts
  // as one.
  std::uint64_t expirations = 1;
#ifdef __linux__
  if (descriptor_ >= 0) {
    // Nothing to read: the timer was set again after the wake-up was seen.
    if (read(descriptor_, &expirations, sizeof expirations) != sizeof expirations) return;
  }
#endif
  Elapse(expirations);
}

void StepTimer::Elapse(std::uint64_t expirations) {
  // A tick that falls due while one is handled (inside an event loop the
  // handler runs) is dropped; the next one follows within the interval.
  if (!armed_ || inTick_) return;
  // Expirations are turned into milliseconds for the pace: three at an interval of 5 ms count as
  // 15. The cap of 1000 bounds the product after a long stall.
  if (pace_.StepsDue(std::min<std::uint64_t>(expirations, 1000) * static_cast<std::uint64_t>(interval_), 1) ==
      0)
    return;
  inTick_ = true;
  emit Tick();
  inTick_ = false;
}
