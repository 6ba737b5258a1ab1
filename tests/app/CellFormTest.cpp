#include "app/CellForm.h"
#include "chart/Typeface.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QValueAxis>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <memory>

using Axis = ChartOperations::Axis;

// Takes the place of the error box: records each report and, like the box's
// own event loop, lets events run while it is "open".
class RecordingReporter : public ErrorReporter {
public:
  struct Entry {
    QString Title;
    QString Text;
    std::int64_t StepsWhenOpened;
    std::int64_t StepsWhenClosed;
  };

  std::vector<Entry> Entries;
  TForm1* Form = nullptr;

  void Report(QWidget*, const QString& title, const QString& text) override {
    const std::int64_t opened = Form ? Form->Model.StepCount : 0;
    QTest::qWait(30);
    Entries.push_back({title, text, opened, Form ? Form->Model.StepCount : 0});
  }
};

// A window whose reports are recorded.
struct Window {
  RecordingReporter reports;
  TForm1 form{&reports};
  Window() { reports.Form = &form; }

  std::int64_t Steps() const { return form.Model.StepCount; }
  // Lets the timer tick for a while.
  void Run(int ms) { QTest::qWait(ms); }
  // Pauses the timer after exactly one tick of its own.
  void StopAfterNextTick() {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(form.Timer1, &StepTimer::Tick, &form, [this, connection] {
      form.Timer1->SetEnabled(false);
      QObject::disconnect(*connection);
    });
  }
};

QString NotAnInteger(const QString& text) {
  return QStringLiteral("'%1' ist kein gültiger Integerwert.").arg(text);
}

class CellFormTest : public QObject {
  Q_OBJECT

private slots:
  void controlsAreWhereTheDescriptionPutsThem_data();
  void controlsAreWhereTheDescriptionPutsThem();
  void windowPanelAndImage();
  void focusAndTabOrder();
  void stepLabelCountsFromTheFirstTick();
  void startStopTwiceRestoresTheState_data();
  void startStopTwiceRestoresTheState();
  void newSetupWhilePausedRebuildsWithoutStarting();
  void newSetupWhilePausedKeepsTheOldLineAgainstTheNewRange();
  void newSetupWhileRunningKeepsRunning();
  void badTextIsReportedOnce_data();
  void badTextIsReportedOnce();
  void aBadThresholdPausesSteppingUntilFixed();
  void startStopAfterABadThresholdTriesAgain();
  void aBadAgentCountEmptiesTheWorldWhichStopsAfterOneStep();
  void anEmptyPopulationStopsTheTimerAfterOneStep();
  void afterTheRunEndsStartStopRunsOneMoreStep();
  void theRealErrorBox();
  void failuresReadAsThePlatformNamesThem_data();
  void failuresReadAsThePlatformNamesThem();
};

void CellFormTest::controlsAreWhereTheDescriptionPutsThem_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");

  QTest::newRow("ZeichenPanel") << "ZeichenPanel" << QRect(8, 9, 404, 404) << QString();
  QTest::newRow("B_setup") << "B_setup" << QRect(428, 8, 75, 25) << "new Setup";
  QTest::newRow("Edit_thresh") << "Edit_thresh" << QRect(588, 48, 41, 20) << "7";
  QTest::newRow("B_stop") << "B_stop" << QRect(508, 8, 75, 25) << "start / stop";
  QTest::newRow("RChart1") << "RChart1" << QRect(416, 112, 369, 320) << QString();
  QTest::newRow("Edit_anzAg") << "Edit_anzAg" << QRect(588, 72, 41, 20) << "2000";
  QTest::newRow("lbl_Steps") << "lbl_Steps" << QRect(462, 56, 39, 12) << "lbl_Steps";
  QTest::newRow("lbl_timesteps") << "lbl_timesteps" << QRect(504, 56, 47, 12) << ": timesteps";
  QTest::newRow("Lbl_TextSwelle") << "Lbl_TextSwelle" << QRect(632, 56, 144, 12)
                                  << ": Schwellenwert für Anlagerung";
  QTest::newRow("Lbl_TextAnzahl") << "Lbl_TextAnzahl" << QRect(632, 80, 123, 12)
                                  << ": Anzahl Agenten für Setup";
}

void CellFormTest::controlsAreWhereTheDescriptionPutsThem() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);

  Window window;
  auto* control = window.form.findChild<QWidget*>(name);
  QVERIFY(control);
  QCOMPARE(control->parentWidget(), &window.form);
  QCOMPARE(control->font(), window.form.font());

  if (auto* label = qobject_cast<QLabel*>(control)) {
    QCOMPARE(label->text(), text);
    // Labels size themselves to their text in the window's font, one Windows
    // text cell high.
    const QFontMetrics metrics(window.form.font());
    QCOMPARE(label->width(), metrics.horizontalAdvance(text));
    QCOMPARE(label->height(), WindowTextCell(window.form.font()).Height);
    if (name == "lbl_Steps")
      QCOMPARE(label->x() + label->width(), 501);
    else
      QCOMPARE(label->pos(), geometry.topLeft());
    if (WindowFontFamily() != "Tahoma") QSKIP("Tahoma is not installed; sizes follow the stand-in face");
    // Wine's Tahoma matches the original's line height; its advances differ
    // from the original's hinted ones by a few per cent.
    QCOMPARE(label->height(), geometry.height());
    QVERIFY2(std::abs(label->width() - geometry.width()) <= geometry.width() / 20 + 1,
             qPrintable(QString::number(label->width())));
    return;
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    QCOMPARE(button->text(), text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    QCOMPARE(edit->text(), text);
  }
  QCOMPARE(control->geometry(), geometry);
}

void CellFormTest::windowPanelAndImage() {
  Window window;
  TForm1& form = window.form;
  QCOMPARE(form.windowTitle(), QStringLiteral("Vicsek-Szalay Model"));
  QCOMPARE(form.size(), QSize(784, 429));
  QCOMPARE(form.pos(), QPoint(0, 0));
  QCOMPARE(form.font().pixelSize(), 10);
  // Wine's Tahoma where fonts-wine put it, else the stand-in.
  const bool wineTahoma = QFile::exists("/usr/share/wine/fonts/tahoma.ttf");
  QCOMPARE(form.font().family(), wineTahoma ? QStringLiteral("Tahoma") : QStringLiteral("DejaVu Sans"));
  QCOMPARE(QFontInfo(form.font()).family(), form.font().family());

  // A two-pixel sunken edge around a 400 x 400 client area; the image in it
  // is the panel's outer size, so its last four columns and rows are hidden.
  QCOMPARE(form.ZeichenPanel->frameWidth(), 2);
  QCOMPARE(form.ZeichenPanel->frameShadow(), QFrame::Sunken);
  QCOMPARE(form.ZeichenPanel->ClientArea()->geometry(), QRect(2, 2, 400, 400));
  QVERIFY(form.DrawImage);
  QCOMPARE(form.DrawImage->parentWidget(), form.ZeichenPanel->ClientArea());
  QCOMPARE(form.DrawImage->geometry(), QRect(0, 0, 404, 404));
  QCOMPARE(form.Model.GridColumns, 135);
  QCOMPARE(form.Model.GridRows, 135);
  QCOMPARE(form.Model.MaxX, 405);
  QCOMPARE(form.Model.Agents.size(), 2000u);
  QCOMPARE(form.Timer1->Interval(), 1);
  QVERIFY(form.Timer1->Enabled());
  // The system timer itself is set to tick every millisecond, and stops with
  // "start / stop".
  QCOMPARE(form.Timer1->ArmedPeriod(), std::chrono::nanoseconds(std::chrono::milliseconds(1)));
  form.B_stopClick();
  QCOMPARE(form.Timer1->ArmedPeriod(), std::chrono::nanoseconds(0));
  form.B_stopClick();
  QCOMPARE(form.Timer1->ArmedPeriod(), std::chrono::nanoseconds(std::chrono::milliseconds(1)));
  QCOMPARE(form.RChart1->AxisFor(Axis::X)->min(), 0.0);
  QCOMPARE(form.RChart1->AxisFor(Axis::X)->max(), 1000.0);
  QCOMPARE(form.RChart1->AxisFor(Axis::Y)->min(), 0.0);
  QCOMPARE(form.RChart1->AxisFor(Axis::Y)->max(), 2050.0);

  // The image shows the world's canvas itself, not a copy of it.
  TCanvas& canvas = form.DrawImage->Canvas();
  QCOMPARE(form.DrawImage->Image().constBits(), reinterpret_cast<const uchar*>(canvas.Bits()));

  form.B_stopClick();
  form.Timer1Timer();
  const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint field(8 + 2, 9 + 2);
  for (const QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 399), QPoint(399, 399), QPoint(200, 123)})
    QCOMPARE(shot.pixel(field + p) & 0xFFFFFF, canvas.Bits()[p.y() * 404 + p.x()] & 0xFFFFFF);
  // Beyond the client area lies the panel's edge, whatever the image holds there.
  int edgeLikeField = 0;
  for (int y = 0; y < 400; ++y) {
    const QRgb pixel = shot.pixel(field.x() + 400, field.y() + y);
    edgeLikeField += pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 0, 0) || pixel == qRgb(0, 255, 0);
  }
  QCOMPARE(edgeLikeField, 0);
}

void CellFormTest::focusAndTabOrder() {
  Window window;
  TForm1& form = window.form;
  form.B_stopClick();
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QCOMPARE(QApplication::focusWidget(), form.B_setup);

  const QWidget* order[] = {form.B_setup, form.Edit_thresh, form.B_stop, form.Edit_anzAg, form.B_setup};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), order[i]);
  }
}

void CellFormTest::stepLabelCountsFromTheFirstTick() {
  Window window;
  TForm1& form = window.form;
  QCOMPARE(form.lbl_Steps->text(), QStringLiteral("lbl_Steps"));
  window.StopAfterNextTick();
  QTRY_VERIFY(!form.Timer1->Enabled());
  QCOMPARE(window.Steps(), 1);
  QCOMPARE(form.lbl_Steps->text(), QStringLiteral("1"));
  QCOMPARE(form.lbl_Steps->x() + form.lbl_Steps->width(), 501);

  // As the count grows the label grows to the left, ending where it did.
  form.B_stopClick();
  QTRY_VERIFY(window.Steps() >= 10);
  form.B_stopClick();
  QCOMPARE(form.lbl_Steps->text(), QString::number(window.Steps()));
  QCOMPARE(form.lbl_Steps->x() + form.lbl_Steps->width(), 501);
  QVERIFY(form.lbl_Steps->width() > QFontMetrics(form.font()).horizontalAdvance("1"));
}

void CellFormTest::startStopTwiceRestoresTheState_data() {
  QTest::addColumn<bool>("running");
  QTest::newRow("running") << true;
  QTest::newRow("paused") << false;
}

void CellFormTest::startStopTwiceRestoresTheState() {
  QFETCH(bool, running);
  Window window;
  TForm1& form = window.form;
  if (!running) form.B_stop->click();
  QCOMPARE(form.Timer1->Enabled(), running);

  form.B_stop->click();
  QCOMPARE(form.Timer1->Enabled(), !running);
  form.B_stop->click();
  QCOMPARE(form.Timer1->Enabled(), running);
  QCOMPARE(form.Timer1->Ticking(), running);

  const std::int64_t before = window.Steps();
  window.Run(50);
  QCOMPARE(window.Steps() > before, running);
}

void CellFormTest::newSetupWhilePausedRebuildsWithoutStarting() {
  Window window;
  TForm1& form = window.form;
  form.Edit_thresh->setText("2");
  QTRY_VERIFY(window.Steps() >= 3);
  form.B_stop->click();
  const QString label = form.lbl_Steps->text();
  int green = 0;
  for (const TCell& cell : form.Model.Cells.RowMajor())
    green += cell.GreenLevel != 0;
  QVERIFY(green > 0);

  form.Edit_anzAg->setText("500");
  form.B_setup->click();
  QCOMPARE(form.Model.Agents.size(), 500u);
  QCOMPARE(window.Steps(), 0);
  for (const TCell& cell : form.Model.Cells.RowMajor()) {
    QCOMPARE(cell.GreenLevel, 0);
    QCOMPARE(cell.State, 0);
  }
  QCOMPARE(form.RChart1->AxisFor(Axis::Y)->max(), 550.0);
  QCOMPARE(form.lbl_Steps->text(), label);
  QVERIFY(!form.Timer1->Enabled());
  window.Run(50);
  QCOMPARE(window.Steps(), 0);

  // Shown, the paused window's chart drops the old line at its next repaint.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTRY_VERIFY(form.RChart1->DisplayedRuns().empty());
  const QImage chart = form.RChart1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect inside = form.RChart1->DataArea().adjusted(1, 1, -2, -2);
  int red = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      red += chart.pixel(x, y) == qRgb(255, 0, 0);
  QCOMPARE(red, 0);
  QCOMPARE(window.Steps(), 0);
}

// What the screen shows: the window's pixels as last put out, without
// painting anything again; the window's edge cuts the chart's last rows.
QImage OnScreen(QWidget& widget) {
  const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
  return widget.screen()
      ->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(), widget.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The red pixels in the area, and their mean height.
struct Red {
  int Pixels = 0;
  double MeanY = 0;
};
Red RedIn(const QImage& image, const QRect& area) {
  Red red;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) == qRgb(255, 0, 0)) {
        ++red.Pixels;
        red.MeanY += y;
      }
  if (red.Pixels > 0) red.MeanY /= red.Pixels;
  return red;
}

void CellFormTest::newSetupWhilePausedKeepsTheOldLineAgainstTheNewRange() {
  Window window;
  TForm1& form = window.form;
  // Nothing aggregates: the line runs level at 2000 free agents.
  form.Edit_thresh->setText("50");
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTRY_VERIFY_WITH_TIMEOUT(window.Steps() >= 300, 20000);
  form.B_stop->click();
  FreeAgentChart& chart = *form.RChart1;
  const QRect inside = chart.DataArea().adjusted(1, 1, -2, -2);
  const QRect yLabels(0, 0, FreeAgentChart::LeftRim - 6, chart.height());
  const auto screenShowsPicture = [&] {
    const QImage screen = OnScreen(chart);
    return screen == chart.Picture().copy(screen.rect());
  };
  QTRY_VERIFY(screenShowsPicture());
  const QImage before = OnScreen(chart);
  const Red oldLine = RedIn(before, inside);
  QVERIFY(oldLine.Pixels > 80);
  const auto oldRuns = chart.DisplayedRuns();

  form.Edit_anzAg->setText("4000");
  form.B_setup->click();
  QTest::qWait(50);
  QVERIFY(screenShowsPicture());
  // The y axis is drawn for 4050 agents at once; the old line stays, drawn
  // against it: about half as high up the data area.
  const QImage after = OnScreen(chart);
  QCOMPARE(chart.DisplayedRuns(), oldRuns);
  QVERIFY(after.copy(yLabels) != before.copy(yLabels));
  const Red moved = RedIn(after, inside);
  QCOMPARE(moved.Pixels, oldLine.Pixels);
  const double bottom = inside.bottom();
  QVERIFY2(std::abs((bottom - moved.MeanY) / (bottom - oldLine.MeanY) - 2050.0 / 4050.0) < 0.05,
           qPrintable(QStringLiteral("line at %1, was at %2").arg(moved.MeanY).arg(oldLine.MeanY)));
  QCOMPARE(chart.Elements().size(), 1u);

  // The next step's show draws the fresh line from the origin.
  form.StepOnce();
  QCOMPARE(chart.DisplayedRuns(), (std::vector<std::vector<QPointF>>{{{0, 0}, {1, 4000}}}));
  QTRY_VERIFY(screenShowsPicture());
  QVERIFY(RedIn(OnScreen(chart), inside).Pixels < 10);
}

void CellFormTest::newSetupWhileRunningKeepsRunning() {
  Window window;
  TForm1& form = window.form;
  QTRY_VERIFY(window.Steps() >= 3);
  form.Edit_anzAg->setText("100");
  form.B_setup->click();
  QCOMPARE(form.Model.Agents.size(), 100u);
  QVERIFY(form.Timer1->Enabled());
  QTRY_VERIFY(window.Steps() >= 3);
  QVERIFY(window.reports.Entries.empty());
}

void CellFormTest::badTextIsReportedOnce_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  for (const char* field : {"Edit_thresh", "Edit_anzAg"}) {
    for (const char* text : {"abc", "", "7x", "99999999999", "1.5", "-"})
      QTest::addRow("%s '%s'", field, text) << field << QString::fromUtf8(text);
  }
  QTest::newRow("Edit_anzAg non-ASCII") << "Edit_anzAg" << QStringLiteral("zwölf");
}

void CellFormTest::badTextIsReportedOnce() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  Window window;
  TForm1& form = window.form;
  form.findChild<QLineEdit*>(field)->setText(text);
  if (field == "Edit_anzAg") form.B_setup->click();
  QTRY_COMPARE(window.reports.Entries.size(), 1u);
  window.Run(60);

  QCOMPARE(window.reports.Entries.size(), 1u);
  const auto& report = window.reports.Entries.front();
  QCOMPARE(report.Text, NotAnInteger(text));
  QVERIFY(!report.Title.isEmpty());
  QCOMPARE(report.Title, QCoreApplication::applicationName());
  // No step runs while a report is open.
  QCOMPARE(report.StepsWhenClosed, report.StepsWhenOpened);
}

void CellFormTest::aBadThresholdPausesSteppingUntilFixed() {
  Window window;
  TForm1& form = window.form;
  QTRY_VERIFY(window.Steps() >= 2);
  form.Edit_thresh->setText("sieben");
  QTRY_COMPARE(window.reports.Entries.size(), 1u);
  // The failed step stopped before counting: the label shows the last whole one.
  const std::int64_t steps = window.Steps();
  QCOMPARE(form.lbl_Steps->text(), QString::number(steps));
  QVERIFY(form.WaitingForThreshold());
  QVERIFY(form.Timer1->Enabled());
  QVERIFY(!form.Timer1->Ticking());
  QVERIFY(form.Edit_thresh->isEnabled());
  // The field says why nothing moves: a red frame and the error as its tip,
  // in the window's font all along.
  QCOMPARE(form.Edit_thresh->font(), form.font());
  QVERIFY(form.Edit_thresh->toolTip().contains(NotAnInteger("sieben")));
  const QImage framed = form.Edit_thresh->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(framed.pixel(0, framed.height() / 2), qRgb(255, 0, 0));
  QCOMPARE(framed.pixel(framed.width() / 2, 0), qRgb(255, 0, 0));
  window.Run(50);
  QCOMPARE(window.Steps(), steps);

  // Still not an integer: still waiting, nothing reported again.
  form.Edit_thresh->setText("sieben7");
  window.Run(30);
  QCOMPARE(window.Steps(), steps);
  form.Edit_thresh->setText("7");
  QVERIFY(!form.WaitingForThreshold());
  QVERIFY(form.Edit_thresh->toolTip().isEmpty());
  const QImage plain = form.Edit_thresh->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QVERIFY(plain.pixel(0, plain.height() / 2) != qRgb(255, 0, 0));
  QTRY_VERIFY(window.Steps() > steps + 2);
  QCOMPARE(window.reports.Entries.size(), 1u);

  // The text is drawn as it was before the frame came and went.
  QCOMPARE(form.Edit_thresh->font(), form.font());
  QCOMPARE(QFontInfo(form.Edit_thresh->font()).family(), QFontInfo(form.font()).family());
  QCOMPARE(QFontInfo(form.Edit_thresh->font()).pixelSize(), QFontInfo(form.font()).pixelSize());
  QLineEdit untouched(QStringLiteral("7"), &form);
  untouched.resize(form.Edit_thresh->size());
  QCOMPARE(form.Edit_thresh->grab().toImage().convertToFormat(QImage::Format_RGB32),
           untouched.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void CellFormTest::startStopAfterABadThresholdTriesAgain() {
  Window window;
  TForm1& form = window.form;
  form.Edit_thresh->setText("x");
  QTRY_COMPARE(window.reports.Entries.size(), 1u);
  const std::int64_t steps = window.Steps();
  window.Run(30);
  QCOMPARE(window.reports.Entries.size(), 1u);

  // The timer is still enabled while stepping waits: a press stops it and
  // ends the wait, without a report, and a text fixed then starts nothing.
  form.B_stop->click();
  QVERIFY(!form.Timer1->Enabled());
  QVERIFY(!form.WaitingForThreshold());
  QCOMPARE(window.reports.Entries.size(), 1u);
  form.Edit_thresh->setText("7");
  window.Run(30);
  QCOMPARE(window.Steps(), steps);

  // The next press starts it, and the step meets the text as it is then.
  form.Edit_thresh->setText("y");
  form.B_stop->click();
  QVERIFY(form.Timer1->Enabled());
  QTRY_COMPARE(window.reports.Entries.size(), 2u);
  QCOMPARE(window.reports.Entries[1].Text, NotAnInteger("y"));
  QVERIFY(form.WaitingForThreshold());
  QCOMPARE(window.Steps(), steps);

  // Two presses while waiting leave it running: the second meets a good text.
  form.B_stop->click();
  QSignalBlocker quiet(form.Edit_thresh);
  form.Edit_thresh->setText("7");
  form.B_stop->click();
  QTRY_VERIFY(window.Steps() > steps + 2);
  QCOMPARE(window.reports.Entries.size(), 2u);
}

void CellFormTest::aBadAgentCountEmptiesTheWorldWhichStopsAfterOneStep() {
  Window window;
  TForm1& form = window.form;
  QTRY_VERIFY(window.Steps() >= 5);
  form.B_stop->click();
  const std::size_t elements = form.RChart1->Elements().size();
  const double yHigh = form.RChart1->RangeHigh(Axis::Y);
  form.B_stop->click();

  form.Edit_anzAg->setText("viele");
  form.B_setup->click();
  QCOMPARE(window.reports.Entries.size(), 1u);
  QCOMPARE(window.reports.Entries[0].Text, NotAnInteger("viele"));
  QVERIFY(form.Model.Agents.empty());
  QCOMPARE(form.RChart1->RangeHigh(Axis::Y), yHigh);

  QTRY_VERIFY(!form.Timer1->Enabled());
  QCOMPARE(window.Steps(), 1);
  QCOMPARE(form.lbl_Steps->text(), QStringLiteral("1"));
  // The step of the empty world joins the old line at (1, 0).
  const auto& line = form.RChart1->Elements();
  QCOMPARE(line.size(), elements + 1);
  QCOMPARE(line.back().X, 1.0);
  QCOMPARE(line.back().Y, 0.0);

  // Recovery: a good count builds a population, and "start / stop" runs it.
  form.Edit_anzAg->setText("100");
  form.B_setup->click();
  QCOMPARE(form.Model.Agents.size(), 100u);
  QVERIFY(!form.Timer1->Enabled());
  form.B_stop->click();
  QTRY_VERIFY(window.Steps() >= 3);
  QCOMPARE(window.reports.Entries.size(), 1u);
}

void CellFormTest::anEmptyPopulationStopsTheTimerAfterOneStep() {
  Window window;
  TForm1& form = window.form;
  form.Edit_anzAg->setText("0");
  form.B_setup->click();
  QVERIFY(form.Model.Agents.empty());
  QCOMPARE(form.RChart1->RangeHigh(Axis::Y), 50.0);
  QTRY_VERIFY(!form.Timer1->Enabled());
  window.Run(30);
  QCOMPARE(window.Steps(), 1);
  QCOMPARE(form.lbl_Steps->text(), QStringLiteral("1"));
  QCOMPARE(form.RChart1->Elements().size(), 2u);
  QCOMPARE(form.RChart1->Elements().back().Y, 0.0);
  QVERIFY(window.reports.Entries.empty());
}

void CellFormTest::afterTheRunEndsStartStopRunsOneMoreStep() {
  Window window;
  TForm1& form = window.form;
  // With threshold -1 every occupied cell aggregates at once.
  form.Edit_thresh->setText("-1");
  form.Edit_anzAg->setText("50");
  form.B_setup->click();
  QTRY_VERIFY(!form.Timer1->Enabled());
  QCOMPARE(window.Steps(), 2);
  QCOMPARE(form.Model.FreeCount, 0);

  form.B_stop->click();
  QTRY_VERIFY(!form.Timer1->Enabled());
  window.Run(30);
  QCOMPARE(window.Steps(), 3);
  QCOMPARE(form.lbl_Steps->text(), QStringLiteral("3"));
}

void CellFormTest::theRealErrorBox() {
  TForm1 form;
  form.B_stopClick();
  form.Edit_anzAg->setText("abc");
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool seen = false;
  // The box runs its own event loop; it is read and closed from inside it.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = true;
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    box->button(QMessageBox::Ok)->click();
  });
  closer.start(10);
  form.B_setupClick();
  closer.stop();

  QVERIFY(seen);
  QCOMPARE(title, QCoreApplication::applicationName());
  QCOMPARE(text, NotAnInteger("abc"));
  QCOMPARE(icon, QMessageBox::Critical);
  QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QVERIFY(!form.Reporting());
}

void CellFormTest::failuresReadAsThePlatformNamesThem_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::newRow("out of memory") << 0 << QStringLiteral("Zu wenig Arbeitsspeicher.");
  QTest::newRow("a standard failure") << 1 << QStringLiteral("Cannot write 'x'.");
  QTest::newRow("anything else") << 2 << QStringLiteral("Unbekannter Fehler.");
}

void CellFormTest::failuresReadAsThePlatformNamesThem() {
  QFETCH(int, kind);
  QFETCH(QString, text);
  Window window;
  window.form.B_stopClick();
  window.form.Handle([kind] {
    if (kind == 0) throw std::bad_alloc();
    if (kind == 1) throw std::runtime_error("Cannot write 'x'");
    throw 5;
  });
  QCOMPARE(window.reports.Entries.size(), 1u);
  QCOMPARE(window.reports.Entries.front().Text, text);
}

QTEST_MAIN(CellFormTest)
#include "CellFormTest.moc"
