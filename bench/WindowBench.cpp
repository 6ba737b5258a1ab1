// Sustained steps per second of the real window, with the default world, on
// whatever display Qt is given (bench/window-bench.sh starts an Xvfb for it),
// and where the time of a tick goes. A run that ends by itself is set up
// afresh and started again, so that the whole measurement is spent stepping.
//
//   window_bench [--seconds N] [--no-chart]
//
// The split is per step, in microseconds of wall time on the window's thread:
// the step itself, the chart operations it calls, painting the field image
// and the chart into the window's backing store, composing and sending the
// backing store to the X server, every other event, and waiting for the next
// tick. Each event's time counts once, for the innermost part it belongs to.
#include "app/CellForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

enum Part { StepPart, ChartPart, FieldPaintPart, ChartPaintPart, FlushPart, OtherPart, Parts };
constexpr std::array<const char*, Parts> PartNames{"step",        "chart operations", "field paint",
                                                   "chart paint", "compose + flush",  "other events"};

// Exclusive time per part: a part entered inside another stops the outer
// one's clock until it ends.
class Split {
public:
  void Enter(Part part) {
    Charge();
    stack_.push_back(part);
  }
  void Leave() {
    Charge();
    stack_.pop_back();
  }
  void Restart() {
    totals_.fill(0);
    last_ = Now();
  }
  double Total(Part part) const { return static_cast<double>(totals_[part]); }
  bool On = false;

private:
  static long long Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Charge() {
    const long long now = Now();
    if (On && !stack_.empty()) totals_[stack_.back()] += now - last_;
    last_ = now;
  }

  std::vector<Part> stack_;
  std::array<long long, Parts> totals_{};
  long long last_ = 0;
};

Split split;

struct Scope {
  explicit Scope(Part part) { split.Enter(part); }
  ~Scope() { split.Leave(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// The window's chart, each operation timed.
class TimedChart : public ChartOperations {
public:
  explicit TimedChart(ChartOperations& chart) : chart_(chart) {}
  void Reset() override {
    Timed([&] { chart_.Reset(); });
  }
  void SetDataColor(TColor color) override {
    Timed([&] { chart_.SetDataColor(color); });
  }
  void AddLineTo(double x, double y) override {
    Timed([&] { chart_.AddLineTo(x, y); });
  }
  void Show() override {
    Timed([&] { chart_.Show(); });
  }
  void SetRangeLow(Axis axis, double value) override {
    Timed([&] { chart_.SetRangeLow(axis, value); });
  }
  void SetRangeHigh(Axis axis, double value) override {
    Timed([&] { chart_.SetRangeHigh(axis, value); });
  }

private:
  template <class Call> void Timed(Call&& call) {
    const Scope scope(ChartPart);
    call();
  }
  ChartOperations& chart_;
};

class TimedApplication : public QApplication {
public:
  using QApplication::QApplication;
  TForm1* Form = nullptr;

  bool notify(QObject* receiver, QEvent* event) override {
    const Scope scope(PartOf(receiver, event));
    return QApplication::notify(receiver, event);
  }

private:
  Part PartOf(QObject* receiver, QEvent* event) const {
    if (!Form) return OtherPart;
    if (event->type() == QEvent::Paint) {
      if (receiver == Form->DrawImage) return FieldPaintPart;
      if (receiver == Form->RChart1 || receiver->parent() == Form->RChart1) return ChartPaintPart;
    }
    if (event->type() == QEvent::UpdateRequest) return FlushPart;
    // The step timer's wake-up: the tick and everything the step does.
    if (event->type() == QEvent::SockAct && receiver->parent() == Form->Timer1) return StepPart;
    return OtherPart;
  }
};

} // namespace

int main(int argc, char* argv[]) {
  TimedApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments();
  int seconds = 10;
  if (const auto at = arguments.indexOf("--seconds"); at >= 0 && at + 1 < arguments.size())
    seconds = arguments[at + 1].toInt();
  const bool withChart = !arguments.contains("--no-chart");

  TForm1 form;
  TimedChart timedChart(*form.RChart1);
  form.Model.Attach(&form.DrawImage->Canvas(), withChart ? &timedChart : nullptr, &form);
  application.Form = &form;
  form.show();

  long long steps = 0;
  long long restarts = 0;
  long long repaintsBefore = 0;
  QElapsedTimer clock;
  // Runs after the window's own handler: a step that found no free agent has
  // just switched the timer off, and the next run starts right after it.
  QObject::connect(form.Timer1, &StepTimer::Tick, [&] {
    steps += split.On;
    if (form.Timer1->Enabled()) return;
    QTimer::singleShot(0, &form, [&] {
      form.B_setupClick();
      form.B_stopClick();
      ++restarts;
    });
  });

  // One second to settle: the window mapped, the first frames out.
  QTimer::singleShot(1000, [&] {
    split.Restart();
    split.On = true;
    repaintsBefore = form.DrawImage->Repaints();
    clock.start();
  });
  QTimer::singleShot(1000 + seconds * 1000, [&] {
    split.On = false;
    const double elapsed = static_cast<double>(clock.nsecsElapsed());
    const long long repaints = form.DrawImage->Repaints() - repaintsBefore;
    const double perStep = steps > 0 ? 1e3 * static_cast<double>(steps) : 1.0;
    std::printf(
        "window, %s: %lld steps in %.2f s = %.0f steps/s; field repainted %.0f times/s; %lld restarts\n",
        withChart ? "chart updating" : "chart detached", steps, elapsed / 1e9, steps / (elapsed / 1e9),
        repaints / (elapsed / 1e9), restarts);
    std::printf("per step, microseconds:");
    double busy = 0;
    for (int part = 0; part < Parts; ++part) {
      busy += split.Total(static_cast<Part>(part));
      std::printf(" %s %.1f,", PartNames[part], split.Total(static_cast<Part>(part)) / perStep);
    }
    std::printf(" waiting %.1f\n", (elapsed - busy) / perStep);
    QApplication::quit();
  });
  return QApplication::exec();
}
