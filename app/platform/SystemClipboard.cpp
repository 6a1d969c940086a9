/*
 * Puts text on the desktop clipboard and reads it back, building the data apart from handing it
 * over.
 */
#include "app/platform/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace penwold {

std::unique_ptr<QMimeData> SystemClipboard::mimeData(const QString& text, bool secret) {
  auto data = std::make_unique<QMimeData>();
  data->setText(text);
  // The mark is a second format beside the text, so a secret still pastes normally.
  if (secret) data->setData(QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret"));
  return data;
}

void SystemClipboard::setText(const QString& text, bool secret) {
  // The clipboard takes ownership of the data.
  QGuiApplication::clipboard()->setMimeData(mimeData(text, secret).release());
}

QString SystemClipboard::text() const {
  return QGuiApplication::clipboard()->text();
}

}  // namespace penwold
