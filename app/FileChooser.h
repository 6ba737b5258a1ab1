#pragma once

#include <QString>

class QWidget;

// Asks where to save a file. Returns the chosen path, or an empty text when
// the user cancels.
class FileChooser {
public:
  virtual ~FileChooser() = default;
  virtual QString SavePath(QWidget* parent, const QString& title, const QString& proposal,
                           const QString& filter) = 0;
};

// The save dialog of the desktop (Qt's own where the desktop has none).
class DialogFileChooser : public FileChooser {
public:
  QString SavePath(QWidget* parent, const QString& title, const QString& proposal,
                   const QString& filter) override;
};

// Where a save dialog starts: the folder of the last file saved of the same
// kind, kept in the user's settings across sessions, else the desktop's
// pictures folder for pictures and documents folder for data where it
// exists, else the home folder.
enum class SaveKind { Picture, Data };
QString StartFolder(SaveKind kind);
void RememberFolder(SaveKind kind, const QString& savedPath);
