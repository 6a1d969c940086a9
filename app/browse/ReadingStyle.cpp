/*
 * Builds the fonts, colours and icons of the reading screens. The proportional fonts start from
 * the application's font and the monospaced one from the system's fixed font, each with its size
 * set in pixels.
 */
#include "app/browse/ReadingStyle.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace penwold::ReadingStyle {
namespace {

QFont sized(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont f = QApplication::font();
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

}  // namespace

QFont body() { return sized(13); }
QFont callout() { return sized(12); }
QFont caption() { return sized(11); }
QFont caption2() { return sized(10); }
QFont caption2Medium() { return sized(10, QFont::Medium); }
QFont title3() { return sized(15); }

QFont monospacedCallout() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(12);
  return f;
}

QColor accent() { return QColor(0, 122, 255); }
// The last number is alpha out of 255, so 36 lets about 86% of the background through.
QColor quaternaryFill() { return QColor(116, 116, 128, 36); }
QColor secondaryText() { return QColor(60, 60, 67, 153); }
QColor errorText() { return QColor(215, 0, 21); }

QIcon symbol(const QString& name) {
  const QString path = QStringLiteral(":/symbols/%1.svg").arg(name);
  // A name with no resource gives a null icon, which a caller can test with isNull().
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

}  // namespace penwold::ReadingStyle
