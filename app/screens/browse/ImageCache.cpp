/*
 * Decodes pictures in background jobs and keeps the results by path in a cache bounded by memory.
 * A caller reads with image, calls request when that gives a null picture, and reads again after
 * decoded is emitted.
 */
#include "app/screens/browse/ImageCache.h"

#include <QImageReader>

#include <cmath>

#include "app/screens/browse/BubbleLayout.h"

namespace penwold {

ImageCache::ImageCache(std::shared_ptr<Executor> executor, qreal devicePixelRatio, QObject* parent)
    : QObject(parent),
      jobs_(std::move(executor)),
      maxPixels_(static_cast<int>(std::ceil(BubbleLayout::maxImageSide * std::max<qreal>(1.0, devicePixelRatio)))) {
  // A 640 by 480 picture at 4 bytes a pixel costs 1200 of these 98304 units, so about 81 such
  // pictures fit before older ones are dropped.
  cache_.setMaxCost(96 * 1024);  // kilobytes of decoded pixels
}

QImage ImageCache::image(const QString& path) const {
  const QImage* found = cache_.object(path);
  return found ? *found : QImage();
}

void ImageCache::request(const QString& path) {
  // A path that failed to decode is not tried again while it stays in failed_.
  if (cache_.contains(path) || pending_.contains(path) || failed_.contains(path)) return;
  pending_.insert(path);
  const int limit = maxPixels_;
  jobs_.start<QImage>(
      Jobs::Lane::read, [path, limit](const JobToken&) { return decode(path, limit); },
      [this, path](QImage image) {
        if (image.isNull()) {
          failed_.insert(path);
          Q_EMIT decodeFailed(path);
          return;
        }
        const int cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
        cache_.insert(path, new QImage(std::move(image)), cost);
        Q_EMIT decoded(path);
      },
      [this, path](const auto&) { pending_.remove(path); });
}

QImage ImageCache::decode(const QString& path, int maxPixels) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return {};
  // The limit is the same both ways, so a quarter turn applied on reading cannot exceed it. With a
  // limit of 640, 4000 by 3000 is read as 640 by 480; smaller pictures keep their size.
  if (size.width() > maxPixels || size.height() > maxPixels)
    reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio));
  QImage image = reader.read();
  return image;
}

}  // namespace penwold
