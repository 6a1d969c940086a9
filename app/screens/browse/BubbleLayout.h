#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "store/VorpStore.h"

namespace penwold {

// Where the parts of one thread item go: the day header, the attachments,
// the text bubble and the detail line. Measuring and drawing both use it, so
// the thread can lay out thousands of messages without building a widget
// for each. Coordinates are relative to the item; sizes in pixels.
namespace BubbleLayout {

inline constexpr int horizontalMargin = 16;
inline constexpr int verticalMargin = 10;
inline constexpr int itemSpacing = 2;
inline constexpr int maxColumnWidth = 480;
inline constexpr int oppositeEdgeGap = 60;
inline constexpr int maxImageSide = 320;
inline constexpr int columnSpacing = 3;

// One attachment as the layout sees it.
struct AttachmentSlot {
  tessaly::VorpStore::AttachmentRef ref;
  // The stored object, when the archive holds the bytes.
  std::optional<std::string> file;
  // The picture's pixel size when it is drawn as a picture.
  std::optional<QSize> imageSize;
  bool hasFile() const { return file.has_value(); }
  bool isImage() const { return hasFile() && imageSize.has_value(); }
};

struct Geometry {
  int height = 0;  // the whole item, its spacing included
  QRect separator;  // empty when there is no day header
  QRect column;
  std::vector<QRect> attachments;
  QRect textBubble;  // empty when left out
  QRect text;        // the text (or the "Attachment" label) inside the bubble
  QRect detail;      // empty while hidden
};

// The picture's size on screen: scaled to fit `box` with its aspect kept.
QSize fitted(QSize image, QSize box);

// The text's size when wrapped at `maxWidth` in `font` (as the selectable
// label draws it).
QSize textSize(const QString& text, const QFont& font, int maxWidth);

Geometry measure(const tessaly::VorpStore::SearchHit& hit, const std::vector<AttachmentSlot>& attachments,
                 int width, bool separator, bool showDetail);

}  // namespace BubbleLayout
}  // namespace penwold
