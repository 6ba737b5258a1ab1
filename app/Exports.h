#pragma once

#include "chart/FreeAgentChart.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

class QImage;
class QWidget;

// Files the window writes on the user's request. Each is written whole or not
// at all (an existing file is replaced only once the new one is complete);
// std::runtime_error with a message for the user when that fails.

// The image as PNG with the given text chunks (key, text).
void SavePng(const QString& path, const QImage& image, const std::vector<std::pair<QString, QString>>& texts);

// The text as it is, in bytes (UTF-8).
void SaveText(const QString& path, const std::string& text);

// The widget as it is drawn on screen, as PNG.
void SaveWidgetPng(const QString& path, QWidget& widget);
// The chart as SVG: its size in pixels, its texts as text.
void SaveChartSvg(const QString& path, FreeAgentChart& chart, const QString& title);
