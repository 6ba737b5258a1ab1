// Judges the running window from screenshots of the whole X screen: the field
// where it belongs, black with red dots, green cells appearing, the step label
// changing and the chart drawn. No window manager runs, so the window's client
// area sits at the screen's origin.
//
//   screen_check [--save PATH] [--timeout S] [--save-after MS]
//   screen_check --menu-at X,Y [--save PATH]      a context menu opened at X,Y
//   screen_check --picture PATH --seed K          a picture the window saved
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

const QRect Field(8 + 2, 9 + 2, 400, 400);
const QRect StepLabel(430, 56, 72, 12);
const QRect ChartData(416 + 51, 112 + 21, 296, 257);
const QRect Window(0, 0, 784, 429);

const QRgb Black = qRgb(0, 0, 0);
const QRgb Red = qRgb(255, 0, 0);
const QRgb Lime = qRgb(0, 255, 0);

QImage Grab() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

struct FieldCounts {
  int black = 0, red = 0, green = 0, other = 0;
};

FieldCounts CountField(const QImage& shot) {
  FieldCounts counts;
  for (int y = Field.top(); y <= Field.bottom(); ++y)
    for (int x = Field.left(); x <= Field.right(); ++x) {
      const QRgb pixel = shot.pixel(x, y) | 0xFF000000;
      if (pixel == Black)
        ++counts.black;
      else if (pixel == Red)
        ++counts.red;
      else if (pixel == Lime)
        ++counts.green;
      else
        ++counts.other;
    }
  return counts;
}

QImage Crop(const QImage& shot, const QRect& area) { return shot.copy(area); }

int Dark(const QImage& part) {
  int dark = 0;
  for (int y = 0; y < part.height(); ++y)
    for (int x = 0; x < part.width(); ++x)
      dark += qGray(part.pixel(x, y)) < 128;
  return dark;
}

// Grabs until the condition holds or the time is up; returns the last shot.
QImage WaitFor(int seconds, const std::function<bool(const QImage&)>& holds, bool& met) {
  QElapsedTimer clock;
  clock.start();
  QImage shot;
  do {
    shot = Grab();
    met = holds(shot);
    if (met) return shot;
    QThread::msleep(200);
  } while (clock.elapsed() < seconds * 1000);
  return shot;
}

int Fail(const char* what, const QImage& shot, const QString& savePath) {
  std::fprintf(stderr, "screen check failed: %s\n", what);
  if (!savePath.isEmpty()) shot.save(savePath + ".failed.png");
  return 1;
}

bool IsFieldColour(QRgb pixel) {
  pixel |= 0xFF000000;
  return pixel == Black || pixel == Red || pixel == Lime;
}

// A menu popped up at the click covers the field below and right of it with
// its own colours.
int CheckMenu(const QPoint& at, int timeout, const QString& save) {
  const QRect below(at + QPoint(4, 4), QSize(80, 60));
  bool met = false;
  const QImage shot = WaitFor(
      timeout,
      [&](const QImage& s) {
        int field = 0;
        for (int y = below.top(); y <= below.bottom(); ++y)
          for (int x = below.left(); x <= below.right(); ++x)
            field += IsFieldColour(s.pixel(x, y));
        return field < below.width() * below.height() / 20;
      },
      met);
  if (!met) return Fail("no menu covers the field where it was opened", shot, save);
  std::printf("screen check passed: a menu is open at (%d, %d)\n", at.x(), at.y());
  // The window and the menu hanging from it.
  if (!save.isEmpty() && !Crop(shot, QRect(0, 0, 784, 468)).save(save))
    return Fail("could not save the screenshot", shot, {});
  return 0;
}

// The saved picture is the canvas: the panel's size, only the field's
// colours, a population on it, and the seed and step in its texts.
int CheckPicture(const QString& path, const QString& seed) {
  const QImage picture(path);
  if (picture.size() != QSize(404, 404)) {
    std::fprintf(stderr, "screen check failed: '%s' is not a 404 x 404 picture\n", qPrintable(path));
    return 1;
  }
  int red = 0, other = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y) | 0xFF000000;
      red += pixel == Red;
      other += !IsFieldColour(pixel);
    }
  bool steps = false;
  const int step = picture.text("Steps").toInt(&steps);
  if (other > 0 || red == 0 || picture.text("Seed") != seed || !steps || step < 1 ||
      !picture.text("Comment").contains("--seed " + seed)) {
    std::fprintf(stderr,
                 "screen check failed: picture with %d red, %d other pixels, texts Seed '%s', Steps '%s'\n",
                 red, other, qPrintable(picture.text("Seed")), qPrintable(picture.text("Steps")));
    return 1;
  }
  std::printf("screen check passed: saved picture of seed %s at step %d\n", qPrintable(seed), step);
  return 0;
}

} // namespace

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  QCommandLineParser options;
  options.addOption({"save", "Where to save a screenshot of the window.", "path"});
  options.addOption({"timeout", "Seconds to wait for each stage.", "seconds", "40"});
  options.addOption(
      {"save-after", "Milliseconds to let the run go on before the saved screenshot.", "ms", "0"});
  options.addOption({"menu-at", "Check for a context menu opened at X,Y.", "x,y"});
  options.addOption({"picture", "Check a picture the window saved.", "path"});
  options.addOption({"seed", "The seed the saved picture must name.", "K"});
  options.process(application);
  const QString save = options.value("save");
  const int timeout = options.value("timeout").toInt();
  if (options.isSet("picture")) return CheckPicture(options.value("picture"), options.value("seed"));
  if (options.isSet("menu-at")) {
    const QStringList at = options.value("menu-at").split(',');
    if (at.size() != 2) return Fail("--menu-at takes X,Y", QImage(), {});
    return CheckMenu(QPoint(at[0].toInt(), at[1].toInt()), timeout, save);
  }

  bool met = false;
  QImage shot = WaitFor(
      timeout,
      [](const QImage& s) {
        const FieldCounts c = CountField(s);
        return c.other == 0 && c.red > 300 && c.black > 100000;
      },
      met);
  if (!met) return Fail("no black field with red dots at (10, 11), 400 x 400", shot, save);
  const QImage firstLabel = Crop(shot, StepLabel);

  // The panel's edge frames the field: nothing of the field's colours beyond it.
  for (int y = Field.top(); y <= Field.bottom(); ++y) {
    const QRgb edge = shot.pixel(Field.right() + 1, y) | 0xFF000000;
    if (edge == Black || edge == Red || edge == Lime)
      return Fail("the field runs past the panel's edge", shot, save);
  }

  shot = WaitFor(
      timeout,
      [](const QImage& s) {
        const FieldCounts c = CountField(s);
        return c.other == 0 && c.green > 200;
      },
      met);
  if (!met) return Fail("no green cells appeared", shot, save);

  // The label has counted on and the chart has drawn a stretch of line.
  int red = 0;
  shot = WaitFor(
      timeout,
      [&](const QImage& s) {
        const QImage chart = Crop(s, ChartData);
        red = 0;
        for (int y = 0; y < chart.height(); ++y)
          for (int x = 0; x < chart.width(); ++x)
            red += (chart.pixel(x, y) | 0xFF000000) == Red;
        const QImage label = Crop(s, StepLabel);
        return red >= 50 && Dark(label) > 0 && label != firstLabel;
      },
      met);
  if (!met) return Fail("the step label did not count on, or the chart shows no line", shot, save);

  const QImage chart = Crop(shot, ChartData);
  int white = 0;
  for (int y = 0; y < chart.height(); ++y)
    for (int x = 0; x < chart.width(); ++x)
      white += (chart.pixel(x, y) | 0xFF000000) == qRgb(255, 255, 255);
  if (white < chart.width() * chart.height() / 2)
    return Fail("the chart's data area is not white", shot, save);

  const FieldCounts c = CountField(shot);
  std::printf("screen check passed: field %d black, %d red, %d green pixels; chart line %d pixels\n", c.black,
              c.red, c.green, red);
  if (const int later = options.value("save-after").toInt(); later > 0) {
    QThread::msleep(static_cast<unsigned long>(later));
    shot = Grab();
  }
  if (!save.isEmpty() && !Crop(shot, Window).save(save))
    return Fail("could not save the screenshot", shot, {});
  return 0;
}
