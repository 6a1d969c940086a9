/*
 * Grabs the widget into a pixmap and writes it as PNG, creating the folder first; an older picture
 * of that name is overwritten.
 */
#include "app/support/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace penwold::test {

QString saveScreenshot(QWidget& widget, const QString& name) {
  const QString folder = QStringLiteral(TESSALY_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString path = folder + "/" + name + ".png";
  widget.grab().save(path, "PNG");
  return path;
}

}  // namespace penwold::test
