#pragma once

#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "chart/FreeAgentChart.h"
#include "model/World.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>

// The main window: the drawing panel with its image, the free-agent chart,
// the buttons, text fields and labels, and the timer that drives the world it
// holds. Every handler runs inside a guard that reports what it throws, so no
// exception reaches Qt's event loop.
class TForm1 : public QWidget, public StepHost {
  Q_OBJECT

public:
  // The outer size as laid out, and the client area it leaves with a standard
  // frame, used where the window manager does not tell its frame.
  static constexpr int OuterWidth = 800;
  static constexpr int OuterHeight = 468;
  static constexpr int ClientWidth = 784;
  static constexpr int ClientHeight = 429;

  // Failures go to the reporter; without one, to the modal error box.
  explicit TForm1(ErrorReporter* reporter = nullptr);
  ~TForm1() override;

  // The components, in the order of the window description.
  DrawingPanel* ZeichenPanel;
  StepTimer* Timer1;
  AutoSizeLabel* lbl_Steps;
  QPushButton* B_setup;
  AutoSizeLabel* lbl_timesteps;
  AutoSizeLabel* Lbl_TextSwelle;
  QLineEdit* Edit_thresh;
  QPushButton* B_stop;
  FreeAgentChart* RChart1;
  AutoSizeLabel* Lbl_TextAnzahl;
  QLineEdit* Edit_anzAg;

  // Made by FormCreate inside the panel; the world paints on its canvas.
  CanvasImage* DrawImage = nullptr;
  World Model;

  void FormCreate();
  void FormDestroy();
  void Timer1Timer();
  void B_setupClick();
  void B_stopClick();

  // After a step failed on its threshold text, stepping waits until the text
  // is an integer again or "start / stop" is pressed.
  bool WaitingForThreshold() const { return thresholdFailed_; }
  bool Reporting() const { return reporting_; }

  void DisableTimer() override;
  void SetStepsCaption(const std::string& caption) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  template <class Handler> void Guarded(Handler&& handler);
  void ShowException(const QString& message);
  void UpdateHold();
  void ThresholdEdited(const QString& text);

  std::unique_ptr<ErrorReporter> ownReporter_;
  ErrorReporter* reporter_;
  QStringList pendingReports_;
  bool reporting_ = false;
  bool thresholdFailed_ = false;
  bool fittedToFrame_ = false;
};
