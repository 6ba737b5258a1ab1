// Sustained steps per second of the real window, with the default world, on
// whatever display Qt is given (bench/window-bench.sh starts an Xvfb for it).
// A run that ends by itself is set up afresh and started again, so that the
// whole measurement is spent stepping.
//
//   window_bench [--seconds N] [--no-chart]
#include "app/CellForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments();
  int seconds = 10;
  if (const auto at = arguments.indexOf("--seconds"); at >= 0 && at + 1 < arguments.size())
    seconds = arguments[at + 1].toInt();
  const bool withChart = !arguments.contains("--no-chart");

  TForm1 form;
  if (!withChart) form.Model.Attach(&form.DrawImage->Canvas(), nullptr, &form);
  form.show();

  long long steps = 0;
  long long restarts = 0;
  long long repaintsBefore = 0;
  bool measuring = false;
  QElapsedTimer clock;
  // Runs after the window's own handler: a step that found no free agent has
  // just switched the timer off, and the next run starts right after it.
  QObject::connect(form.Timer1, &StepTimer::Tick, [&] {
    steps += measuring;
    if (form.Timer1->Enabled()) return;
    QTimer::singleShot(0, &form, [&] {
      form.B_setupClick();
      form.B_stopClick();
      ++restarts;
    });
  });

  // One second to settle: the window mapped, the first frames out.
  QTimer::singleShot(1000, [&] {
    measuring = true;
    repaintsBefore = form.DrawImage->Repaints();
    clock.start();
  });
  QTimer::singleShot(1000 + seconds * 1000, [&] {
    measuring = false;
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const long long repaints = form.DrawImage->Repaints() - repaintsBefore;
    std::printf(
        "window, %s: %lld steps in %.2f s = %.0f steps/s; field repainted %.0f times/s; %lld restarts\n",
        withChart ? "chart updating" : "chart detached", steps, elapsed, steps / elapsed, repaints / elapsed,
        restarts);
    QApplication::quit();
  });
  return QApplication::exec();
}
