#pragma once

#include "platform/Canvas.h"
#include "session/Pace.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>

// A panel with a sunken two-pixel edge. Its children live in the client area
// inside the edge and are clipped there, so a child larger than the client
// area is cut off at its right and bottom rather than painting over the edge.
class DrawingPanel : public QFrame {
public:
  DrawingPanel(QWidget* parent, const QRect& geometry);

  QWidget* ClientArea() const { return client_; }
  // Qt composes every widget off screen in the window's backing store and
  // copies it to the screen in one piece; this keeps the panel in that scheme.
  void SetDoubleBuffered(bool on);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QWidget* client_;
};

// Shows a canvas: the pixels of the bitmap the world paints into, wrapped as
// an image without copying. Painting into the canvas changes nothing on
// screen until the widget repaints, after the handler that painted returns.
class CanvasImage : public QWidget {
public:
  CanvasImage(QWidget* parent, int width, int height);

  TCanvas& Canvas() { return canvas_; }
  const QImage& Image() const { return image_; }
  // Paint events so far; the window benchmark reads it.
  long long Repaints() const { return repaints_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TCanvas canvas_;
  QImage image_;
  long long repaints_ = 0;
};

// A red frame over the edges of the widget it is made for, following its
// size; mouse and keys go through to the widget, whose font and style it
// leaves alone. Hidden until shown.
class WarningFrame : public QWidget {
public:
  explicit WarningFrame(QWidget* over);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// A label that sizes itself to its text. A right-justified one keeps its
// right edge and grows to the left; any other keeps its left edge.
class AutoSizeLabel : public QLabel {
public:
  AutoSizeLabel(QWidget* parent, const QRect& described, const QString& caption, bool rightJustified = false);

  void SetCaption(const QString& caption);

protected:
  void changeEvent(QEvent* event) override;

private:
  void FitToFont();
  void FitToText();

  int anchorX_;
  int height_ = 0;
  bool rightJustified_;
};

// The step timer. Its enabled state is what "start / stop" toggles and what a
// step switches off; the window can additionally hold it, which stops the
// ticks without changing that state. Ticks never pile up: however many fell
// due while a tick was handled, one comes after it.
//
// The pace: at most so many steps per second, for watching a run. The timer
// keeps ticking at its interval and lets a tick through once the ticks since
// the last one add up to the pace's period; the fastest pace lets every tick
// through. Ticks missed while a tick was handled count towards the period, so
// a slow pace keeps its rate, but never make up a step that fell due then.
//
// Qt's own timers wait in whole milliseconds, rounded up, so at an interval
// of 1 ms they lose about one tick in eight. Where the system has timer file
// descriptors the ticks come from one of those, which wakes the event loop
// when they fall due; elsewhere from a precise QTimer.
class StepTimer : public QObject {
  Q_OBJECT

public:
  StepTimer(QObject* parent, int intervalMs);
  ~StepTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Held() const { return held_; }
  void SetHeld(bool held);
  bool Ticking() const { return armed_; }
  int Interval() const { return interval_; }
  // The period the ticks are armed with, read back from the system timer;
  // zero while it does not tick.
  std::chrono::nanoseconds ArmedPeriod() const;

  // Steps per second at most; Fastest for one step per tick.
  static constexpr int Fastest = Pace::Fastest;
  void SetPace(int stepsPerSecond) { pace_.SetPace(stepsPerSecond); }
  int Pace() const { return pace_.Pace(); }
  // What a wake-up does with the expirations of the system timer it read;
  // tests play ticks with it.
  void Elapse(std::uint64_t expirations);

signals:
  void Tick();

private:
  void Apply();
  void Arm(bool on);
  void Expired();

  int interval_;
  int descriptor_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer fallback_;
  bool enabled_ = true;
  bool held_ = false;
  bool armed_ = false;
  bool inTick_ = false;
  PaceCredit pace_;
};
