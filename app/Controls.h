#pragma once

#include "platform/Canvas.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QTimer>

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

// A label that sizes itself to its text. A right-justified one keeps its
// right edge and grows to the left; any other keeps its left edge.
class AutoSizeLabel : public QLabel {
public:
  AutoSizeLabel(QWidget* parent, const QRect& described, const QString& caption, bool rightJustified = false);

  void SetCaption(const QString& caption);

protected:
  void changeEvent(QEvent* event) override;

private:
  void FitToText();

  int anchorX_;
  bool rightJustified_;
};

// The step timer. Its enabled state is what "start / stop" toggles and what a
// step switches off; the window can additionally hold it, which stops the
// ticks without changing that state. Ticks never pile up: one that falls due
// while a tick is handled comes once, after it.
class StepTimer : public QObject {
  Q_OBJECT

public:
  StepTimer(QObject* parent, int intervalMs);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Held() const { return held_; }
  void SetHeld(bool held);
  bool Ticking() const { return timer_.isActive(); }
  int Interval() const { return timer_.interval(); }

signals:
  void Tick();

private:
  void Apply();

  QTimer timer_;
  bool enabled_ = true;
  bool held_ = false;
};
