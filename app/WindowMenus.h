#pragma once

#include "app/FileChooser.h"
#include "session/Pace.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QPoint;
class TForm1;

// Everything the window offers beyond its described controls, none of which
// moves a control or changes a text: the context menus of the field and of
// the chart, the keyboard shortcuts, the tooltips and the exports. Every
// action runs through the window's guard, and the pace and the single step
// reach the world only through the timer's handler.
class WindowMenus : public QObject {
  Q_OBJECT

public:
  explicit WindowMenus(TForm1& form);
  ~WindowMenus() override;

  QMenu* FieldMenu() const { return fieldMenu_; }
  QMenu* ChartMenu() const { return chartMenu_; }
  QAction* PaceAction(int stepsPerSecond) const;
  QAction* OneStep() const { return oneStep_; }
  QAction* CopySeed() const { return copySeed_; }

  // The exports, to a path given; what the menu actions do once a path is chosen.
  void SavePictureTo(const QString& path);
  void SaveSeriesTo(const QString& path);
  void SaveChartPngTo(const QString& path);
  void SaveChartSvgTo(const QString& path);

  // What the tooltips say: the cell under a pixel of the field, the step
  // under a pixel of the chart, and the run as it is now.
  QString CellTip(const QPoint& pixel) const;
  QString ChartTip(const QPoint& pixel) const;
  QString RunTip() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildFieldMenu();
  void BuildChartMenu();
  void BuildShortcuts();
  void UpdateMenus();
  void SetPace(int stepsPerSecond);
  void CopyPicture();
  void CopySeedText();
  // Asks for a path, then saves there and remembers its folder.
  void SaveAs(SaveKind kind, const QString& title, const QString& name, const QString& filter,
              const std::function<void(const QString&)>& save);

  TForm1& form_;
  QMenu* fieldMenu_;
  QMenu* chartMenu_;
  QActionGroup* paces_;
  QAction* oneStep_;
  QAction* copySeed_;
};
