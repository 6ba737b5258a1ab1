// Bad and borderline texts typed into both fields of the running window, with
// both buttons pressed in between. Whatever is typed: nothing crashes, one
// report at a time and no step while it is open, stepping pauses on a bad
// threshold and resumes as designed, the world stays consistent, and the
// population and the painted field survive everything but a "new Setup".
#include "app/CellForm.h"
#include "platform/IntegerText.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QtTest>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Takes the place of the error box. Like the box's own event loop it lets
// events run while it is open, and checks meanwhile that nothing steps.
class WatchingReporter : public ErrorReporter {
public:
  TForm1* Form = nullptr;
  QStringList Reports;
  int Depth = 0;
  int DeepestNesting = 0;
  int StepsWhileOpen = 0;
  int TimerTickingWhileOpen = 0;

  void Report(QWidget*, const QString&, const QString& text) override {
    ++Depth;
    DeepestNesting = std::max(DeepestNesting, Depth);
    Reports << text;
    const std::int64_t steps = Form->Model.StepCount;
    const std::vector<TAgent> agents = Form->Model.Agents;
    if (Form->Timer1->Ticking()) ++TimerTickingWhileOpen;
    QTest::qWait(5);
    // A step that failed on its threshold would still have moved the agents.
    if (Form->Model.StepCount != steps || !SamePlaces(agents, Form->Model.Agents)) ++StepsWhileOpen;
    --Depth;
  }

  static bool SamePlaces(const std::vector<TAgent>& a, const std::vector<TAgent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].PositionX != b[i].PositionX || a[i].PositionY != b[i].PositionY || a[i].Moving != b[i].Moving)
        return false;
    return true;
  }
};

QString NotAnInteger(const QString& text) {
  return QStringLiteral("'%1' ist kein gültiger Integerwert.").arg(text);
}

std::optional<std::int32_t> Converted(const QString& text) {
  try {
    return StrToInt(text.toStdString());
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

// Keys for ASCII, and what an input method commits for the rest, as
// a user's keyboard layout would deliver them.
void TypeCharacter(QLineEdit* edit, QChar ch) {
  if (ch.unicode() < 0x80) {
    QTest::keyClicks(edit, QString(ch));
    return;
  }
  QInputMethodEvent commit;
  commit.setCommitString(QString(ch));
  QApplication::sendEvent(edit, &commit);
}

std::vector<std::uint32_t> Pixels(TForm1& form) {
  const TCanvas& canvas = form.DrawImage->Canvas();
  return {canvas.Bits(), canvas.Bits() + static_cast<std::size_t>(canvas.Width()) * canvas.Height()};
}

std::vector<std::int32_t> GreenLevels(const TForm1& form) {
  std::vector<std::int32_t> levels;
  for (const TCell& cell : form.Model.Cells.RowMajor())
    levels.push_back(cell.GreenLevel);
  return levels;
}

} // namespace

class HostileTypingTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();
  void thresholdTexts_data();
  void thresholdTexts();
  void agentCountTexts_data();
  void agentCountTexts();
  void typingKeyByKeyWhileRunning();
  void manySetupsInTheRunningWindow();

private:
  // Waits until the timer has run at least that many more steps.
  bool WaitForSteps(std::int64_t more);
  // Back to a running world of 2000 agents with threshold 7.
  void Restart();
  // What must hold at every pause in the typing.
  void ExpectConsistent();
  void SetText(QLineEdit* edit, const QString& text);

  WatchingReporter* reporter_ = nullptr;
  TForm1* form_ = nullptr;
};

void HostileTypingTest::init() {
  reporter_ = new WatchingReporter;
  form_ = new TForm1(reporter_);
  reporter_->Form = form_;
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_));
}

void HostileTypingTest::cleanup() {
  QCOMPARE(reporter_->DeepestNesting <= 1, true);
  QCOMPARE(reporter_->StepsWhileOpen, 0);
  QCOMPARE(reporter_->TimerTickingWhileOpen, 0);
  delete form_;
  delete reporter_;
}

bool HostileTypingTest::WaitForSteps(std::int64_t more) {
  const std::int64_t target = form_->Model.StepCount + more;
  return QTest::qWaitFor([&] { return form_->Model.StepCount >= target; }, 10000);
}

void HostileTypingTest::SetText(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  // setText in one go, so that no half-typed text is ever stepped with.
  edit->setText(text);
}

void HostileTypingTest::Restart() {
  SetText(form_->Edit_thresh, QStringLiteral("7"));
  SetText(form_->Edit_anzAg, QStringLiteral("2000"));
  if (!form_->Timer1->Enabled() || form_->WaitingForThreshold())
    QTest::mouseClick(form_->B_stop, Qt::LeftButton);
  if (!form_->Timer1->Enabled()) QTest::mouseClick(form_->B_stop, Qt::LeftButton);
  QTest::mouseClick(form_->B_setup, Qt::LeftButton);
  QCOMPARE(form_->Model.Agents.size(), std::size_t{2000});
  QVERIFY(WaitForSteps(3));
}

void HostileTypingTest::ExpectConsistent() {
  const World& world = form_->Model;
  std::size_t registered = 0;
  for (const TCell& cell : world.Cells.RowMajor()) {
    QVERIFY(cell.GreenLevel == 0 || cell.GreenLevel == 255);
    registered += cell.AgentIndices.size();
    if (cell.GreenLevel == 0) QCOMPARE(cell.State, static_cast<std::int32_t>(cell.AgentIndices.size()));
  }
  QCOMPARE(registered, world.Agents.size());
  for (const TAgent& agent : world.Agents) {
    QVERIFY(agent.Moving == 0 || agent.Moving == 1);
    QVERIFY(agent.PositionX >= 1 && agent.PositionX <= world.MaxX);
    QVERIFY(agent.PositionY >= 1 && agent.PositionY <= world.MaxY);
    if (agent.Moving == 0)
      QCOMPARE(world.Cells.At((2 * agent.PositionX - 1) / 6, (2 * agent.PositionY - 1) / 6).GreenLevel, 255);
  }
}

namespace {

void AddHostileRows() {
  QTest::addColumn<QString>("text");
  const QString longDigits(5000, QLatin1Char('9'));
  const std::pair<const char*, QString> rows[] = {
      {"empty", QString()},
      {"spaces", QStringLiteral("   ")},
      {"plus alone", QStringLiteral("+")},
      {"minus alone", QStringLiteral("-")},
      {"dollar alone", QStringLiteral("$")},
      {"0x alone", QStringLiteral("0x")},
      {"X alone", QStringLiteral("X")},
      {"sign and prefix", QStringLiteral("-$")},
      {"max", QStringLiteral("2147483647")},
      {"max plus one", QStringLiteral("2147483648")},
      {"min", QStringLiteral("-2147483648")},
      {"min minus one", QStringLiteral("-2147483649")},
      {"hex max pattern", QStringLiteral("$FFFFFFFF")},
      {"hex overflow", QStringLiteral("$100000000")},
      {"hex overflow 0x", QStringLiteral("0x1FFFFFFFF")},
      {"spaces plus hex max", QStringLiteral("  +0x7fffffff")},
      {"negative hex min", QStringLiteral("-$80000000")},
      {"trailing space", QStringLiteral("7 ")},
      {"tab before", QStringLiteral("\t7")},
      {"exponent", QStringLiteral("1e3")},
      {"decimal comma", QStringLiteral("7,5")},
      {"very long digits", longDigits},
      {"very long zeros then seven", QString(3000, QLatin1Char('0')) + QLatin1Char('7')},
      {"umlaut", QStringLiteral("ä")},
      {"arabic-indic digit", QStringLiteral("\u0663")},
      {"fullwidth digit", QStringLiteral("\uFF17")},
      {"emoji", QStringLiteral("\U0001F600")},
      {"quote and percent", QStringLiteral("'%s%1")},
      {"nul inside", QString(QStringLiteral("7")) + QChar(0) + QStringLiteral("7")},
      {"control character", QStringLiteral("7\u00077")},
      {"zero", QStringLiteral("0")},
      {"negative", QStringLiteral("-3")},
  };
  for (const auto& [name, text] : rows)
    QTest::newRow(name) << text;
}

} // namespace

void HostileTypingTest::thresholdTexts_data() { AddHostileRows(); }

// A threshold text is read by every step: a good one keeps the simulation
// going, a bad one is reported once and holds stepping, with the population
// and the picture as the failed step left them, until "start / stop".
void HostileTypingTest::thresholdTexts() {
  QFETCH(QString, text);
  Restart();
  if (QTest::currentTestFailed()) return;
  const int reportsBefore = static_cast<int>(reporter_->Reports.size());
  SetText(form_->Edit_thresh, text);
  QTest::qWait(20);
  const std::optional<std::int32_t> threshold = Converted(form_->Edit_thresh->text());
  if (threshold) {
    QCOMPARE(reporter_->Reports.size(), reportsBefore);
    QVERIFY(!form_->WaitingForThreshold());
    // Steps go on, unless the new threshold lets the run end at once.
    const std::int64_t target = form_->Model.StepCount + 2;
    QVERIFY(QTest::qWaitFor([&] { return form_->Model.StepCount >= target || !form_->Timer1->Enabled(); },
                            10000));
    ExpectConsistent();
    if (QTest::currentTestFailed()) return;
    return;
  }

  QTRY_VERIFY_WITH_TIMEOUT(form_->WaitingForThreshold(), 10000);
  QCOMPARE(reporter_->Reports.size(), reportsBefore + 1);
  QCOMPARE(reporter_->Reports.last(), NotAnInteger(form_->Edit_thresh->text()));
  ExpectConsistent();
  // Held: nothing moves, nothing is repainted, the population stays.
  const std::int64_t steps = form_->Model.StepCount;
  const std::vector<TAgent> agents = form_->Model.Agents;
  const std::vector<std::uint32_t> pixels = Pixels(*form_);
  QTest::qWait(30);
  QCOMPARE(form_->Model.StepCount, steps);
  QVERIFY(WatchingReporter::SamePlaces(agents, form_->Model.Agents));
  QVERIFY(Pixels(*form_) == pixels);
  QCOMPARE(reporter_->Reports.size(), reportsBefore + 1);

  // "new Setup" while held rebuilds the population and stays held.
  QTest::mouseClick(form_->B_setup, Qt::LeftButton);
  QCOMPARE(form_->Model.Agents.size(), std::size_t{2000});
  QCOMPARE(form_->Model.StepCount, 0);
  QTest::qWait(20);
  QCOMPARE(form_->Model.StepCount, 0);
  QCOMPARE(reporter_->Reports.size(), reportsBefore + 1);

  // "start / stop" ends the hold by running at once: the bad text is met
  // again, reported once more, and holds again.
  QTest::mouseClick(form_->B_stop, Qt::LeftButton);
  QVERIFY(form_->Timer1->Enabled());
  QTRY_VERIFY_WITH_TIMEOUT(form_->WaitingForThreshold(), 10000);
  QCOMPARE(reporter_->Reports.size(), reportsBefore + 2);
  QCOMPARE(form_->Model.StepCount, 0);

  // A good text resumes stepping by itself.
  SetText(form_->Edit_thresh, QStringLiteral("7"));
  QVERIFY(!form_->WaitingForThreshold());
  QVERIFY(WaitForSteps(3));
  ExpectConsistent();
  QCOMPARE(reporter_->Reports.size(), reportsBefore + 2);
}

void HostileTypingTest::agentCountTexts_data() { AddHostileRows(); }

// "new Setup" with a good text replaces the population; with a bad one it
// releases the old population, keeps the field and reports once, and the
// empty world then stops the timer by itself.
void HostileTypingTest::agentCountTexts() {
  QFETCH(QString, text);
  Restart();
  if (QTest::currentTestFailed()) return;
  // Grow an aggregate to keep, with a low threshold for a few steps.
  SetText(form_->Edit_thresh, QStringLiteral("2"));
  QVERIFY(WaitForSteps(3));
  SetText(form_->Edit_thresh, QStringLiteral("7"));
  QVERIFY(WaitForSteps(1));
  QVERIFY(form_->Timer1->Enabled());
  const int reportsBefore = static_cast<int>(reporter_->Reports.size());
  SetText(form_->Edit_anzAg, text);
  const std::optional<std::int32_t> count = Converted(form_->Edit_anzAg->text());
  if (count && *count > 20000 && *count <= World::MaxPopulation) QSKIP("a population too slow to step here");

  const std::vector<std::int32_t> field = GreenLevels(*form_);
  QTest::mouseClick(form_->B_setup, Qt::LeftButton);
  QCOMPARE(form_->Model.StepCount, 0);
  if (count && *count <= World::MaxPopulation) {
    QCOMPARE(reporter_->Reports.size(), reportsBefore);
    QCOMPARE(form_->Model.Agents.size(), static_cast<std::size_t>(std::max(*count, 0)));
    for (const std::int32_t level : GreenLevels(*form_))
      QCOMPARE(level, 0);
    QVERIFY(WaitForSteps(1));
    ExpectConsistent();
    if (QTest::currentTestFailed()) return;
    return;
  }

  QCOMPARE(reporter_->Reports.size(), reportsBefore + 1);
  if (!count) {
    QCOMPARE(reporter_->Reports.last(), NotAnInteger(form_->Edit_anzAg->text()));
  }
  QVERIFY(form_->Model.Agents.empty());
  QVERIFY(GreenLevels(*form_) == field);
  // The empty world's first step finds nobody free and stops the timer.
  QTRY_VERIFY_WITH_TIMEOUT(!form_->Timer1->Enabled(), 10000);
  QCOMPARE(form_->Model.StepCount, 1);
  QVERIFY(GreenLevels(*form_) == field);
  ExpectConsistent();
  const std::vector<std::uint32_t> pixels = Pixels(*form_);
  QTest::qWait(20);
  QVERIFY(Pixels(*form_) == pixels);

  // "start / stop" runs one more step of the empty world, which stops again.
  QTest::mouseClick(form_->B_stop, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(form_->Model.StepCount, 2, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(!form_->Timer1->Enabled(), 10000);
  QCOMPARE(reporter_->Reports.size(), reportsBefore + 1);
  QVERIFY(GreenLevels(*form_) == field);
}

// Typed key by key while the timer runs, every half-typed text may be stepped
// with: whatever is reported is a text the field really held, one report at a
// time, and the window ends in a consistent state that the good texts resume.
void HostileTypingTest::typingKeyByKeyWhileRunning() {
  const QString texts[] = {QStringLiteral("  +0x7fffffff"),
                           QStringLiteral("-$80000000"),
                           QStringLiteral("-"),
                           QStringLiteral("2147483648"),
                           QStringLiteral("ä7"),
                           QStringLiteral("12"),
                           QStringLiteral("0x"),
                           QStringLiteral("$1F4")};
  Restart();
  if (QTest::currentTestFailed()) return;
  QStringList held;
  for (const QString& text : texts) {
    for (QLineEdit* edit : {form_->Edit_thresh, form_->Edit_anzAg}) {
      QStringList typed{QString()};
      for (int i = 1; i <= text.size(); ++i)
        typed << text.left(i);
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      for (const QChar ch : text) {
        TypeCharacter(edit, ch);
        QTest::qWait(2);
      }
      QCOMPARE(edit->text(), text);
      QTest::mouseClick(form_->B_setup, Qt::LeftButton);
      QTest::qWait(5);
      QTest::mouseClick(form_->B_stop, Qt::LeftButton);
      QTest::qWait(5);
      for (const QString& report : reporter_->Reports) {
        bool known = report.startsWith(QStringLiteral("Die Agentenzahl"));
        for (const QString& prefix : typed)
          known = known || report == NotAnInteger(prefix);
        for (const QString& before : held)
          known = known || report == NotAnInteger(before);
        QVERIFY2(known, qPrintable(report));
      }
      held << typed;
      if (form_->Model.StepCount > 0) ExpectConsistent();
    }
  }
  QVERIFY(!reporter_->Reports.isEmpty());
  Restart();
  if (QTest::currentTestFailed()) return;
  QVERIFY(WaitForSteps(5));
  ExpectConsistent();
}

// "new Setup" clicked hundreds of times while the timer runs, the text
// changing between good, bad and too large: in the sanitizer build any
// population or report the window drops is a leak at exit.
void HostileTypingTest::manySetupsInTheRunningWindow() {
  const QString texts[] = {QStringLiteral("2000"),
                           QStringLiteral("abc"),
                           QStringLiteral("300"),
                           QStringLiteral("10000001"),
                           QString(),
                           QStringLiteral("0")};
  Restart();
  if (QTest::currentTestFailed()) return;
  int reports = 0;
  for (int i = 0; i < 300; ++i) {
    const QString& text = texts[i % std::size(texts)];
    SetText(form_->Edit_anzAg, text);
    QTest::mouseClick(form_->B_setup, Qt::LeftButton);
    const std::optional<std::int32_t> count = Converted(text);
    if (!count || *count > World::MaxPopulation) ++reports;
    QCOMPARE(form_->Model.Agents.size(),
             static_cast<std::size_t>(count && *count <= World::MaxPopulation ? std::max(*count, 0) : 0));
    if (!form_->Timer1->Enabled()) QTest::mouseClick(form_->B_stop, Qt::LeftButton);
    QTest::qWait(1);
  }
  QCOMPARE(reporter_->Reports.size(), reports);
  Restart();
  if (QTest::currentTestFailed()) return;
  ExpectConsistent();
}

QTEST_MAIN(HostileTypingTest)
#include "HostileTypingTest.moc"
