/*
 * Writes pictures, text and the chart to files. The saves go through a QSaveFile, which collects
 * the data in a temporary file and puts it at the path on commit, so an exception before that
 * leaves an earlier file as it was. Failed writes come out as a runtime_error with the path and
 * the reason. The chart takes a longer way: it is drawn as SVG into memory, reworked as text, and
 * only then written.
 */
#include "app/Exports.h"

#include "chart/Typeface.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QTextDocumentFragment>
#include <QWidget>

#include <cmath>
#include <stdexcept>

namespace {

// Both arguments are filled in by one call, so a %2 within the path stays as it is.
[[noreturn]] void CannotWrite(const QString& path, const QString& reason) {
  throw std::runtime_error(QStringLiteral("Cannot write '%1': %2").arg(path, reason).toStdString());
}

void Open(QSaveFile& file) {
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(file.fileName(), file.errorString());
}

void Commit(QSaveFile& file) {
  if (!file.commit()) CannotWrite(file.fileName(), file.errorString());
}

// Halves round away from zero: 10.5 becomes 11 and -0.5 becomes -1.
QString Rounded(const QRegularExpressionMatch& number) {
  return QString::number(std::lround(number.captured(0).toDouble()));
}

// Qt's SVG as a viewer without the window's face draws it like the screen:
// the size in pixels rather than millimetres that round up, coordinates on
// whole pixels (the drawing is shifted onto their centres), the face named
// with fallbacks, and each label anchored at the end or middle that lines it
// up with its tick or the data area, so a wider face grows away from them.
QByteArray SvgForViewers(const QByteArray& generated, const QSize& size, const QRect& dataArea) {
  QString svg = QString::fromUtf8(generated);
  svg.replace(QRegularExpression(QStringLiteral(R"(<svg width="[^"]*" height="[^"]*")")),
              QStringLiteral(R"(<svg width="%1" height="%2")").arg(size.width()).arg(size.height()));

  const QRegularExpression number(QStringLiteral(R"(-?\d+(\.\d+)?)"));
  // Rounds the numbers inside the pattern's first group and copies the rest unchanged, so the
  // points 10.5,20.5 become 11,21. svg is replaced only after the loop, since the offsets of the
  // matches refer to the text before rounding.
  const auto roundAll = [&](const QRegularExpression& attribute) {
    QString out;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& match : attribute.globalMatch(svg)) {
      const QString value = match.captured(1);
      QString rounded;
      qsizetype at = 0;
      for (const QRegularExpressionMatch& n : number.globalMatch(value)) {
        rounded += value.mid(at, n.capturedStart() - at) + Rounded(n);
        at = n.capturedEnd();
      }
      rounded += value.mid(at);
      out += svg.mid(done, match.capturedStart(1) - done) + rounded;
      done = match.capturedEnd(1);
    }
    svg = out + svg.mid(done);
  };
  roundAll(QRegularExpression(QStringLiteral(R"re(points="([^"]*)")re")));
  roundAll(QRegularExpression(QStringLiteral(R"re((<rect [^>]*>))re")));

  // Matches only labels under a pure translation, so a rotated one stays as Qt wrote it. The
  // groups are the shift in x and in y, the attributes before x, x itself, the rest of the tag
  // with the font size inside it, and the text.
  const QRegularExpression label(QStringLiteral(
      R"re(transform="matrix\(1,0,0,1,([-\d.]+),([-\d.]+)\)"[^>]*>\s*<text ([^>]*?)x="([-\d.]+)" (y="[-\d.]+" font-family="[^"]*" font-size="(\d+)"[^>]*>)([^<]*)</text>)re"));
  QString out;
  qsizetype done = 0;
  for (const QRegularExpressionMatch& match : label.globalMatch(svg)) {
    const double x = match.captured(4).toDouble();
    const double left = match.captured(1).toDouble() + x;
    const double top = match.captured(2).toDouble();
    const QString text = match.captured(7);
    // The text is still escaped here, so it is decoded before measuring; an entity has to count as
    // the one character it shows.
    const double advance = QFontMetricsF(WindowFont(match.captured(6).toInt()))
                               .horizontalAdvance(QTextDocumentFragment::fromHtml(text).toPlainText());
    // A label that ends no more than a pixel past the data area's left edge, or starts above the
    // area, is anchored at its end, any other at its middle. With x 0 and an advance of 20 the
    // anchor goes to 20 or 10, which leaves the label in place at the measured width.
    const bool atTheEnd = left + advance <= dataArea.left() + 1 || top < dataArea.top();
    const QString anchored =
        QStringLiteral(R"(%1x="%2" text-anchor="%3" %4)")
            .arg(match.captured(3), QString::number(x + (atTheEnd ? advance : advance / 2)),
                 atTheEnd ? QStringLiteral("end") : QStringLiteral("middle"), match.captured(5));
    out += svg.mid(done, match.capturedStart(3) - done) + anchored + text + QStringLiteral("</text>");
    done = match.capturedEnd(0);
  }
  svg = out + svg.mid(done);

  const QString family = WindowFontFamily();
  svg.replace(QStringLiteral(R"(font-family="%1")").arg(family),
              QStringLiteral(R"(font-family="%1, DejaVu Sans, Verdana, sans-serif")").arg(family));
  return svg.toUtf8();
}

} // namespace

void SavePng(const QString& path, const QImage& image,
             const std::vector<std::pair<QString, QString>>& texts) {
  QSaveFile file(path);
  Open(file);
  QImageWriter writer(&file, "png");
  for (const auto& [key, text] : texts)
    writer.setText(key, text);
  if (!writer.write(image)) CannotWrite(path, writer.errorString());
  Commit(file);
}

void SaveText(const QString& path, const std::string& text) {
  QSaveFile file(path);
  Open(file);
  const auto size = static_cast<qint64>(text.size());
  // A short write counts as a failure too.
  if (file.write(text.data(), size) != size) CannotWrite(path, file.errorString());
  Commit(file);
}

void SaveWidgetPng(const QString& path, QWidget& widget) { SavePng(path, widget.grab().toImage(), {}); }

void SaveChartSvg(const QString& path, FreeAgentChart& chart, const QString& title) {
  QBuffer drawing;
  drawing.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&drawing);
  // At the 96 pixels per inch of the screen the drawing has the widget's size.
  svg.setResolution(96);
  svg.setSize(chart.size());
  svg.setViewBox(QRect(QPoint(0, 0), chart.size()));
  svg.setTitle(title);
  {
    // The painter ends with this block, and only then does the generator write the finished SVG
    // into the buffer that is read below.
    QPainter painter;
    if (!painter.begin(&svg)) CannotWrite(path, QStringLiteral("the SVG could not be started"));
    chart.Draw(painter);
  }
  const QByteArray bytes = SvgForViewers(drawing.data(), chart.size(), chart.DataArea());
  QSaveFile file(path);
  Open(file);
  if (file.write(bytes) != bytes.size()) CannotWrite(path, file.errorString());
  Commit(file);
}
