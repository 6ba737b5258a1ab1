/*
 * Drives the real form and its menus through Qt Test and compares what they show, save and copy
 * with the model, the chart and the separate runner. Tests build a Window, which pauses the form
 * at a fixed seed, then step it by hand, trigger menu actions found by object name, and read back
 * files, clipboard or tips. Save paths come from a scripted chooser, and error texts land in a
 * recording reporter instead of a box. Settings and home folders are redirected before the first
 * test, and the settings are cleared before each test row.
 */
#include "app/WindowMenus.h"
#include "app/CellForm.h"
#include "app/SessionOptions.h"
#include "chart/Typeface.h"
#include "model/FastWorld.h"
#include "model/FieldPaint.h"
#include "platform/Canvas.h"
#include "sweep/Experiment.h"
#include "RecordingReporter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QFile>
#include <QFontMetricsF>
#include <QImageReader>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QToolTip>
#include <QValueAxis>
#include <QtTest>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

// Takes the place of the save dialog: answers with the next path given, and
// records what it was asked.
class ScriptedChooser : public FileChooser {
public:
  // Used up from the front, one path per dialog. Tests assign a fresh list before each save they
  // want to succeed.
  QStringList Answers;
  // Grows with each dialog, cancelled or not, so the latest proposal is at the back.
  QStringList Proposals;
  // With no answer left it returns a null string, which stands for a cancelled dialog.
  QString SavePath(QWidget*, const QString&, const QString& proposal, const QString&) override {
    Proposals.append(proposal);
    return Answers.isEmpty() ? QString() : Answers.takeFirst();
  }
};

// A paused window with a fixed seed; its steps are taken by hand.
struct Window {
  // Declared before the form because the form is given pointers to both. Members are built in this
  // order and destroyed in reverse, so the reporter and the chooser outlive the form.
  RecordingReporter reports;
  ScriptedChooser chooser;
  TForm1 form;
  // The form comes up running and B_stopClick toggles, so this one click pauses it. A test that
  // wants a running form clicks once more.
  explicit Window(SessionOptions options = {}) : form(&reports, WithSeed(options), &chooser) {
    form.B_stopClick();
  }
  // Fills in seed 11 only where the test gave none. Expected texts elsewhere spell that number
  // out, such as "--seed 11" in the picture's comment, so changing it here means changing them
  // too.
  static SessionOptions WithSeed(SessionOptions options) {
    if (!options.Seed) options.Seed = 11;
    return options;
  }
  WindowMenus& Menus() { return *form.Menus(); }
  // Looks the action up by object name, so the names in the tests must match those set on the
  // actions. An unknown name gives a null pointer, which most callers use unchecked.
  QAction* Action(const char* name) { return form.findChild<QAction*>(QLatin1String(name)); }
  // Calls StepOnce directly, past the timer and the pace, so exactly n steps are taken however
  // long the test needs.
  void Steps(int n) {
    for (int i = 0; i < n; ++i)
      form.StepOnce();
  }
};

const TCanvas& CanvasOf(TForm1& form) { return form.DrawImage->Canvas(); }

// Pixels lie row after row, so (3, 2) on a canvas 404 wide is entry 2 * 404 + 3 = 811. The top
// byte is forced to opaque so that it can't decide a comparison.
QRgb CanvasPixel(const TCanvas& canvas, int x, int y) {
  return canvas.Bits()[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.Width()) +
                       static_cast<std::size_t>(x)] |
         0xFF000000u;
}

// Compares the sizes first, which keeps the pixel reads below inside both pictures. After that one
// differing pixel is enough to fail.
bool SameAsCanvas(const QImage& image, const TCanvas& canvas) {
  if (image.size() != QSize(canvas.Width(), canvas.Height())) return false;
  // A picture read from a file or the clipboard may have another pixel format, so it is brought to
  // plain RGB before comparing.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x)
      if ((rgb.pixel(x, y) | 0xFF000000u) != CanvasPixel(canvas, x, y)) return false;
  return true;
}

// Counts pure red only. That suits pictures drawn without smoothing; rendered vector drawings go
// through ReddishPixels.
int RedPixels(const QImage& image, const QRect& area) {
  int red = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      red += (image.pixel(x, y) | 0xFF000000u) == qRgb(255, 0, 0);
  return red;
}

// Drawn from vector lines, red comes out smoothed at its edges.
int ReddishPixels(const QImage& image, const QRect& area) {
  int red = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // The limits let a slightly blended edge count and keep out weak ones: (255, 100, 100) is
      // reddish, while red half mixed with white, about (255, 128, 128), is not.
      red += qRed(pixel) > 180 && qGreen(pixel) < 120 && qBlue(pixel) < 120;
    }
  return red;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data supplies the rows
// for the slot of the same name, which then runs once per row. A test added here needs both names
// to match and must stay among the private slots.
class WindowMenusTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void init();
  void commandLine_data();
  void commandLine();
  void paceLetsStepsThroughPerTicks_data();
  void paceLetsStepsThroughPerTicks();
  void oneStepOnlyWhilePaused_data();
  void oneStepOnlyWhilePaused();
  void oneStepNamesEveryKeyThatSteps();
  void keyboardShortcuts_data();
  void keyboardShortcuts();
  void seedGivesTheRunnersField_data();
  void seedGivesTheRunnersField();
  void savedPictureIsTheCanvasWithItsTexts();
  void theCommentOnlyWhereItRepaintsThePicture_data();
  void theCommentOnlyWhereItRepaintsThePicture();
  void theSeriesAfterAFailedSetupStartsAtStepOne();
  void chartExports_data();
  void chartExports();
  void namesWithoutAnExtensionGetTheirKinds_data();
  void namesWithoutAnExtensionGetTheirKinds();
  void svgDrawsInViewersAsOnScreen();
  void svgLabelsStartInsideThePicture_data();
  void svgLabelsStartInsideThePicture();
  void saveDialogsStartInTheLastFolder_data();
  void saveDialogsStartInTheLastFolder();
  void aFailedSaveIsReportedAndLosesNothing_data();
  void aFailedSaveIsReportedAndLosesNothing();
  void clipboard();
  void contextMenusOpenOnRightClick();
  void fieldTipNamesTheCellUnderThePointer_data();
  void fieldTipNamesTheCellUnderThePointer();
  void chartTipShowsTheRunAlsoPastItsLine();
  void chartTipNamesThePointUnderThePointer();
  void aClickOnTheFieldTakesTheKeys();

private:
  // Shared by the tests of one run and removed with the object. Several tests write the same name,
  // such as field.png, so a test must not count on a file being absent here.
  QTemporaryDir folder_;
};

void WindowMenusTest::initTestCase() {
  QVERIFY(folder_.isValid());
  // The settings and the desktop's folders of a scratch home, not the
  // machine's: read once, on first use.
  qputenv("HOME", folder_.filePath(QStringLiteral("home")).toUtf8());
  QVERIFY(QDir(folder_.path()).mkpath(QStringLiteral("home")));
  QStandardPaths::setTestModeEnabled(true);
  // A default-built QSettings needs an organisation name to know where it stores; init() and the
  // remembered save folder depend on this one.
  QCoreApplication::setOrganizationName(QStringLiteral("vicsek-szalay-tests"));
}

// Runs before each data row as well as each plain test, so a folder remembered by one save can't
// steer the next test's proposals.
void WindowMenusTest::init() { QSettings().clear(); }

void WindowMenusTest::commandLine_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("seed");
  QTest::addColumn<QString>("threshold");
  QTest::addColumn<QString>("agents");
  // Stands for an option that was not given. The test turns an absent option into an empty string
  // as well, so both sides compare equal.
  const QString none;
  QTest::newRow("nothing") << QStringList{} << none << none << none << none;
  QTest::newRow("all three") << QStringList{"--seed", "42", "--threshold", "5", "--agents", "300"} << none
                             << "42"
                             << "5"
                             << "300";
  // This is 2^64 - 1, the largest value a 64-bit seed can hold. The same number plus one is among
  // the refused texts below.
  QTest::newRow("largest seed") << QStringList{"--seed=18446744073709551615"} << none
                                << "18446744073709551615" << none << none;
  // Field texts are taken as typed; the fields judge them where they always do.
  QTest::newRow("texts as typed") << QStringList{"--threshold", " $1F", "--agents", "viele"} << none << none
                                  << " $1F"
                                  << "viele";
  // A seed is plain decimal digits: signs, exponents, spaces, a hex prefix, one past the maximum
  // and an empty text are each refused. The error column holds just "--seed", so the message may
  // be reworded as long as it names the option.
  for (const char* bad : {"-1", "1e3", " 5", "+5", "0x10", "18446744073709551616", ""})
    QTest::addRow("seed '%s'", bad) << QStringList{"--seed", bad} << "--seed" << none << none << none;
  QTest::newRow("stray argument") << QStringList{"field.png"} << "unexpected" << none << none << none;
}

void WindowMenusTest::commandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, error);
  QFETCH(QString, seed);
  QFETCH(QString, threshold);
  QFETCH(QString, agents);
  QCommandLineParser parser;
  AddSessionOptions(parser);
  // The first list entry is taken as the program's name and skipped. parse() reports trouble
  // through its return value, where process() would end the whole test program.
  QVERIFY(parser.parse(QStringList{"vicsek-szalay"} + arguments));
  std::optional<SessionOptions> options;
  QString message;
  try {
    options = ReadSessionOptions(parser);
  } catch (const std::invalid_argument& failure) {
    message = QString::fromUtf8(failure.what());
  }
  if (!error.isEmpty()) {
    // If nothing was thrown the message is still empty, so a wrongly accepted argument fails here
    // as well.
    QVERIFY2(message.contains(error), qPrintable(message));
    return;
  }
  // Where no error was expected, a missing result fails with the text of the exception that
  // prevented it.
  QVERIFY2(options, qPrintable(message));
  QCOMPARE(options->Seed ? QString::number(*options->Seed) : QString(), seed);
  QCOMPARE(options->Threshold.value_or(QString()), threshold);
  QCOMPARE(options->Agents.value_or(QString()), agents);
}

// A tick stands for one millisecond. At 10 steps a second the period is 100 ticks, so 99 ticks
// give no step and 100 give the first.
void WindowMenusTest::paceLetsStepsThroughPerTicks_data() {
  QTest::addColumn<int>("pace");
  QTest::addColumn<int>("ticks");
  QTest::addColumn<int>("steps");
  QTest::newRow("fastest, every tick") << 0 << 50 << 50;
  QTest::newRow("100/s over a second") << 100 << 1000 << 100;
  QTest::newRow("30/s over a second") << 30 << 1000 << 30;
  QTest::newRow("10/s over a second") << 10 << 1000 << 10;
  QTest::newRow("10/s, just short of a period") << 10 << 99 << 0;
  QTest::newRow("10/s, one period") << 10 << 100 << 1;
  // The period here is 33.3 ticks. A pace that rounded it to 33 would still pass the one-second
  // row with 30 steps, but here it would take 303 instead of 300.
  QTest::newRow("30/s over ten seconds") << 30 << 10000 << 300;
}

// Checks that the pace thins out the ticks that become steps and leaves the system timer's own
// period alone.
void WindowMenusTest::paceLetsStepsThroughPerTicks() {
  QFETCH(int, pace);
  QFETCH(int, ticks);
  QFETCH(int, steps);
  // Nothing aggregates, so the run never ends by itself.
  Window window({std::nullopt, QStringLiteral("1000000"), QStringLiteral("500")});
  QAction* action = window.Menus().PaceAction(pace);
  QVERIFY(action);
  // Pace 0, a step on every tick, is the choice a new window starts with.
  QVERIFY(window.Menus().PaceAction(0)->isChecked());
  action->trigger();
  QVERIFY(action->isChecked());
  QCOMPARE(window.form.Timer1->Pace(), pace);
  // The constructor paused the run, so this second click sets it going before the ticks are fed
  // in.
  window.form.B_stopClick();

  // Ticks played by hand, without the event loop: the system timer plays none.
  for (int i = 0; i < ticks; ++i)
    window.form.Timer1->Elapse(1);
  QCOMPARE(window.form.Model.StepCount, steps);
  // Until the first step the label still shows its own name, which is what the row with 99 ticks
  // and no step expects.
  QCOMPARE(window.form.lbl_Steps->text(), steps ? QString::number(steps) : QStringLiteral("lbl_Steps"));
  // The system timer still ticks every millisecond.
  QCOMPARE(window.form.Timer1->ArmedPeriod(), std::chrono::nanoseconds(std::chrono::milliseconds(1)));
}

void WindowMenusTest::oneStepOnlyWhilePaused_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("running");
  for (const char* how : {"menu", "right arrow", "N"}) {
    QTest::addRow("%s, paused", how) << how << false;
    QTest::addRow("%s, running", how) << how << true;
  }
}

// Tries each way of taking a single step on a paused and on a running form. It must step exactly
// once when paused, do nothing when running, and leave the timer's state alone in both cases.
void WindowMenusTest::oneStepOnlyWhilePaused() {
  QFETCH(QString, how);
  QFETCH(bool, running);
  Window window;
  TForm1& form = window.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  if (running) form.B_stopClick();
  // A running form would step by itself while the menu and the key events are handled. Holding the
  // timer stops that but leaves it enabled, so a changed StepCount can only come from the action
  // under test.
  form.Timer1->SetHeld(running);

  const QAction* oneStep = window.Menus().OneStep();
  // popup() emits aboutToShow, so whatever the menu refreshes on opening is up to date when the
  // action's state is read.
  window.Menus().FieldMenu()->popup(QPoint(0, 0));
  QCOMPARE(oneStep->isEnabled(), !running);
  window.Menus().FieldMenu()->hide();

  const std::int64_t before = form.Model.StepCount;
  if (how == "menu")
    window.Menus().OneStep()->trigger();
  else
    QTest::keyClick(&form, how == "N" ? Qt::Key_N : Qt::Key_Right);
  QCOMPARE(form.Model.StepCount, before + (running ? 0 : 1));
  QCOMPARE(form.Timer1->Enabled(), running);
}

// Keeps three things in agreement: the keys written in the menu text, the shortcuts the action
// holds, and the keys that really step.
void WindowMenusTest::oneStepNamesEveryKeyThatSteps() {
  Window window;
  TForm1& form = window.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  const QAction* oneStep = window.Menus().OneStep();
  // A menu draws the text after the tab in its shortcut column, and then
  // leaves the action's own first shortcut out.
  const QStringList parts = oneStep->text().split(QLatin1Char('\t'));
  QCOMPARE(parts.size(), 2);
  QCOMPARE(parts.front(), QStringLiteral("&One step"));
  const QStringList named = parts.back().split(QStringLiteral(", "));
  // The order counts too, here and in the comparison with the action's own shortcuts below.
  QCOMPARE(named, (QStringList{"Right", "N", "Shift+N"}));
  QStringList held;
  for (const QKeySequence& key : oneStep->shortcuts())
    held.append(key.toString(QKeySequence::NativeText));
  QCOMPARE(held, named);
  // Every key the menu names steps once, from the field as from a button.
  for (const QString& name : named) {
    // Reads the name back in the same native form it was written in. Each of these shortcuts is a
    // single key combination, so entry 0 is the whole of it.
    const QKeyCombination key = QKeySequence::fromString(name, QKeySequence::NativeText)[0];
    // One target is the field and the other a button, because a focused widget sees the key first
    // and could swallow it.
    for (const char* focus : {"DrawImage", "B_stop"}) {
      auto* target = form.findChild<QWidget*>(focus);
      target->setFocus();
      const std::int64_t before = form.Model.StepCount;
      QTest::keyClick(target, key.key(), key.keyboardModifiers());
      // The failure text names the key and the focused widget, which a bare comparison of the
      // counts would not tell.
      QVERIFY2(form.Model.StepCount == before + 1, qPrintable(name + QStringLiteral(" on ") + focus));
    }
  }
}

// Each row sends one key to one focused widget. The next columns say whether the timer ends up
// running, whether a new population is set up and how many steps are taken, and the last holds the
// text that reaches an edit field.
void WindowMenusTest::keyboardShortcuts_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("toggles");
  QTest::addColumn<bool>("setsUp");
  QTest::addColumn<int>("steps");
  QTest::addColumn<QString>("typed");
  const int none = Qt::NoModifier;
  const int ctrl = Qt::ControlModifier;
  const int shift = Qt::ShiftModifier;
  // A focused button would normally be pressed by the space bar. Here space must start the run
  // even on the setup button, and must not set up.
  QTest::newRow("space on 'new Setup'")
      << "B_setup" << int(Qt::Key_Space) << none << true << false << 0 << "";
  QTest::newRow("space on 'start / stop'")
      << "B_stop" << int(Qt::Key_Space) << none << true << false << 0 << "";
  // In an edit field space is ordinary text, so the shortcut has to give way to typing.
  QTest::newRow("space in the threshold")
      << "Edit_thresh" << int(Qt::Key_Space) << none << false << false << 0 << " ";
  QTest::newRow("space in the agent count")
      << "Edit_anzAg" << int(Qt::Key_Space) << none << false << false << 0 << " ";
  QTest::newRow("ctrl+N on a button") << "B_stop" << int(Qt::Key_N) << ctrl << false << true << 0 << "";
  // Ctrl+N means nothing to a text field; it sets up from anywhere.
  QTest::newRow("ctrl+N in a field") << "Edit_anzAg" << int(Qt::Key_N) << ctrl << false << true << 0 << "";
  QTest::newRow("N on a button") << "B_stop" << int(Qt::Key_N) << none << false << false << 1 << "";
  QTest::newRow("shift+N on a button") << "B_setup" << int(Qt::Key_N) << shift << false << false << 1 << "";
  QTest::newRow("right arrow on a button")
      << "B_stop" << int(Qt::Key_Right) << none << false << false << 1 << "";
  // Plain N steps on a button but is a letter in a field, unlike Ctrl+N, which sets up from both.
  QTest::newRow("N in a field") << "Edit_anzAg" << int(Qt::Key_N) << none << false << false << 0 << "n";
  // QTest types a key's lower-case text whatever the modifiers.
  QTest::newRow("shift+N in a field")
      << "Edit_thresh" << int(Qt::Key_N) << shift << false << false << 0 << "n";
}

void WindowMenusTest::keyboardShortcuts() {
  QFETCH(QString, focus);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, toggles);
  QFETCH(bool, setsUp);
  QFETCH(int, steps);
  QFETCH(QString, typed);
  Window window;
  TForm1& form = window.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  auto* target = form.findChild<QWidget*>(focus);
  target->setFocus();
  // The rows mean nothing unless the focus really moved, so that is checked before the key is
  // sent.
  QCOMPARE(QApplication::focusWidget(), target);
  auto* edit = qobject_cast<QLineEdit*>(target);
  // Puts the cursor at the end with nothing selected, so typed text is appended and the check can
  // expect the old text plus the new.
  if (edit) edit->end(false);
  const QString textBefore = edit ? edit->text() : QString();
  const auto seedBefore = form.PopulationSeed();
  // A count other than zero tells the outcomes apart: 5 means nothing happened, 6 a step and 0 a
  // setup.
  form.Model.StepCount = 5;

  QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
  // The window starts paused, so an enabled timer here means that the key toggled it.
  QCOMPARE(form.Timer1->Enabled(), toggles);
  // A setup places the next seed's population and counts from zero again.
  QCOMPARE(form.PopulationSeed() != seedBefore, setsUp);
  QCOMPARE(form.Model.StepCount, setsUp ? 0 : 5 + steps);
  if (edit) QCOMPARE(edit->text(), textBefore + typed);
  QVERIFY(window.reports.Texts.isEmpty());

  // The buttons' tips name their keys.
  QVERIFY(form.B_stop->toolTip().contains("Space"));
  QVERIFY(form.B_setup->toolTip().contains("Ctrl+N"));
}

// The last row allows 5000 steps but is meant to end earlier, which exercises the stop by itself
// as well as the step limit.
void WindowMenusTest::seedGivesTheRunnersField_data() {
  QTest::addColumn<quint64>("seed");
  QTest::addColumn<QString>("agents");
  QTest::addColumn<int>("threshold");
  QTest::addColumn<int>("steps");
  QTest::newRow("default world, seed 42") << quint64(42) << "2000" << 7 << 120;
  QTest::newRow("300 agents, threshold 3") << quint64(7) << "300" << 3 << 60;
  QTest::newRow("seed 0, until it ends") << quint64(0) << "400" << 0 << 5000;
}

// The window placed from seed K and the runner's world from the same seed
// agree step for step: agents, aggregate and painted field, and the next
// setup takes seed K + 1.
void WindowMenusTest::seedGivesTheRunnersField() {
  QFETCH(quint64, seed);
  QFETCH(QString, agents);
  QFETCH(int, threshold);
  QFETCH(int, steps);
  Window window({seed, QString::number(threshold), agents});
  TForm1& form = window.form;
  QCOMPARE(form.PopulationSeed(), std::optional<std::uint64_t>(seed));

  // The first pass uses the population the window was built with, the second the one placed by the
  // setup click at the end of the first. From seed 42 these are 42 and 43.
  for (const quint64 placement : {seed, seed + 1}) {
    RunPlan plan;
    plan.agentsText = agents.toStdString();
    plan.threshold = threshold;
    plan.maxSteps = steps;
    plan.seed = placement;
    // A failed QCOMPARE inside the callback returns from the callback alone, and the callback
    // might not be called. The flag is set on its last line, so the check after RunExperiment
    // stops the test in both cases.
    bool compared = false;
    RunExperiment(plan, {.finish = [&](const FastWorld& runner, const RunResult& result) {
                    // The window steps until the same step, or until it switches itself off.
                    while (form.Model.StepCount < result.steps &&
                           !(form.Model.StepCount > 0 && form.Model.AllAttached))
                      form.StepOnce();
                    // Fails if the window switched itself off before the runner's last step; the
                    // loop above would then have stopped short.
                    QCOMPARE(form.Model.StepCount, result.steps);
                    QCOMPARE(form.Model.FreeCount, runner.FreeCount());
                    const std::vector<TAgent> agentsThere = runner.Agents();
                    QCOMPARE(form.Model.Agents.size(), agentsThere.size());
                    // Agents are compared index by index, so both worlds must also keep them in
                    // the same order.
                    for (std::size_t i = 0; i < agentsThere.size(); ++i) {
                      QCOMPARE(form.Model.Agents[i].PositionX, agentsThere[i].PositionX);
                      QCOMPARE(form.Model.Agents[i].PositionY, agentsThere[i].PositionY);
                      QCOMPARE(form.Model.Agents[i].Moving, agentsThere[i].Moving);
                    }
                    // The window marks an aggregated cell by a nonzero GreenLevel and the runner
                    // answers by a call. Both take the column first and then the row.
                    for (std::int32_t r = 0; r < runner.Rows(); ++r)
                      for (std::int32_t c = 0; c < runner.Columns(); ++c)
                        QCOMPARE(form.Model.Cells.At(c, r).GreenLevel != 0, runner.Aggregated(c, r));
                    // The size must equal the window's canvas, or SameAsCanvas fails before it
                    // looks at a pixel.
                    TCanvas painted(404, 404);
                    PaintAfterLastStep(runner, painted);
                    // The image uses the canvas memory without copying it, so the canvas has to
                    // live as long as the image does.
                    QImage runnerPicture(reinterpret_cast<const uchar*>(painted.Bits()), 404, 404,
                                         painted.BytesPerLine(), QImage::Format_RGB32);
                    QVERIFY(SameAsCanvas(runnerPicture, CanvasOf(form)));
                    compared = true;
                  }});
    QVERIFY(compared);
    form.B_setupClick();
    QCOMPARE(form.PopulationSeed(), std::optional<std::uint64_t>(placement + 1));
  }
  // A setup that fails on its text takes no seed.
  form.Edit_anzAg->setText("viele");
  form.B_setupClick();
  QCOMPARE(window.reports.Texts.size(), 1);
  // After the failed setup there is no seed at all, not the previous one, because no population
  // was placed.
  QVERIFY(!form.PopulationSeed());
  form.Edit_anzAg->setText(agents);
  form.B_setupClick();
  // The window began at seed, the loop's two clicks took seed + 1 and seed + 2, and the failed
  // setup took none. From 42 this setup therefore gets 45.
  QCOMPARE(form.PopulationSeed(), std::optional<std::uint64_t>(seed + 3));
}

// Saves a picture, checks its pixels and its texts, then hands the options in its comment to the
// runner and expects the same picture back.
void WindowMenusTest::savedPictureIsTheCanvasWithItsTexts() {
  Window window({std::uint64_t{1234}, QStringLiteral("5"), QStringLiteral("800")});
  window.Steps(37);
  const QString path = folder_.filePath("field.png");
  window.chooser.Answers = {path};
  window.Action("SavePicture")->trigger();
  QVERIFY(window.reports.Texts.isEmpty());

  QImageReader reader(path);
  // The format comes from the reader, so it tells what was really written and not just the file's
  // extension.
  QCOMPARE(reader.format(), QByteArray("png"));
  const QImage saved = reader.read();
  QVERIFY(SameAsCanvas(saved, CanvasOf(window.form)));
  QCOMPARE(saved.text("Title"), QStringLiteral("Vicsek-Szalay Model"));
  QVERIFY(saved.text("Software").startsWith("vicsek-szalay "));
  QCOMPARE(saved.text("Seed"), QStringLiteral("1234"));
  QCOMPARE(saved.text("Steps"), QStringLiteral("37"));
  QCOMPARE(saved.text("Agents"), QStringLiteral("800"));
  QCOMPARE(saved.text("Threshold"), QStringLiteral("5"));
  // Cells are 3 pixels wide, so a panel of 404 pixels holds 134 whole columns and part of one
  // more: 135.
  QCOMPARE(saved.text("Grid"), QStringLiteral("135x135"));
  QCOMPARE(saved.text("Comment"),
           QStringLiteral("options: --agents 800 --threshold 5 --panel 404 --seed 1234 --steps 37"));

  // The options it names make the runner paint the same picture.
  const QString runnerPicture = folder_.filePath("runner.png");
  // Cuts off the leading "options: " and splits the rest at single spaces into arguments. This
  // works as long as no value in the comment contains a space.
  QStringList arguments = saved.text("Comment").mid(QStringLiteral("options: ").size()).split(' ');
  arguments << "--png" << runnerPicture;
  QProcess runner;
  // RUNNER_EXECUTABLE has to be defined by the build as a string literal holding the runner's
  // path.
  runner.start(QStringLiteral(RUNNER_EXECUTABLE), arguments);
  QVERIFY(runner.waitForFinished(60000));
  QCOMPARE(runner.exitCode(), 0);
  const QImage painted(runnerPicture);
  QVERIFY(SameAsCanvas(painted, CanvasOf(window.form)));
  QCOMPARE(painted.text("Seed"), saved.text("Seed"));
  QCOMPARE(painted.text("Steps"), saved.text("Steps"));
}

void WindowMenusTest::theCommentOnlyWhereItRepaintsThePicture_data() {
  QTest::addColumn<QStringList>("stretches");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("comment");
  QTest::addColumn<QString>("thresholds");
  // Each stretch: the threshold field's text, then the steps taken with it.
  QTest::newRow("a text the runner refuses, before a step")
      << QStringList{} << "abc" << QString() << QString();
  // The three steps ran with 7, so the comment names 7 although the field says "abc" by the time
  // of the save.
  QTest::newRow("the field changed after the run")
      << QStringList{"7", "3"} << "abc"
      << "options: --agents 300 --threshold 7 --panel 404 --seed 11 --steps 3" << QString();
  // Three steps with 7 are steps 1 to 3, so 6 counts from step 4. No single threshold option can
  // repeat such a run, so the comment is left out and the stretches are listed instead.
  QTest::newRow("the threshold changed during the run")
      << QStringList{"7", "3", "6", "2"} << "6" << QString() << "7 from step 1, 6 from step 4";
}

void WindowMenusTest::theCommentOnlyWhereItRepaintsThePicture() {
  QFETCH(QStringList, stretches);
  QFETCH(QString, field);
  QFETCH(QString, comment);
  QFETCH(QString, thresholds);
  Window window({std::nullopt, std::nullopt, QStringLiteral("300")});
  // Takes the list in pairs: for 7, 3, 6, 2 it does three steps with 7 and then two with 6. An
  // empty list takes no step.
  for (qsizetype i = 0; i + 1 < stretches.size(); i += 2) {
    window.form.Edit_thresh->setText(stretches[i]);
    window.Steps(stretches[i + 1].toInt());
  }
  // Set after the last step, so this text has not been used by any step when the picture is saved.
  window.form.Edit_thresh->setText(field);
  const QString path = folder_.filePath("field.png");
  window.chooser.Answers = {path};
  window.Action("SavePicture")->trigger();
  QVERIFY(window.reports.Texts.isEmpty());
  QImageReader reader(path);
  // Reading a missing text and an empty one gives the same empty string, so the key itself is
  // looked for as well.
  QCOMPARE(reader.textKeys().contains("Comment"), !comment.isEmpty());
  QCOMPARE(reader.text("Comment"), comment);
  QCOMPARE(reader.text("Thresholds"), thresholds);
  // What the field holds now, as it did before.
  QCOMPARE(reader.text("Threshold"), field);
}

// A failed setup ends the old run's series even though the form can still be stepped. The two
// steps after it are numbered 1 and 2 and have no free agents.
void WindowMenusTest::theSeriesAfterAFailedSetupStartsAtStepOne() {
  Window window({std::nullopt, std::nullopt, QStringLiteral("300")});
  window.Steps(5);
  window.form.Edit_anzAg->setText(QStringLiteral("viele"));
  window.form.B_setupClick();
  QCOMPARE(window.reports.Texts.size(), 1);
  window.Steps(2);
  // The chart draws its old line on; the series is the run's own.
  QCOMPARE(window.form.RChart1->Elements().size(), 8u);
  const QString path = folder_.filePath("series.csv");
  window.chooser.Answers = {path};
  window.Action("SaveSeries")->trigger();
  QFile csv(path);
  QVERIFY(csv.open(QIODevice::ReadOnly));
  QCOMPARE(csv.readAll(), QByteArray("step,free_agents\n1,0\n2,0\n"));
}

void WindowMenusTest::chartExports_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("file");
  QTest::newRow("series as CSV") << "SaveSeries"
                                 << "series.csv";
  QTest::newRow("chart as PNG") << "SaveChartPng"
                                << "chart.png";
  QTest::newRow("chart as SVG") << "SaveChartSvg"
                                << "chart.svg";
}

// Saves the same run of 300 steps in each format and reads the file back in the way that suits it:
// rows against the history, pixels against the widget, or a rendered drawing.
void WindowMenusTest::chartExports() {
  QFETCH(QString, action);
  QFETCH(QString, file);
  Window window;
  TForm1& form = window.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  window.Steps(300);
  // Runs the event loop briefly so that the chart can take up the steps before it is saved.
  QTest::qWait(20);
  const QString path = folder_.filePath(file);
  window.chooser.Answers = {path};
  window.Action(action.toLatin1().constData())->trigger();
  QVERIFY(window.reports.Texts.isEmpty());
  QVERIFY(QFile::exists(path));

  const QRect inside = form.RChart1->DataArea().adjusted(1, 1, -2, -2);
  if (file.endsWith(".csv")) {
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(csv.readLine(), QByteArray("step,free_agents\n"));
    // One row per step, from step 1: the line's start at the origin is no step.
    const auto& elements = form.RChart1->Elements();
    // Entry 0 is the origin, so the 300 steps make 301 points. Step n is therefore elements[n] but
    // History()[n - 1] in the checks below.
    QCOMPARE(elements.size(), 301u);
    for (std::size_t step = 1; step <= 300; ++step) {
      const QList<QByteArray> fields = csv.readLine().trimmed().split(',');
      QCOMPARE(fields.size(), 2);
      QCOMPARE(fields[0], QByteArray::number(static_cast<qulonglong>(step)));
      QCOMPARE(fields[1].toDouble(), elements[step].Y);
      QCOMPARE(fields[1].toDouble(), static_cast<double>(form.History()[step - 1].Free));
    }
    // No row may follow the 300th.
    QVERIFY(csv.atEnd());
  } else if (file.endsWith(".png")) {
    const QImage saved(path);
    // The saved picture must match what the widget shows pixel for pixel, not merely resemble it.
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
             form.RChart1->grab().toImage().convertToFormat(QImage::Format_RGB32));
    QVERIFY(RedPixels(saved, inside) > 100);
  } else {
    QSvgRenderer svg(path);
    QVERIFY(svg.isValid());
    QCOMPARE(svg.viewBox(), QRect(0, 0, 369, 320));
    QImage drawn(QSize(369, 320), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    QPainter painter(&drawn);
    // Smoothing is turned off to keep the line's colour strong. ReddishPixels still allows for
    // blended edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
    svg.render(&painter);
    // The painter has to let go of the image before its pixels are read.
    painter.end();
    QVERIFY(ReddishPixels(drawn, inside) > 100);
    QFile text(path);
    QVERIFY(text.open(QIODevice::ReadOnly));
    // Finding the caption as readable characters shows that labels are stored as text, not as
    // drawn outlines.
    QVERIFY(text.readAll().contains("freie Agenten"));
  }
}

void WindowMenusTest::saveDialogsStartInTheLastFolder_data() {
  QTest::addColumn<bool>("desktopFolders");
  QTest::newRow("pictures and documents folders") << true;
  QTest::newRow("home without them") << false;
}

// Follows the proposed folder through a cancelled dialog, a save elsewhere and a second window.
// Pictures and data are remembered separately.
void WindowMenusTest::saveDialogsStartInTheLastFolder() {
  QFETCH(bool, desktopFolders);
  QTemporaryDir home;
  QVERIFY(home.isValid());
  const QByteArray realHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  // Puts the shared scratch home back on any way out, including the early return of a failed
  // check, so later tests don't end up in a deleted folder.
  const auto restore = qScopeGuard([&] { qputenv("HOME", realHome); });
  if (desktopFolders) {
    QVERIFY(QDir(home.path()).mkpath("Pictures"));
    QVERIFY(QDir(home.path()).mkpath("Documents"));
  }
  // Without the desktop folders the proposals fall back to the home folder itself.
  const QString pictures = desktopFolders ? home.filePath("Pictures") : home.path();
  const QString documents = desktopFolders ? home.filePath("Documents") : home.path();
  // Confirms that the new HOME has taken effect. The Pictures path is reported whether or not the
  // folder exists, so the fallback can't rest on this call alone.
  QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), home.filePath("Pictures"));
  Window window;
  QTemporaryDir elsewhere;
  QVERIFY(elsewhere.isValid());

  // Cancelled: nothing written, nothing remembered.
  window.Action("SavePicture")->trigger();
  QCOMPARE(window.chooser.Proposals.back(), QDir(pictures).filePath("field.png"));
  window.Action("SaveSeries")->trigger();
  QCOMPARE(window.chooser.Proposals.back(), QDir(documents).filePath("free-agents.csv"));

  window.chooser.Answers = {elsewhere.filePath("mine.png")};
  window.Action("SavePicture")->trigger();
  QVERIFY(QFile::exists(elsewhere.filePath("mine.png")));
  // Pictures start where the last picture went, data stays in documents; a
  // new session remembers.
  Window next;
  next.Action("SaveChartSvg")->trigger();
  // The chart drawing was never saved, yet it starts where the field picture went, because
  // pictures of either kind share one remembered folder.
  QCOMPARE(next.chooser.Proposals.back(), QDir(elsewhere.path()).filePath("chart.svg"));
  next.Action("SaveSeries")->trigger();
  QCOMPARE(next.chooser.Proposals.back(), QDir(documents).filePath("free-agents.csv"));
}

void WindowMenusTest::aFailedSaveIsReportedAndLosesNothing_data() {
  QTest::addColumn<QString>("action");
  for (const char* action : {"SavePicture", "SaveSeries", "SaveChartPng", "SaveChartSvg"})
    QTest::newRow(action) << action;
}

// Each way of saving meets two obstacles, a folder that doesn't exist and a folder standing where
// the file should go. Each gives one report, and the run can still be stepped.
void WindowMenusTest::aFailedSaveIsReportedAndLosesNothing() {
  QFETCH(QString, action);
  Window window;
  window.Steps(3);
  const QString missing = folder_.filePath("no such folder/out.file");
  window.chooser.Answers = {missing};
  window.Action(action.toLatin1().constData())->trigger();
  QCOMPARE(window.reports.Texts.size(), 1);
  QVERIFY2(window.reports.Texts[0].startsWith("Cannot write '" + missing + "'"),
           qPrintable(window.reports.Texts[0]));
  QVERIFY(!QFile::exists(missing));
  // The run goes on where it was.
  QCOMPARE(window.form.Model.StepCount, 3);
  window.Steps(1);
  QCOMPARE(window.form.Model.StepCount, 4);

  // An existing file is replaced only by a complete one: a folder in its way fails.
  QVERIFY(QDir(folder_.path()).mkpath("in the way.file"));
  window.chooser.Answers = {folder_.filePath("in the way.file")};
  window.Action(action.toLatin1().constData())->trigger();
  QCOMPARE(window.reports.Texts.size(), 2);
  // The folder must still be there, so the save may not clear its target away before it knows that
  // it can write.
  QVERIFY(QFileInfo(folder_.filePath("in the way.file")).isDir());
}

void WindowMenusTest::clipboard() {
  Window window({std::uint64_t{99}, std::nullopt, std::nullopt});
  window.Steps(10);
  window.Action("CopyPicture")->trigger();
  QVERIFY(SameAsCanvas(QGuiApplication::clipboard()->image(), CanvasOf(window.form)));

  window.Menus().FieldMenu()->popup(QPoint(0, 0));
  // The text is read while the menu is open, when it names the current seed. The ampersand marks
  // the letter that picks the entry and is not shown as such.
  QCOMPARE(window.Menus().CopySeed()->text(), QStringLiteral("Copy s&eed 99"));
  window.Menus().FieldMenu()->hide();
  window.Menus().CopySeed()->trigger();
  // The clipboard gets the bare digits, without the label, so they can be pasted as an option's
  // value.
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("99"));
}

void WindowMenusTest::contextMenusOpenOnRightClick() {
  Window window;
  TForm1& form = window.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The chart is a scrolling view, whose mouse events arrive at its viewport, so the event is sent
  // there and not to the chart itself.
  const struct {
    QWidget* target;
    QMenu* menu;
  } cases[] = {{form.DrawImage, window.Menus().FieldMenu()},
               {form.RChart1->viewport(), window.Menus().ChartMenu()}};
  for (const auto& [target, menu] : cases) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(100, 100),
                            target->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(target, &click);
    QTRY_VERIFY(menu->isVisible());
    // A menu is a window of its own, yet it speaks in the window's face.
    QCOMPARE(menu->font(), form.font());
    // Equal font requests could still resolve to different installed faces, so the family actually
    // used is compared too.
    QCOMPARE(QFontInfo(menu->font()).family(), QFontInfo(form.font()).family());
    menu->hide();
  }
  const QStringList field = {"Pace0",   "Pace100",     "Pace30",      "Pace10",
                             "OneStep", "SavePicture", "CopyPicture", "CopySeed"};
  for (const QString& name : field)
    QVERIFY2(window.Menus().FieldMenu()->actions().contains(form.findChild<QAction*>(name)),
             qPrintable(name));
  for (const char* name : {"SaveSeries", "SaveChartPng", "SaveChartSvg"})
    QVERIFY2(window.Menus().ChartMenu()->actions().contains(form.findChild<QAction*>(name)),
             qPrintable(name));
}

// Column and row are the pixel divided by 3, rounded down: (200, 123) gives 66 and 41, and (403,
// 403) gives 134 in the partly drawn last cell.
void WindowMenusTest::fieldTipNamesTheCellUnderThePointer_data() {
  QTest::addColumn<QPoint>("pixel");
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("row");
  QTest::newRow("top left") << QPoint(0, 0) << 0 << 0;
  QTest::newRow("last pixel of the first cell") << QPoint(2, 2) << 0 << 0;
  QTest::newRow("second cell") << QPoint(3, 5) << 1 << 1;
  QTest::newRow("middle") << QPoint(200, 123) << 66 << 41;
  QTest::newRow("last visible pixel") << QPoint(399, 399) << 133 << 133;
  QTest::newRow("beyond the last cell") << QPoint(403, 403) << 134 << 134;
}

void WindowMenusTest::fieldTipNamesTheCellUnderThePointer() {
  QFETCH(QPoint, pixel);
  QFETCH(int, column);
  QFETCH(int, row);
  // The grid has 135 * 135 = 18225 cells, so 20000 agents make more than one per cell on average
  // and many cells are occupied.
  Window window({std::nullopt, QStringLiteral("-1"), QStringLiteral("20000")});
  TForm1& form = window.form;
  // With threshold -1 every occupied cell aggregates in the first step.
  window.Steps(1);
  TCell& cell = form.Model.Cells.At(column, row);
  // Built from the model after the step, because State and GreenLevel must be those the tip reads.
  const QString expected = QStringLiteral("column %1, row %2\nState %3, %4")
                               .arg(column)
                               .arg(row)
                               .arg(cell.State)
                               .arg(cell.GreenLevel ? "aggregated" : "open");
  QCOMPARE(window.Menus().CellTip(pixel), expected);

  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // A tooltip event is sent directly, which avoids waiting for the pointer to rest. It needs the
  // position both in the widget and on the screen.
  QHelpEvent help(QEvent::ToolTip, pixel, form.DrawImage->mapToGlobal(pixel));
  QApplication::sendEvent(form.DrawImage, &help);
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), expected);
  // The tip is one for the whole program; left open, it would make the next row's visibility check
  // pass at once.
  QToolTip::hideText();
}

// The run's tip must come from the model and not from the chart's line, which stops growing before
// the run does.
void WindowMenusTest::chartTipShowsTheRunAlsoPastItsLine() {
  Window window({std::nullopt, QStringLiteral("1000000"), QStringLiteral("50")});
  TForm1& form = window.form;
  QCOMPARE(window.Menus().RunTip(), QStringLiteral("step 0\nfree agents 50\naggregated cells 0"));
  window.Steps(1005);
  // After 1005 steps the line holds 1000 points, its start included, so the tip's step 1005 can't
  // have been read from it.
  QCOMPARE(form.RChart1->Elements().size(), 1000u);
  QCOMPARE(window.Menus().RunTip(), QStringLiteral("step 1005\nfree agents 50\naggregated cells 0"));

  form.Edit_thresh->setText("-1");
  window.Steps(1);
  int aggregated = 0;
  for (const TCell& cell : form.Model.Cells.RowMajor())
    aggregated += cell.GreenLevel != 0;
  // Without this an expected count of 0 could match a tip that never counts at all.
  QVERIFY(aggregated > 0);
  // Cells have aggregated in this step, yet all 50 agents still count as free.
  QCOMPARE(window.Menus().RunTip(),
           QStringLiteral("step 1006\nfree agents 50\naggregated cells %1").arg(aggregated));

  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // At the x axis' end, past the line's last point.
  QWidget* viewport = form.RChart1->viewport();
  const QPoint end(form.RChart1->DataArea().right(), 150);
  QHelpEvent help(QEvent::ToolTip, end, viewport->mapToGlobal(end));
  QApplication::sendEvent(viewport, &help);
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), window.Menus().RunTip());
  QToolTip::hideText();
}

void WindowMenusTest::namesWithoutAnExtensionGetTheirKinds_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("written");
  QTest::newRow("picture") << "SavePicture"
                           << "noext"
                           << "noext.png";
  QTest::newRow("series") << "SaveSeries"
                          << "noext"
                          << "noext.csv";
  QTest::newRow("chart as PNG") << "SaveChartPng"
                                << "noext"
                                << "noext.png";
  QTest::newRow("chart as SVG") << "SaveChartSvg"
                                << "noext"
                                << "noext.svg";
  // Only a dot in the file's name counts as an extension; the one in the folder's name must not
  // keep ".png" from being added.
  QTest::newRow("in a folder with a dot") << "SavePicture"
                                          << "v1.2/noext"
                                          << "v1.2/noext.png";
  // An extension the user typed is kept, even where it isn't the usual one for the kind.
  QTest::newRow("an extension given") << "SaveSeries"
                                      << "free.txt"
                                      << "free.txt";
  // The comparison ignores case, so no second ".svg" is added.
  QTest::newRow("the kind's own, in capitals") << "SaveChartSvg"
                                               << "chart.SVG"
                                               << "chart.SVG";
}

void WindowMenusTest::namesWithoutAnExtensionGetTheirKinds() {
  QFETCH(QString, action);
  QFETCH(QString, typed);
  QFETCH(QString, written);
  // A fresh folder for each row, since several rows type the same name and the last check needs
  // the typed path to be free.
  QTemporaryDir scratch;
  QVERIFY(scratch.isValid());
  // Saving doesn't create missing folders, so the one with the dot has to exist beforehand.
  QVERIFY(QDir(scratch.path()).mkpath("v1.2"));
  Window window;
  window.Steps(2);
  window.chooser.Answers = {scratch.filePath(typed)};
  window.Action(action.toLatin1().constData())->trigger();
  QVERIFY(window.reports.Texts.isEmpty());
  QVERIFY2(QFileInfo(scratch.filePath(written)).isFile(), qPrintable(written));
  // When an extension was added, nothing may be left under the name as typed.
  if (written != typed) QVERIFY(!QFile::exists(scratch.filePath(typed)));
}

// Drawn by a viewer that has not got the window's face, the chart comes out
// at its size, with its one-pixel lines one pixel wide and its labels clear
// of the ticks they belong to.
void WindowMenusTest::svgDrawsInViewersAsOnScreen() {
  const QString converter = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
  // A missing converter fails the test instead of skipping it, so the machine running the tests
  // must have it installed.
  QVERIFY2(!converter.isEmpty(), "rsvg-convert (librsvg2-bin) is needed");
  Window window;
  TForm1& form = window.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  window.Steps(300);
  const QString svg = folder_.filePath("viewer.svg");
  const QString png = folder_.filePath("viewer.png");
  window.chooser.Answers = {svg};
  window.Action("SaveChartSvg")->trigger();
  QVERIFY(window.reports.Texts.isEmpty());

  QFile text(svg);
  QVERIFY(text.open(QIODevice::ReadOnly));
  const QByteArray source = text.readAll();
  QVERIFY(source.contains(R"(<svg width="369" height="320")"));
  // The window's own face is named first and DejaVu Sans after it, for viewers that don't have the
  // first.
  QVERIFY(source.contains(QByteArray("font-family=\"") + WindowFontFamily().toUtf8() + ", DejaVu Sans"));
  QVERIFY(source.count("text-anchor=") >= 12);

  QProcess convert;
  convert.start(converter, {svg, QStringLiteral("-o"), png});
  QVERIFY(convert.waitForFinished(30000));
  QCOMPARE(convert.exitCode(), 0);
  const QImage drawn = QImage(png).convertToFormat(QImage::Format_RGB32);
  QCOMPARE(drawn.size(), QSize(369, 320));
  const QImage screen = form.RChart1->Picture();
  // Taken from the chart's corner, outside the data area, as the background colour the pixels
  // beyond the frame must show.
  const QRgb face = screen.pixel(5, 5);
  // Checks the frame's right edge at three heights: white at column 347, black at 348 and
  // background at 349. A line lying between pixels would be smoothed over two columns and turn
  // grey.
  for (const int y : {60, 150, 250}) {
    QCOMPARE(drawn.pixel(348, y), qRgb(0, 0, 0));
    QCOMPARE(drawn.pixel(349, y), face);
    QCOMPARE(drawn.pixel(347, y), qRgb(255, 255, 255));
  }
  // The same for the top edge, with background in row 19, black in 20 and white in 21.
  for (const int x : {120, 250}) {
    QCOMPARE(drawn.pixel(x, 20), qRgb(0, 0, 0));
    QCOMPARE(drawn.pixel(x, 19), face);
    QCOMPARE(drawn.pixel(x, 21), qRgb(255, 255, 255));
  }
  // Between the y labels and their ticks (which start 4 pixels left of the
  // data area) a column stays clear, as on screen.
  const auto inkIn = [](const QImage& image, const QRect& area) {
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        ink += qGray(image.pixel(x, y)) < 160;
    return ink;
  };
  // The ticks begin 4 pixels left of the data area, so the single column 5 pixels left is the one
  // that must stay empty between them and the labels.
  const QRect gap(FreeAgentChart::LeftRim - 5, 22, 1, 250);
  QCOMPARE(inkIn(screen, gap), 0);
  QCOMPARE(inkIn(drawn, gap), 0);
  // The empty column would prove nothing if the labels were missing, so there must be ink to its
  // left.
  QVERIFY(inkIn(drawn, QRect(0, 22, FreeAgentChart::LeftRim - 5, 250)) > 20);
}

void WindowMenusTest::svgLabelsStartInsideThePicture_data() {
  QTest::addColumn<QString>("agents");
  QTest::addColumn<int>("widest");
  QTest::newRow("2000") << "2000" << 2000;
  // A label of eight digits needs the most room to the left of the axis.
  QTest::newRow("ten million") << "10000000" << 10'000'000;
}

// The y labels of the drawing, in the face it names first, start inside it,
// at the size the chart gave them on screen.
void WindowMenusTest::svgLabelsStartInsideThePicture() {
  QFETCH(QString, agents);
  QFETCH(int, widest);
  Window window({std::nullopt, QStringLiteral("7"), agents});
  window.form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window.form));
  const QString svg = folder_.filePath("labels.svg");
  window.chooser.Answers = {svg};
  window.Action("SaveChartSvg")->trigger();
  QVERIFY(window.reports.Texts.isEmpty());
  QFile file(svg);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString source = QString::fromUtf8(file.readAll());
  // Matches texts anchored at their end. The captures are the sideways shift, the x within it, the
  // font size and the text itself. It depends on the order of the attributes in the file, so a
  // change in how the drawing is written may need a change here.
  const QRegularExpression label(QStringLiteral(
      R"re(transform="matrix\(1,0,0,1,([-\d.]+),[-\d.]+\)"[^>]*>\s*<text [^>]*?x="([-\d.]+)" text-anchor="end" [^>]*font-size="(\d+)"[^>]*>([^<]*)</text>)re"));
  const int size = window.form.RChart1->AxisFor(ChartOperations::Axis::Y)->labelsFont().pixelSize();
  QStringList seen;
  for (const QRegularExpressionMatch& match : label.globalMatch(source)) {
    const QString text = match.captured(4);
    // The caption ends at the data area's right edge; the rest are the y labels.
    if (text == window.form.RChart1->Caption()) continue;
    QCOMPARE(match.captured(3).toInt(), size);
    // The shift and the x add up to where the text ends. Its start lies one text width further
    // left, measured in the window's face at the same size.
    const double end = match.captured(1).toDouble() + match.captured(2).toDouble();
    const double start = end - QFontMetricsF(WindowFont(size)).horizontalAdvance(text);
    QVERIFY2(start >= 0 && end <= FreeAgentChart::LeftRim,
             qPrintable(text + QStringLiteral(" from ") + QString::number(start)));
    seen.append(text);
  }
  // Also guards the loop above: if the pattern matched nothing, no label would have been checked
  // and the test would pass empty-handed.
  QVERIFY2(seen.contains(QString::number(widest)), qPrintable(seen.join(QLatin1Char(' '))));
}

// Counts free agents and aggregated cells after each step and then expects the tip to give those
// numbers for whatever step it names.
void WindowMenusTest::chartTipNamesThePointUnderThePointer() {
  Window window({std::nullopt, QStringLiteral("4"), QStringLiteral("2000")});
  TForm1& form = window.form;
  // What each step left, counted here as the run goes.
  std::vector<std::pair<int, int>> counts;
  for (int step = 1; step <= 300; ++step) {
    window.Steps(1);
    int aggregated = 0;
    for (const TCell& cell : form.Model.Cells.RowMajor())
      aggregated += cell.GreenLevel != 0;
    counts.emplace_back(form.Model.FreeCount, aggregated);
  }
  // With no aggregated cell in the whole run, the comparison of the second number would say
  // little.
  QVERIFY(counts.back().second > 0);
  const QRect area = form.RChart1->DataArea();
  // Maps a step on the axis from 0 to 1000 to a pixel column. In a data area 296 wide, step 500
  // falls at 0.5 * 295 = 147.5 and is rounded to 148.
  const auto pixelOf = [&](double step) {
    return QPoint(static_cast<int>(std::lround(area.left() + step / 1000.0 * (area.width() - 1))), 150);
  };
  const QRegularExpression tip(QStringLiteral(R"(^step (\d+)\nfree agents (\d+)\naggregated cells (\d+)$)"));
  for (const int wanted : {4, 37, 150, 299}) {
    const QString text = window.Menus().ChartTip(pixelOf(wanted));
    const QRegularExpressionMatch match = tip.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const int step = match.captured(1).toInt();
    // One pixel spans about three steps.
    QVERIFY2(std::abs(step - wanted) <= 2, qPrintable(text));
    // Looks up the step the tip names, not the wanted one, so the numbers must fit exactly. Step 1
    // is at index 0.
    QCOMPARE(match.captured(2).toInt(), counts[static_cast<std::size_t>(step - 1)].first);
    QCOMPARE(match.captured(3).toInt(), counts[static_cast<std::size_t>(step - 1)].second);
  }
  // Left of the line's first point and right of its end: the run as it is.
  QCOMPARE(window.Menus().ChartTip(pixelOf(600)), window.Menus().RunTip());
  QCOMPARE(window.Menus().ChartTip(QPoint(10, 150)), window.Menus().RunTip());

  // Shown, the tip follows the pointer.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QWidget* viewport = form.RChart1->viewport();
  QHelpEvent help(QEvent::ToolTip, pixelOf(50), viewport->mapToGlobal(pixelOf(50)));
  QApplication::sendEvent(viewport, &help);
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), window.Menus().ChartTip(pixelOf(50)));
  // Only a mouse move is sent, with no second tooltip event, so the open tip has to update itself.
  QTest::mouseMove(viewport, pixelOf(250));
  QTRY_COMPARE(QToolTip::text(), window.Menus().ChartTip(pixelOf(250)));
  // If both points gave the same text, the comparison above would pass even with a tip that never
  // moved.
  QVERIFY(QToolTip::text() != window.Menus().ChartTip(pixelOf(50)));
  QToolTip::hideText();
}

// Starts with the focus in a text field, where N and space are typed, and checks that a click on
// the field turns them back into shortcuts.
void WindowMenusTest::aClickOnTheFieldTakesTheKeys() {
  Window window;
  TForm1& form = window.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.Edit_anzAg->setFocus();
  QTest::keyClicks(form.Edit_anzAg, QStringLiteral("0"));
  // The default 2000 has become 20000, which shows that the edit field was receiving the keys
  // before the click.
  QCOMPARE(form.Edit_anzAg->text(), QStringLiteral("20000"));

  QTest::mouseClick(form.DrawImage, Qt::LeftButton, {}, QPoint(100, 100));
  QCOMPARE(QApplication::focusWidget(), form.DrawImage);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_N);
  QCOMPARE(form.Model.StepCount, 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QVERIFY(form.Timer1->Enabled());
  // Neither the N nor the space ended up in the edit field.
  QCOMPARE(form.Edit_anzAg->text(), QStringLiteral("20000"));
  // The tab key passes the field by, as before anything was clicked.
  form.Timer1->SetEnabled(false);
  // The field takes the focus by click but not by tab, so tabbing on from the agent count must
  // land on something else.
  QTest::keyClick(form.Edit_anzAg, Qt::Key_Tab);
  QVERIFY(QApplication::focusWidget() != form.DrawImage);
}

// Supplies main() with a QApplication and runs the slots. The generated .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(WindowMenusTest)
#include "WindowMenusTest.moc"
