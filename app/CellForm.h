#pragma once

#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/FileChooser.h"
#include "app/SessionOptions.h"
#include "chart/FreeAgentChart.h"
#include "model/World.h"
#include "session/Layout.h"
#include "session/Session.h"

#include <QLineEdit>
#include <QPushButton>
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
// the buttons, text fields and labels, and the timer that drives the world.
// A view over the session, which holds the world and the window's behaviour:
// every handler forwards its event with the fields' texts and then shows
// what the session says (its reports, the hold). Every handler runs inside
// the session's guard, so no exception reaches Qt's event loop. What goes
// beyond the described window (context menus, shortcuts, tooltips, exports)
// lives in WindowMenus.
class TForm1 : public QWidget, public SessionHost {
  Q_OBJECT

public:
  static constexpr int ClientWidth = Layout::ClientWidth;
  static constexpr int ClientHeight = Layout::ClientHeight;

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
  // The behaviour behind the controls, and the world it holds.
  Session Behaviour;
  World& Model = Behaviour.Model();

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
  std::optional<std::uint64_t> PopulationSeed() const { return Behaviour.PopulationSeed(); }
  using StepRecord = Session::StepRecord;
  const std::vector<StepRecord>& History() const { return Behaviour.History(); }
  // The text chunks of a saved picture: what it shows and how to make it again.
  std::vector<std::pair<QString, QString>> PictureTexts() const;
  WindowMenus* Menus() const { return menus_.get(); }
  // Runs a handler of our own inside the guard.
  void Handle(const std::function<void()>& handler);

  // After a step failed on its threshold text, stepping waits until the text
  // is an integer again or "start / stop" is pressed.
  bool WaitingForThreshold() const { return Behaviour.WaitingForThreshold(); }
  bool Reporting() const { return Behaviour.Reporting(); }

  bool TimerEnabled() const override;
  void SetTimerEnabled(bool enabled) override;
  void SetStepsCaption(const std::string& caption) override;
  void HoldChanged() override;

private:
  template <class Handler> void Guarded(Handler&& handler);
  void ShowReports();
  void ThresholdEdited(const QString& text);

  friend class WindowMenus;

  std::unique_ptr<ErrorReporter> ownReporter_;
  ErrorReporter* reporter_;
  WarningFrame* thresholdFrame_;
  std::optional<std::uint64_t> seed_;
  std::unique_ptr<FileChooser> ownChooser_;
  FileChooser* chooser_;
  std::unique_ptr<WindowMenus> menus_;
};
