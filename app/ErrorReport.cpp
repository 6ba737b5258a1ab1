/*
 * Shows failures in a message box run by a nested event loop, so timers keep firing until it
 * closes.
 */
#include "app/ErrorReport.h"

#include <QGuiApplication>
#include <QMessageBox>

void MessageBoxReporter::Report(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }
