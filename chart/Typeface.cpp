#include "chart/Typeface.h"

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>
#include <QStringList>
#include <QtEndian>

#include <cmath>

namespace {

QString FindFamily() {
  const QString tahoma = QStringLiteral("Tahoma");
  if (QFontDatabase::hasFamily(tahoma)) return tahoma;
  // Where fonts-wine puts it; fontconfig does not look there.
  const QString wineCopy = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
  if (QFile::exists(wineCopy)) {
    const int id = QFontDatabase::addApplicationFont(wineCopy);
    if (id >= 0) {
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (!families.isEmpty()) return families.front();
    }
  }
  return QStringLiteral("DejaVu Sans");
}

} // namespace

QString WindowFontFamily() {
  // Loaded once per process; the font database keeps it for the application's lifetime.
  static const QString family = FindFamily();
  return family;
}

QFont WindowFont(int characterHeight) {
  QFont font(WindowFontFamily());
  // Qt's pixel size is the em height, which is what a negative Windows font
  // height means: the character height without internal leading.
  font.setPixelSize(characterHeight);
  return font;
}

TextCell WindowTextCell(const QFont& font) {
  const QFontMetrics metrics(font);
  TextCell cell{metrics.height(), metrics.ascent()};
  const QRawFont raw = QRawFont::fromFont(font);
  const QByteArray os2 = raw.fontTable("OS/2");
  // usWinAscent and usWinDescent sit at bytes 74 and 76 of every OS/2 table version.
  if (!raw.isValid() || os2.size() < 78 || raw.unitsPerEm() <= 0) return cell;
  const double scale = raw.pixelSize() / raw.unitsPerEm();
  const int ascent = static_cast<int>(std::lround(qFromBigEndian<quint16>(os2.constData() + 74) * scale));
  const int descent = static_cast<int>(std::lround(qFromBigEndian<quint16>(os2.constData() + 76) * scale));
  if (ascent <= 0 || descent < 0) return cell;
  return {ascent + descent, ascent};
}
