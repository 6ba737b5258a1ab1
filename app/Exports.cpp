#include "app/Exports.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWidget>

#include <stdexcept>

namespace {

[[noreturn]] void CannotWrite(const QString& path, const QString& reason) {
  throw std::runtime_error(QStringLiteral("Cannot write '%1': %2").arg(path, reason).toStdString());
}

void Open(QSaveFile& file) {
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(file.fileName(), file.errorString());
}

void Commit(QSaveFile& file) {
  if (!file.commit()) CannotWrite(file.fileName(), file.errorString());
}

QString Number(double value) { return QString::number(value, 'g', 17); }

QByteArray SvgForViewers(const QByteArray& svg, const QSize&) { return svg; }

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

void SaveSeriesCsv(const QString& path, const std::vector<FreeAgentChart::Element>& elements) {
  QString text = QStringLiteral("step,free_agents\n");
  // The points of the steps; the move-to a reset starts the line with is no step.
  for (const FreeAgentChart::Element& element : elements)
    if (element.Kind == FreeAgentChart::ElementKind::LineTo)
      text += Number(element.X) + QLatin1Char(',') + Number(element.Y) + QLatin1Char('\n');
  QSaveFile file(path);
  Open(file);
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) CannotWrite(path, file.errorString());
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
    QPainter painter;
    if (!painter.begin(&svg)) CannotWrite(path, QStringLiteral("the SVG could not be started"));
    chart.Draw(painter);
  }
  const QByteArray bytes = SvgForViewers(drawing.data(), chart.size());
  QSaveFile file(path);
  Open(file);
  if (file.write(bytes) != bytes.size()) CannotWrite(path, file.errorString());
  Commit(file);
}
