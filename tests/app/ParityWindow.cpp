// Plays a script of events through the window, as a user would through its
// controls and menus, and writes down after each event what the window shows:
// the field's pixels, the step label, the chart's line, ranges and ticks, the
// reports, and the files it saved. The page is played through the same script
// in a browser; the two records must agree.
//
//   parity-window SCRIPT.json OUT_DIR      (writes OUT_DIR/records.json)
//
// Time is the script's: the window's timer ticks only when a "wait" plays its
// expirations, one a millisecond, so a run goes as far as the script says.
#include "app/CellForm.h"
#include "app/WindowMenus.h"
#include "RecordingReporter.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QValueAxis>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace {

// Answers every save dialog with the path the script's player gives it.
class ScriptedChooser : public FileChooser {
public:
  QString Answer;
  QString SavePath(QWidget*, const QString&, const QString&, const QString&) override { return Answer; }
};

// The address space the process may take grows by a little only while this
// lives: a larger allocation fails as it would on a machine short of memory.
class ShortOfMemory {
public:
  ShortOfMemory() {
    getrlimit(RLIMIT_AS, &saved_);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    if (setrlimit(RLIMIT_AS, &tight) != 0) throw std::runtime_error("cannot limit the address space");
  }
  ~ShortOfMemory() { setrlimit(RLIMIT_AS, &saved_); }
  ShortOfMemory(const ShortOfMemory&) = delete;
  ShortOfMemory& operator=(const ShortOfMemory&) = delete;

private:
  rlimit saved_{};
};

QString Sha256OfRgb(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (int y = 0; y < rgb.height(); ++y)
    hash.addData(QByteArrayView(rgb.constScanLine(y), static_cast<qsizetype>(rgb.width()) * 3));
  return QString::fromLatin1(hash.result().toHex());
}

// The labels of an axis's ticks: from its anchor, a tick every interval
// within its range, each written in the axis's label format.
QJsonArray Ticks(const QValueAxis& axis) {
  QJsonArray labels;
  const double interval = axis.tickInterval();
  const QByteArray format = axis.labelFormat().toLatin1();
  const double first =
      axis.tickAnchor() + std::ceil((axis.min() - axis.tickAnchor()) / interval - 1e-9) * interval;
  for (double value = first; value <= axis.max() + interval * 1e-9; value += interval)
    labels.append(QString::asprintf(format.constData(), value));
  return labels;
}

// The line as it is on screen, run by run, and the ranges the axes show.
QJsonObject Chart(const FreeAgentChart& chart) {
  QJsonArray shown;
  for (const auto& run : chart.DisplayedRuns()) {
    QJsonArray points;
    for (const QPointF& point : run)
      points.append(QJsonArray{point.x(), point.y()});
    shown.append(points);
  }
  const QValueAxis& x = *chart.AxisFor(ChartOperations::Axis::X);
  const QValueAxis& y = *chart.AxisFor(ChartOperations::Axis::Y);
  return {{"shown", shown},
          {"ranges", QJsonArray{x.min(), x.max(), y.min(), y.max()}},
          {"ticks", QJsonObject{{"x", Ticks(x)}, {"y", Ticks(y)}}}};
}

class Player {
public:
  Player(const QJsonObject& script, const QString& out)
      : out_(out), form_(&reports_, Options(script), &chooser_) {}

  void Play(const QJsonArray& events) {
    Record(QJsonObject{{"do", "open"}});
    for (const QJsonValue& event : events) {
      const QJsonObject action = event.toObject();
      if (action.value("memory").toString() == "short") {
        const ShortOfMemory shortOfMemory;
        Do(action);
      } else {
        Do(action);
      }
      Record(action);
    }
    QFile file(QDir(out_).filePath("records.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(records_).toJson()) < 0)
      throw std::runtime_error("cannot write " + file.fileName().toStdString());
  }

private:
  static SessionOptions Options(const QJsonObject& script) {
    SessionOptions options;
    options.Seed = script.value("seed").toString().toULongLong();
    return options;
  }

  QAction* Action(const QString& name) {
    auto* action = form_.findChild<QAction*>(name);
    if (!action) throw std::runtime_error("the window has no action " + name.toStdString());
    return action;
  }

  // Picks the action from the field's menu, which enables its actions as it opens.
  void FromFieldMenu(const QString& name) {
    emit form_.Menus()->FieldMenu()->aboutToShow();
    Action(name)->trigger();
  }

  void Save(const QString& action, const QString& name) {
    saved_[action == "SavePicture" ? "picture" : "series"] = name;
    chooser_.Answer = QDir(out_).filePath(name);
    Action(action)->trigger();
  }

  void Do(const QJsonObject& action) {
    const QString what = action.value("do").toString();
    const QString name = QStringLiteral("%1").arg(records_.size(), 3, 10, QLatin1Char('0'));
    if (what == "start/stop")
      form_.B_stop->click();
    else if (what == "new setup")
      form_.B_setup->click();
    else if (what == "threshold")
      form_.Edit_thresh->setText(action.value("text").toString());
    else if (what == "agents")
      form_.Edit_anzAg->setText(action.value("text").toString());
    else if (what == "step")
      for (int i = 0; i < action.value("times").toInt(1); ++i)
        FromFieldMenu("OneStep");
    else if (what == "pace")
      FromFieldMenu(QStringLiteral("Pace%1").arg(action.value("steps per second").toInt()));
    else if (what == "wait")
      for (int ms = 0; ms < action.value("ms").toInt(); ++ms)
        form_.Timer1->Elapse(1);
    else if (what == "save picture")
      Save("SavePicture", name + ".png");
    else if (what == "save series")
      Save("SaveSeries", name + ".csv");
    else
      throw std::runtime_error("unknown event '" + what.toStdString() + "'");
  }

  void Record(const QJsonObject& action) {
    QJsonObject record{{"event", action},
                       {"label", form_.lbl_Steps->text()},
                       {"field", Sha256OfRgb(form_.DrawImage->Image())},
                       {"running", form_.Timer1->Enabled()},
                       {"threshold tip", form_.Edit_thresh->toolTip()},
                       {"chart", Chart(*form_.RChart1)},
                       {"reports", QJsonArray::fromStringList(reports_.Texts)}};
    if (!saved_.isEmpty()) record["saved"] = saved_;
    reports_.Texts.clear();
    saved_ = {};
    records_.append(record);
  }

  QString out_;
  RecordingReporter reports_;
  ScriptedChooser chooser_;
  TForm1 form_;
  QJsonArray records_;
  QJsonObject saved_;
};

} // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: parity-window SCRIPT.json OUT_DIR\n");
    return 2;
  }
  try {
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const QJsonObject script = QJsonDocument::fromJson(file.readAll()).object();
    Player player(script, QString::fromLocal8Bit(argv[2]));
    player.Play(script.value("events").toArray());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "parity-window: %s\n", error.what());
    return 1;
  }
  return 0;
}
