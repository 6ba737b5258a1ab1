#include "app/CellForm.h"

#include "app/WindowMenus.h"

#include "chart/Typeface.h"

#include <QPalette>

#include <utility>

namespace {

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

QRect Geometry(const Layout::Box& box) { return QRect(box.Left, box.Top, box.Width, box.Height); }

// Components are found by the names they have in the window description.
template <class Component> Component* Named(Component* component, const Layout::Box& box) {
  component->setObjectName(QString::fromLatin1(box.Name.data(), static_cast<qsizetype>(box.Name.size())));
  return component;
}

// What a handler paints on the canvas reaches the screen once the handler
// has ended, however it ends, in one piece.
struct RepaintWhenDone {
  QWidget* Image;
  ~RepaintWhenDone() {
    if (Image) Image->update();
  }
};

// Named, and placed where the description puts it.
template <class Widget> Widget* Placed(Widget* widget, const Layout::Box& box) {
  Named(widget, box)->setGeometry(Geometry(box));
  return widget;
}

AutoSizeLabel* MakeLabel(QWidget* parent, const QString& caption, const Layout::Box& box,
                         bool rightJustified = false) {
  return Named(new AutoSizeLabel(parent, Geometry(box), caption, rightJustified), box);
}

} // namespace

TForm1::TForm1(ErrorReporter* reporter, const SessionOptions& options, FileChooser* chooser)
    : reporter_(reporter), seed_(options.Seed), chooser_(chooser) {
  if (!reporter_) {
    ownReporter_ = std::make_unique<MessageBoxReporter>();
    reporter_ = ownReporter_.get();
  }
  if (!chooser_) {
    ownChooser_ = std::make_unique<DialogFileChooser>();
    chooser_ = ownChooser_.get();
  }
  setWindowTitle(QStringLiteral("Vicsek-Szalay Model"));
  setFont(WindowFont(Layout::FontHeight));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  move(0, 0);
  // The client area the layout needs, whatever frame the window manager
  // puts around it.
  resize(ClientWidth, ClientHeight);

  ZeichenPanel = Named(new DrawingPanel(this, Geometry(Layout::ZeichenPanel)), Layout::ZeichenPanel);
  Timer1 = new StepTimer(this, 1);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  lbl_Steps = MakeLabel(this, QStringLiteral("lbl_Steps"), Layout::lbl_Steps, true);
  B_setup = Placed(new QPushButton(QStringLiteral("new Setup"), this), Layout::B_setup);
  lbl_timesteps = MakeLabel(this, QStringLiteral(": timesteps"), Layout::lbl_timesteps);
  Lbl_TextSwelle = MakeLabel(this, QStringLiteral(": Schwellenwert für Anlagerung"), Layout::Lbl_TextSwelle);
  Edit_thresh = Placed(new QLineEdit(QStringLiteral("7"), this), Layout::Edit_thresh);
  B_stop = Placed(new QPushButton(QStringLiteral("start / stop"), this), Layout::B_stop);
  RChart1 = Placed(new FreeAgentChart(this), Layout::RChart1);
  Lbl_TextAnzahl = MakeLabel(this, QStringLiteral(": Anzahl Agenten für Setup"), Layout::Lbl_TextAnzahl);
  Edit_anzAg = Placed(new QLineEdit(QStringLiteral("2000"), this), Layout::Edit_anzAg);
  thresholdFrame_ = new WarningFrame(Edit_thresh);
  if (options.Threshold) Edit_thresh->setText(*options.Threshold);
  if (options.Agents) Edit_anzAg->setText(*options.Agents);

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
  // The image takes the panel's outer size inside its client area, so that
  // its last four columns and rows are hidden under the panel's edge.
  DrawImage = new CanvasImage(ZeichenPanel->ClientArea(), ZeichenPanel->width(), ZeichenPanel->height());
  DrawImage->setObjectName(QStringLiteral("DrawImage"));
  DrawImage->show();
  // The geometry from the panel's outer size, the cells, the first
  // population, the step count and the chart's ranges.
  Behaviour.FormCreate(ZeichenPanel->width(), ZeichenPanel->height(), &DrawImage->Canvas(), RChart1, this,
                       Text(Edit_anzAg), seed_);
  ZeichenPanel->SetDoubleBuffered(true);
}

void TForm1::FormDestroy() {
  // The world paints nowhere once its image is gone.
  Behaviour.FormDestroy();
  delete DrawImage;
  DrawImage = nullptr;
  delete ZeichenPanel;
  ZeichenPanel = nullptr;
}

void TForm1::Timer1Timer() {
  Guarded([this] {
    const RepaintWhenDone repaint(DrawImage);
    Behaviour.Timer1Timer(Text(Edit_thresh));
  });
}

void TForm1::B_setupClick() {
  Guarded([this] {
    const RepaintWhenDone repaint(DrawImage);
    Behaviour.B_setupClick(Text(Edit_anzAg));
  });
}

void TForm1::B_stopClick() {
  Guarded([this] { Behaviour.B_stopClick(); });
}

void TForm1::StepOnce() {
  Guarded([this] {
    const RepaintWhenDone repaint(DrawImage);
    Behaviour.StepOnce(Text(Edit_thresh));
  });
}

void TForm1::ThresholdEdited(const QString& text) {
  Guarded([&] { Behaviour.ThresholdEdited(text.toStdString()); });
}

void TForm1::Handle(const std::function<void()>& handler) { Guarded(handler); }

std::vector<std::pair<QString, QString>> TForm1::PictureTexts() const {
  std::vector<std::pair<QString, QString>> texts;
  for (const auto& [key, text] : Behaviour.PictureTexts("vicsek-szalay " VSM_VERSION, Text(Edit_thresh)))
    texts.emplace_back(QString::fromStdString(key), QString::fromStdString(text));
  return texts;
}

bool TForm1::TimerEnabled() const { return Timer1->Enabled(); }

void TForm1::SetTimerEnabled(bool enabled) { Timer1->SetEnabled(enabled); }

void TForm1::SetStepsCaption(const std::string& caption) {
  lbl_Steps->SetCaption(QString::fromStdString(caption));
}

void TForm1::HoldChanged() {
  // No step runs while a report is open or the threshold holds.
  Timer1->SetHeld(Behaviour.Held());
  const bool waiting = Behaviour.WaitingForThreshold();
  if (waiting == !thresholdFrame_->isHidden()) return;
  thresholdFrame_->setVisible(waiting);
  Edit_thresh->setToolTip(QString::fromStdString(Behaviour.ThresholdTip()));
}

template <class Handler> void TForm1::Guarded(Handler&& handler) {
  Behaviour.Guard(std::forward<Handler>(handler));
  ShowReports();
}

void TForm1::ShowReports() {
  // A failure while a report is open is shown after it: reports never nest.
  for (auto text = Behaviour.BeginReport(); text; text = Behaviour.AcknowledgeReport())
    reporter_->Report(this, ApplicationTitle(), QString::fromStdString(*text));
}
