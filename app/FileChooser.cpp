#include "app/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString Key(SaveKind kind) {
  return kind == SaveKind::Picture ? QStringLiteral("folders/pictures") : QStringLiteral("folders/data");
}

} // namespace

QString DialogFileChooser::SavePath(QWidget* parent, const QString& title, const QString& proposal,
                                    const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, proposal, filter);
}

QString StartFolder(SaveKind kind) {
  const QString remembered = QSettings().value(Key(kind)).toString();
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
  const auto location =
      kind == SaveKind::Picture ? QStandardPaths::PicturesLocation : QStandardPaths::DocumentsLocation;
  // Qt names the desktop's folder whether or not it exists; a dialog told to
  // start in a missing one would start in the working directory instead.
  const QString folder = QStandardPaths::writableLocation(location);
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void RememberFolder(SaveKind kind, const QString& savedPath) {
  QSettings().setValue(Key(kind), QFileInfo(savedPath).absolutePath());
}
