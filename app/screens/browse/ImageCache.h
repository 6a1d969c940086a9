#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

#include "app/model/Executor.h"
#include "app/model/Jobs.h"

namespace penwold {

// Pictures of attachments, decoded off the main thread at most 320×320
// points at the screen's pixel ratio, and kept in memory only (never
// written anywhere). A file that does not decode is remembered, so the
// thread can show it as a row instead.
class ImageCache final : public QObject {
  Q_OBJECT

 public:
  ImageCache(std::shared_ptr<Executor> executor, qreal devicePixelRatio, QObject* parent = nullptr);

  // The decoded picture, or a null image while it is not (yet) decoded.
  QImage image(const QString& path) const;
  bool failed(const QString& path) const { return failed_.contains(path); }
  // Starts decoding unless the picture is cached, pending or failed.
  void request(const QString& path);

  // The decode of one file: scaled down (never up) to fit the limit.
  static QImage decode(const QString& path, int maxPixels);

 Q_SIGNALS:
  void decoded(const QString& path);
  void decodeFailed(const QString& path);

 private:
  Jobs jobs_;
  int maxPixels_;
  mutable QCache<QString, QImage> cache_;
  QSet<QString> pending_;
  QSet<QString> failed_;
};

}  // namespace penwold
