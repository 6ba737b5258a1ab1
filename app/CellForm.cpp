#include "app/CellForm.h"

#include "app/WindowMenus.h"

#include "chart/Typeface.h"
#include "platform/Exception.h"
#include "platform/IntegerText.h"

#include <QPalette>

#include <exception>
#include <utility>

namespace {

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// What a handler paints on the canvas reaches the screen once the handler
// has ended, however it ends, in one piece.
struct RepaintWhenDone {
  QWidget* Image;
  ~RepaintWhenDone() {
    if (Image) Image->update();
  }
};

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, const QRect& geometry) {
  auto* edit = new QLineEdit(text, parent);
  edit->setGeometry(geometry);
  return edit;
}

} // namespace

TForm1::TForm1(ErrorReporter* reporter, const SessionOptions& options, FileChooser* chooser)
    : reporter_(reporter), chooser_(chooser) {
  if (!reporter_) {
    ownReporter_ = std::make_unique<MessageBoxReporter>();
    reporter_ = ownReporter_.get();
  }
  if (!chooser_) {
    ownChooser_ = std::make_unique<DialogFileChooser>();
    chooser_ = ownChooser_.get();
  }
  setWindowTitle(QStringLiteral("Vicsek-Szalay Model"));
  setFont(WindowFont(10));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  move(0, 0);
  // The client area the layout needs, whatever frame the window manager
  // puts around it: the outer size of the description less a standard
  // Windows frame and title bar.
  resize(ClientWidth, ClientHeight);

  ZeichenPanel = new DrawingPanel(this, QRect(8, 9, 404, 404));
  Timer1 = new StepTimer(this, 1);
  lbl_Steps = new AutoSizeLabel(this, QRect(462, 56, 39, 12), QStringLiteral("lbl_Steps"), true);
  B_setup = MakeButton(this, QStringLiteral("new Setup"), QRect(428, 8, 75, 25));
  lbl_timesteps = new AutoSizeLabel(this, QRect(504, 56, 47, 12), QStringLiteral(": timesteps"));
  Lbl_TextSwelle =
      new AutoSizeLabel(this, QRect(632, 56, 144, 12), QStringLiteral(": Schwellenwert für Anlagerung"));
  Edit_thresh = MakeEdit(this, QStringLiteral("7"), QRect(588, 48, 41, 20));
  B_stop = MakeButton(this, QStringLiteral("start / stop"), QRect(508, 8, 75, 25));
  RChart1 = new FreeAgentChart(this);
  RChart1->setGeometry(416, 112, 369, 320);
  Lbl_TextAnzahl =
      new AutoSizeLabel(this, QRect(632, 80, 123, 12), QStringLiteral(": Anzahl Agenten für Setup"));
  Edit_anzAg = MakeEdit(this, QStringLiteral("2000"), QRect(588, 72, 41, 20));
  thresholdFrame_ = new WarningFrame(Edit_thresh);
  if (options.Threshold) Edit_thresh->setText(*options.Threshold);
  if (options.Agents) Edit_anzAg->setText(*options.Agents);
  Model.FixedSeed = options.Seed;

  // Components are found by the names they have in the window description.
  const std::pair<QObject*, const char*> names[] = {{ZeichenPanel, "ZeichenPanel"},
                                                    {Timer1, "Timer1"},
                                                    {lbl_Steps, "lbl_Steps"},
                                                    {B_setup, "B_setup"},
                                                    {lbl_timesteps, "lbl_timesteps"},
                                                    {Lbl_TextSwelle, "Lbl_TextSwelle"},
                                                    {Edit_thresh, "Edit_thresh"},
                                                    {B_stop, "B_stop"},
                                                    {RChart1, "RChart1"},
                                                    {Lbl_TextAnzahl, "Lbl_TextAnzahl"},
                                                    {Edit_anzAg, "Edit_anzAg"}};
  for (const auto& [component, name] : names)
    component->setObjectName(QLatin1String(name));

  // Tab order: panel, "new Setup", threshold, "start / stop", chart, agent
  // count. The panel and the chart take no focus, so the first control to get
  // it is "new Setup".
  setTabOrder(B_setup, Edit_thresh);
  setTabOrder(Edit_thresh, B_stop);
  setTabOrder(B_stop, Edit_anzAg);

  connect(Timer1, &StepTimer::Tick, this, &TForm1::Timer1Timer);
  connect(B_setup, &QPushButton::clicked, this, &TForm1::B_setupClick);
  connect(B_stop, &QPushButton::clicked, this, &TForm1::B_stopClick);
  connect(Edit_thresh, &QLineEdit::textChanged, this, &TForm1::ThresholdEdited);

  Guarded([this] { FormCreate(); });
  menus_ = std::make_unique<WindowMenus>(*this);
}

TForm1::~TForm1() {
  menus_.reset();
  FormDestroy();
}

void TForm1::FormCreate() {
  // Geometry from the panel's outer size, the empty population and the
  // cells' storage.
  Model.CreateGeometry(ZeichenPanel->width(), ZeichenPanel->height());
  // The image takes the panel's outer size inside its client area, so that
  // its last four columns and rows are hidden under the panel's edge.
  DrawImage = new CanvasImage(ZeichenPanel->ClientArea(), ZeichenPanel->width(), ZeichenPanel->height());
  DrawImage->setObjectName(QStringLiteral("DrawImage"));
  DrawImage->show();
  Model.Attach(&DrawImage->Canvas(), RChart1, this);
  Model.CreateCells();
  Place([this] { Model.CreateAgents(Text(Edit_anzAg)); });
  ZeichenPanel->SetDoubleBuffered(true);
  Model.StepCount = 0;
  RChart1->SetRangeLow(ChartOperations::Axis::X, 0);
  RChart1->SetRangeHigh(ChartOperations::Axis::X, 1000);
  RChart1->SetRangeLow(ChartOperations::Axis::Y, 0);
  RChart1->SetRangeHigh(ChartOperations::Axis::Y, World::PopulationSize(Text(Edit_anzAg)) + 50.0);
}

void TForm1::FormDestroy() {
  Timer1->SetEnabled(false);
  // The world paints nowhere once its image is gone.
  Model.Attach(nullptr, RChart1, this);
  delete DrawImage;
  DrawImage = nullptr;
  delete ZeichenPanel;
  ZeichenPanel = nullptr;
}

void TForm1::Timer1Timer() {
  Guarded([this] {
    const RepaintWhenDone repaint(DrawImage);
    try {
      Model.Step(Text(Edit_thresh));
      Record();
    } catch (const EConvertError& error) {
      thresholdFailed_ = true;
      thresholdError_ = QString::fromStdString(error.Message()) + QLatin1Char('.');
      UpdateHold();
      throw;
    }
  });
}

void TForm1::B_setupClick() {
  Guarded([this] {
    const RepaintWhenDone repaint(DrawImage);
    // The step count starts again from zero even if the setup fails.
    history_.clear();
    Place([this] { Model.NewSetup(Text(Edit_anzAg)); });
  });
}

void TForm1::B_stopClick() {
  Guarded([this] {
    // While stepping waits for the threshold the timer is still enabled: the
    // press stops it and ends the wait, and the next press starts it, which
    // meets the threshold text afresh.
    thresholdFailed_ = false;
    Timer1->SetEnabled(!Timer1->Enabled());
    UpdateHold();
  });
}

void TForm1::Handle(const std::function<void()>& handler) { Guarded(handler); }

void TForm1::Record() {
  if (Model.StepCount < World::ChartSteps &&
      static_cast<std::int64_t>(history_.size()) == Model.StepCount - 1)
    history_.push_back({Model.FreeCount, AggregatedCells(Model)});
}

std::int32_t TForm1::AggregatedCells(const World& world) {
  std::int32_t count = 0;
  for (const TCell& cell : world.Cells.RowMajor())
    count += cell.GreenLevel != 0;
  return count;
}

void TForm1::StepOnce() {
  if (Timer1->Enabled()) return;
  Timer1Timer();
}

template <class Placement> void TForm1::Place(Placement&& placement) {
  // A setup that fails on its text has already let the old population go.
  populationSeed_.reset();
  placement();
  populationSeed_ = Model.Random.CurrentSeed();
  if (Model.FixedSeed) *Model.FixedSeed = *populationSeed_ + 1;
}

std::vector<std::pair<QString, QString>> TForm1::PictureTexts() const {
  const QString agents = QString::number(Model.Agents.size());
  const QString steps = QString::number(Model.StepCount);
  const QString seed = populationSeed_ ? QString::number(*populationSeed_) : QString();
  QString threshold = Edit_thresh->text();
  try {
    threshold = QString::number(StrToInt(threshold.toStdString()));
  } catch (const EConvertError&) {
    // Kept as typed: the picture says what the field held.
  }
  std::vector<std::pair<QString, QString>> texts{
      {QStringLiteral("Title"), QStringLiteral("Vicsek-Szalay Model")},
      {QStringLiteral("Software"), QStringLiteral("vicsek-szalay " VSM_VERSION)}};
  // The runner's options that place the same population and take as many
  // steps; with a threshold that stayed the same all along they give the
  // same picture.
  if (populationSeed_)
    texts.emplace_back(
        QStringLiteral("Comment"),
        QStringLiteral("options: --agents %1 --threshold %2 --panel %3 --seed %4 --steps %5")
            .arg(agents, threshold, QString::number(ZeichenPanel ? ZeichenPanel->width() : 0), seed, steps));
  texts.emplace_back(QStringLiteral("Seed"), seed);
  texts.emplace_back(QStringLiteral("Steps"), steps);
  texts.emplace_back(QStringLiteral("Agents"), agents);
  texts.emplace_back(QStringLiteral("Threshold"), threshold);
  texts.emplace_back(QStringLiteral("Grid"),
                     QStringLiteral("%1x%2").arg(Model.GridColumns).arg(Model.GridRows));
  return texts;
}

void TForm1::DisableTimer() { Timer1->SetEnabled(false); }

void TForm1::SetStepsCaption(const std::string& caption) {
  lbl_Steps->SetCaption(QString::fromStdString(caption));
}

template <class Handler> void TForm1::Guarded(Handler&& handler) {
  try {
    handler();
  } catch (const Exception& error) {
    ShowException(QString::fromUtf8(error.Message().data(), static_cast<qsizetype>(error.Message().size())));
  } catch (const std::exception& error) {
    ShowException(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unbekannter Fehler"));
  }
}

void TForm1::ShowException(const QString& message) {
  pendingReports_.append(message + QLatin1Char('.'));
  // A failure while a report is open is shown after it: reports never nest.
  if (reporting_) return;
  reporting_ = true;
  // No step runs while a report is open.
  UpdateHold();
  while (!pendingReports_.isEmpty())
    reporter_->Report(this, ApplicationTitle(), pendingReports_.takeFirst());
  reporting_ = false;
  UpdateHold();
}

void TForm1::UpdateHold() {
  Timer1->SetHeld(reporting_ || thresholdFailed_);
  ShowThresholdState();
}

void TForm1::ShowThresholdState() {
  const bool waiting = thresholdFailed_;
  if (waiting == !thresholdFrame_->isHidden()) return;
  thresholdFrame_->setVisible(waiting);
  Edit_thresh->setToolTip(waiting ? QStringLiteral("%1\nStepping waits until this is an integer, or until "
                                                   "\"start / stop\" is pressed.")
                                        .arg(thresholdError_)
                                  : QString());
}

void TForm1::ThresholdEdited(const QString& text) {
  if (!thresholdFailed_) return;
  Guarded([&] {
    try {
      StrToInt(text.toStdString());
    } catch (const EConvertError&) {
      return;
    }
    thresholdFailed_ = false;
    UpdateHold();
  });
}
