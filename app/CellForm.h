#pragma once

#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/FileChooser.h"
#include "app/SessionOptions.h"
#include "chart/FreeAgentChart.h"
#include "model/World.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WindowMenus;

// The main window: the drawing panel with its image, the free-agent chart,
// the buttons, text fields and labels, and the timer that drives the world it
// holds. Every handler runs inside a guard that reports what it throws, so no
// exception reaches Qt's event loop. What goes beyond the described window
// (context menus, shortcuts, tooltips, exports) lives in WindowMenus.
class TForm1 : public QWidget, public StepHost {
  Q_OBJECT

public:
  // The client area that the described outer size of 800 x 468 leaves inside
  // a standard Windows frame and title bar; the layout needs all of it.
  static constexpr int ClientWidth = 784;
  static constexpr int ClientHeight = 429;

  // Failures go to the reporter; without one, to the modal error box. Save
  // paths come from the chooser; without one, from the save dialog.
  explicit TForm1(ErrorReporter* reporter = nullptr, const SessionOptions& options = {},
                  FileChooser* chooser = nullptr);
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
  // One step by hand, through the timer's handler; refused while the timer
  // is enabled.
  void StepOnce();

  // The seed the current population was placed from; none while the world
  // holds no population placed by a setup.
  std::optional<std::uint64_t> PopulationSeed() const { return populationSeed_; }
  // Of every step of the current run that the chart plots, by step from 1:
  // the agents free in it and the cells aggregated after it.
  struct StepRecord {
    std::int32_t Free;
    std::int32_t Aggregated;
  };
  const std::vector<StepRecord>& History() const { return history_; }
  static std::int32_t AggregatedCells(const World& world);
  // The text chunks of a saved picture: what it shows and how to make it again.
  std::vector<std::pair<QString, QString>> PictureTexts() const;
  WindowMenus* Menus() const { return menus_.get(); }
  // Runs a handler of our own inside the guard.
  void Handle(const std::function<void()>& handler);

  // After a step failed on its threshold text, stepping waits until the text
  // is an integer again or "start / stop" is pressed.
  bool WaitingForThreshold() const { return thresholdFailed_; }
  bool Reporting() const { return reporting_; }

  void DisableTimer() override;
  void SetStepsCaption(const std::string& caption) override;

private:
  template <class Handler> void Guarded(Handler&& handler);
  void ShowException(const QString& message);
  void UpdateHold();
  // Keeps the step just taken for the chart's tips.
  void Record();
  void ThresholdEdited(const QString& text);
  void ShowThresholdState();
  // Places through the given call and keeps track of the seed it took.
  template <class Placement> void Place(Placement&& placement);

  friend class WindowMenus;

  std::unique_ptr<ErrorReporter> ownReporter_;
  ErrorReporter* reporter_;
  QStringList pendingReports_;
  bool reporting_ = false;
  bool thresholdFailed_ = false;
  WarningFrame* thresholdFrame_;
  QString thresholdError_;
  std::optional<std::uint64_t> populationSeed_;
  std::vector<StepRecord> history_;
  std::unique_ptr<FileChooser> ownChooser_;
  FileChooser* chooser_;
  std::unique_ptr<WindowMenus> menus_;
};
