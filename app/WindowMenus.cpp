/*
 * Builds the context menus of the field and the chart, the window's shortcuts and the tooltips,
 * and carries out their actions on the form's timer, model and pictures. Every export chosen from
 * a menu passes through SaveAs, which settles the path and then runs the given save function
 * inside the form's Handle. The entries that depend on the run, the single step and the seed, are
 * refreshed by UpdateMenus as the field menu opens. Tooltips come from an event filter on the
 * field and on the chart's viewport.
 */
#include "app/WindowMenus.h"

#include "app/CellForm.h"
#include "app/Exports.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QToolTip>

#include <cmath>

namespace {

// The keys of one step while paused.
QList<QKeySequence> StepKeys() {
  return {QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_N), QKeySequence(Qt::SHIFT | Qt::Key_N)};
}

// Fastest is a marker and not a rate, so it is caught before the number goes into the text; a pace
// of 20 reads "20 steps per second".
QString PaceText(int stepsPerSecond) {
  return stepsPerSecond == StepTimer::Fastest ? QStringLiteral("As &fast as the timer allows")
                                              : QStringLiteral("%1 steps per second").arg(stepsPerSecond);
}

} // namespace

// The form's buttons, timer and chart must exist by now, as they are used here without a check.
// oneStep_ and copySeed_ hold no usable value until BuildFieldMenu has set them.
WindowMenus::WindowMenus(TForm1& form)
    : QObject(&form), form_(form), fieldMenu_(new QMenu(&form)), chartMenu_(new QMenu(&form)),
      paces_(new QActionGroup(this)) {
  fieldMenu_->setObjectName(QStringLiteral("FieldMenu"));
  chartMenu_->setObjectName(QStringLiteral("ChartMenu"));
  // Menus are windows of their own and take the desktop's font otherwise.
  fieldMenu_->setFont(form_.font());
  chartMenu_->setFont(form_.font());
  BuildFieldMenu();
  BuildChartMenu();
  BuildShortcuts();

  form_.B_setup->setToolTip(QStringLiteral("Places a new population (Ctrl+N)"));
  form_.B_stop->setToolTip(QStringLiteral("Starts or stops the steps (Space)"));

  // DrawImage can be null; the window then goes without the field's menu and tips.
  if (form_.DrawImage) {
    form_.DrawImage->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(form_.DrawImage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { fieldMenu_->popup(form_.DrawImage->mapToGlobal(at)); });
    // Without tracking, Qt sends moves only while a button is held, and a tip could not follow the
    // pointer.
    form_.DrawImage->setMouseTracking(true);
    form_.DrawImage->installEventFilter(this);
    // A click on the field takes the keys from a text field, so that Space
    // and N act at once; the tab key still passes it by.
    form_.DrawImage->setFocusPolicy(Qt::ClickFocus);
  }
  form_.RChart1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(form_.RChart1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { chartMenu_->popup(form_.RChart1->mapToGlobal(at)); });
  // The chart's mouse and tooltip events arrive at its viewport, so tracking and the filter belong
  // there and not on the chart itself.
  form_.RChart1->viewport()->setMouseTracking(true);
  form_.RChart1->viewport()->installEventFilter(this);
}

// Reaches into the chart, so this object has to go before the chart does.
WindowMenus::~WindowMenus() {
  if (form_.DrawImage) form_.DrawImage->removeEventFilter(this);
  form_.RChart1->viewport()->removeEventFilter(this);
}

void WindowMenus::BuildFieldMenu() {
  fieldMenu_->addSection(QStringLiteral("Pace"));
  for (const int pace : Pace::Offered) {
    QAction* action = fieldMenu_->addAction(PaceText(pace));
    action->setObjectName(QStringLiteral("Pace%1").arg(pace));
    action->setCheckable(true);
    action->setChecked(pace == form_.Timer1->Pace());
    action->setData(pace);
    // A QActionGroup is exclusive by default, so checking one pace unchecks the last. PaceAction
    // finds the action by the pace stored in its data.
    paces_->addAction(action);
    connect(action, &QAction::triggered, this, [this, pace] { SetPace(pace); });
  }
  // A menu shows an action's first shortcut only; the text after a tab takes
  // its place in the shortcut column, so all the keys are named there.
  QStringList keys;
  for (const QKeySequence& key : StepKeys())
    keys.append(key.toString(QKeySequence::NativeText));
  oneStep_ = fieldMenu_->addAction(QStringLiteral("&One step\t") + keys.join(QStringLiteral(", ")));
  oneStep_->setObjectName(QStringLiteral("OneStep"));
  // The keys themselves are window shortcuts.
  oneStep_->setShortcuts(StepKeys());
  // Keeps the action's keys from acting across the window, where they would clash with the equal
  // ones from BuildShortcuts: Qt treats such a pair as ambiguous and activates neither in the
  // normal way.
  oneStep_->setShortcutContext(Qt::WidgetShortcut);
  connect(oneStep_, &QAction::triggered, this, [this] { form_.StepOnce(); });

  fieldMenu_->addSeparator();
  QAction* save = fieldMenu_->addAction(QStringLiteral("&Save picture as PNG…"));
  save->setObjectName(QStringLiteral("SavePicture"));
  connect(save, &QAction::triggered, this, [this] {
    SaveAs(SaveKind::Picture, QStringLiteral("Save picture"), QStringLiteral("field.png"),
           QStringLiteral("PNG pictures (*.png)"), [this](const QString& path) { SavePictureTo(path); });
  });
  QAction* copy = fieldMenu_->addAction(QStringLiteral("&Copy picture"));
  copy->setObjectName(QStringLiteral("CopyPicture"));
  connect(copy, &QAction::triggered, this, &WindowMenus::CopyPicture);

  fieldMenu_->addSeparator();
  // The text is left empty here because UpdateMenus writes it.
  copySeed_ = fieldMenu_->addAction(QString());
  copySeed_->setObjectName(QStringLiteral("CopySeed"));
  connect(copySeed_, &QAction::triggered, this, &WindowMenus::CopySeedText);
  // The timer and the population change between two openings, hence the refresh on each. The
  // direct call gives both actions their state before the menu has ever opened, and must come
  // after both are made.
  connect(fieldMenu_, &QMenu::aboutToShow, this, &WindowMenus::UpdateMenus);
  UpdateMenus();
}

// Nothing here depends on the state of the run, so this menu needs no refresh. The series counts
// as data and both drawings as pictures, which decides the folder each dialog starts in.
void WindowMenus::BuildChartMenu() {
  QAction* csv = chartMenu_->addAction(QStringLiteral("Export series as &CSV…"));
  csv->setObjectName(QStringLiteral("SaveSeries"));
  connect(csv, &QAction::triggered, this, [this] {
    SaveAs(SaveKind::Data, QStringLiteral("Export series"), QStringLiteral("free-agents.csv"),
           QStringLiteral("CSV files (*.csv)"), [this](const QString& path) { SaveSeriesTo(path); });
  });
  QAction* png = chartMenu_->addAction(QStringLiteral("Save chart as &PNG…"));
  png->setObjectName(QStringLiteral("SaveChartPng"));
  connect(png, &QAction::triggered, this, [this] {
    SaveAs(SaveKind::Picture, QStringLiteral("Save chart"), QStringLiteral("chart.png"),
           QStringLiteral("PNG pictures (*.png)"), [this](const QString& path) { SaveChartPngTo(path); });
  });
  QAction* svg = chartMenu_->addAction(QStringLiteral("Save chart as S&VG…"));
  svg->setObjectName(QStringLiteral("SaveChartSvg"));
  connect(svg, &QAction::triggered, this, [this] {
    SaveAs(SaveKind::Picture, QStringLiteral("Save chart"), QStringLiteral("chart.svg"),
           QStringLiteral("SVG drawings (*.svg)"), [this](const QString& path) { SaveChartSvgTo(path); });
  });
}

void WindowMenus::BuildShortcuts() {
  // Window shortcuts: a text field that has the focus keeps its own keys
  // (space, letters, arrows), so these act only outside the fields; Ctrl+N
  // means nothing to a text field and acts everywhere. Space also outranks a
  // focused button's own use of it.
  const auto add = [this](const QKeySequence& keys, void (TForm1::*handler)()) {
    // The shortcut calls the form directly and not through a menu action, so a greyed "One step"
    // entry does not hold the key back; whether a step is taken is then up to StepOnce.
    auto* shortcut = new QShortcut(keys, &form_);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, &form_, handler);
  };
  add(QKeySequence(Qt::Key_Space), &TForm1::B_stopClick);
  add(QKeySequence(Qt::CTRL | Qt::Key_N), &TForm1::B_setupClick);
  for (const QKeySequence& key : StepKeys())
    add(key, &TForm1::StepOnce);
}

// Returns null for a pace that the menu does not offer, so callers have to check.
QAction* WindowMenus::PaceAction(int stepsPerSecond) const {
  for (QAction* action : paces_->actions())
    if (action->data().toInt() == stepsPerSecond) return action;
  return nullptr;
}

// Needs both actions to exist. A single step is offered only while the timer is stopped. With seed
// 42 the last entry reads "Copy seed 42"; with no population it stays visible but disabled.
void WindowMenus::UpdateMenus() {
  oneStep_->setEnabled(!form_.Timer1->Enabled());
  const auto seed = form_.PopulationSeed();
  copySeed_->setEnabled(seed.has_value());
  copySeed_->setText(seed ? QStringLiteral("Copy s&eed %1").arg(*seed)
                          : QStringLiteral("No population placed"));
}

// The check mark is set here too, so that it agrees with the timer however this is called.
// setChecked does not emit triggered, so it cannot lead back here.
void WindowMenus::SetPace(int stepsPerSecond) {
  form_.Timer1->SetPace(stepsPerSecond);
  if (QAction* action = PaceAction(stepsPerSecond)) action->setChecked(true);
}

// copy() makes a deep copy, so later steps painted into the field's image do not alter what the
// clipboard holds.
void WindowMenus::CopyPicture() {
  if (form_.DrawImage) QGuiApplication::clipboard()->setImage(form_.DrawImage->Image().copy());
}

// Asks for the seed anew instead of reading it from the menu's text, and leaves the clipboard
// alone when there is none.
void WindowMenus::CopySeedText() {
  if (const auto seed = form_.PopulationSeed()) QGuiApplication::clipboard()->setText(QString::number(*seed));
}

// The proposed name also supplies the missing extension: with field.png proposed, "run" and "run."
// both become "run.png", while "run.v2" stays, as v2 already counts as an extension. A cancelled
// dialog ends here without an error.
void WindowMenus::SaveAs(SaveKind kind, const QString& title, const QString& name, const QString& filter,
                         const std::function<void(const QString&)>& save) {
  const QString proposal = QDir(StartFolder(kind)).filePath(name);
  QString path = form_.chooser_->SavePath(&form_, title, proposal, filter);
  if (path.isEmpty()) return;
  // A name typed without an extension gets the one of the kind of file.
  if (QFileInfo(path).suffix().isEmpty())
    path += (path.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) + QFileInfo(name).suffix();
  // Saving comes first: if it throws, RememberFolder is skipped and the folder of the last
  // successful save stays remembered.
  form_.Handle([&] {
    save(path);
    RememberFolder(kind, path);
  });
}

void WindowMenus::SavePictureTo(const QString& path) {
  if (form_.DrawImage) SavePng(path, form_.DrawImage->Image(), form_.PictureTexts());
}

void WindowMenus::SaveSeriesTo(const QString& path) { SaveText(path, form_.Behaviour.SeriesCsv()); }

void WindowMenus::SaveChartPngTo(const QString& path) { SaveWidgetPng(path, *form_.RChart1); }

void WindowMenus::SaveChartSvgTo(const QString& path) {
  SaveChartSvg(path, *form_.RChart1, QStringLiteral("Vicsek-Szalay Model: free agents"));
}

QString WindowMenus::CellTip(const QPoint& pixel) const {
  return QString::fromStdString(form_.Behaviour.CellTip(pixel.x(), pixel.y()));
}

// Rounds the chart's horizontal value to the nearest step: a pixel at 12.4 asks for step 12, one
// at 12.5 for step 13.
QString WindowMenus::ChartTip(const QPoint& pixel) const {
  return QString::fromStdString(form_.Behaviour.StepTip(std::lround(form_.RChart1->ValueAt(pixel).x())));
}

QString WindowMenus::RunTip() const { return QString::fromStdString(form_.Behaviour.RunTip()); }

// Only two objects are watched, so whatever is not the field is taken to be the chart's viewport.
// Positions are relative to the watched widget, as CellTip and ChartTip expect.
bool WindowMenus::eventFilter(QObject* watched, QEvent* event) {
  const bool field = form_.DrawImage && watched == form_.DrawImage;
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    QToolTip::showText(help->globalPos(), field ? CellTip(help->pos()) : ChartTip(help->pos()), widget);
    // The event ends here, so the widget's own tooltip handling does not run after it.
    return true;
  }
  // A tip follows the pointer from cell to cell, or from step to step,
  // while it is shown.
  if (event->type() == QEvent::MouseMove && QToolTip::isVisible()) {
    // An empty text makes showText hide the tip, so it vanishes where there is nothing to tell.
    const auto* move = static_cast<QMouseEvent*>(event);
    const QPoint at = move->position().toPoint();
    QToolTip::showText(move->globalPosition().toPoint(), field ? CellTip(at) : ChartTip(at),
                       static_cast<QWidget*>(watched));
  }
  // Moves are passed on even after the tip was updated, so the widget still gets them.
  return QObject::eventFilter(watched, event);
}
