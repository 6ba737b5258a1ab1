#pragma once

#include <QString>

class QWidget;

// Shows one failure to the user and returns once it has been acknowledged.
class ErrorReporter {
public:
  virtual ~ErrorReporter() = default;
  virtual void Report(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The modal error box: error icon, one OK button.
class MessageBoxReporter : public ErrorReporter {
public:
  void Report(QWidget* parent, const QString& title, const QString& text) override;
};

// The application's title: its display name where one is set, which Qt
// otherwise takes from the program file's name.
QString ApplicationTitle();
