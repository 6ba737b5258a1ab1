#pragma once

#include "app/ErrorReport.h"

#include <QStringList>

// Keeps the texts of the error boxes the window would have shown, in order.
class RecordingReporter : public ErrorReporter {
public:
  QStringList Texts;
  void Report(QWidget*, const QString&, const QString& text) override { Texts.append(text); }
};
