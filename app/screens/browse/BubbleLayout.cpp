/*
 * Computes the rectangles of one message's parts, relative to the item's top left corner. The work
 * in measure runs in two passes: it first sizes the parts, so that the column's final width is
 * known, and then stacks them downwards with a running y. Pictures are sized by fitted, other
 * attachments by rowSize and message text by textSize. No state is kept between calls.
 */
#include "app/screens/browse/BubbleLayout.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "app/model/AttachmentPresentation.h"
#include "app/screens/browse/MessageBubbleText.h"
#include "app/theme/EmojiText.h"
#include "app/theme/ReadingStyle.h"

namespace penwold::BubbleLayout {
namespace {

constexpr int kBubblePadX = 11;
constexpr int kBubblePadY = 7;
constexpr int kRowPadX = 10;
constexpr int kRowPadY = 7;
constexpr int kRowSymbol = 20;
constexpr int kRowGap = 8;
constexpr int kLabelSymbol = 14;

int lineHeight(const QFont& font) {
  return QFontMetrics(font).height();
}

// With a 100 px title and no note the width is 10 + 20 + 8 + 100 + 2 + 10 = 150. The height is
// never below 7 + 20 + 7 = 34, because the symbol sets it when the text is lower. A long title is
// cut off at maxWidth, not wrapped, so it adds no height.
QSize rowSize(const AttachmentSlot& a, int maxWidth) {
  const QFontMetrics name(ReadingStyle::caption());
  const QFontMetrics small(ReadingStyle::caption2());
  const auto note = AttachmentPresentation::note(a.ref, a.hasFile());
  int textWidth = name.horizontalAdvance(AttachmentPresentation::title(a.ref));
  int textHeight = name.height();
  if (!note.text.isEmpty()) {
    textWidth = std::max(textWidth, small.horizontalAdvance(note.text));
    textHeight += 1 + small.height();
  }
  const int width = std::min(maxWidth, kRowPadX + kRowSymbol + kRowGap + textWidth + 2 + kRowPadX);
  const int height = kRowPadY + std::max(kRowSymbol, textHeight) + kRowPadY;
  return {width, height};
}

}  // namespace

// Small pictures are enlarged as well: in a 320 by 320 box, 640 by 480 becomes 320 by 240 and 100
// by 50 becomes 320 by 160. An empty picture or box gives 0 by 0.
QSize fitted(QSize image, QSize box) {
  if (image.isEmpty() || box.isEmpty()) return {0, 0};
  return image.scaled(box, Qt::KeepAspectRatio);
}

QSize textSize(const QString& text, const QFont& font, int maxWidth) {
  QString laid = text;
  // QTextLayout starts a new line at LineSeparator, not at a newline character. One character
  // replaces one, so positions in the text do not shift.
  laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laid, font);
  // Emoji are measured in the colour font they are drawn in.
  layout.setFormats(EmojiText::formats(laid));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  qreal width = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(maxWidth);
    height += line.height();
    width = std::max(width, line.naturalTextWidth());
  }
  layout.endLayout();
  // Keeps the result at least one line high when the layout yields no height.
  if (height <= 0) height = QFontMetrics(font).height();
  return {std::min(maxWidth, static_cast<int>(std::ceil(width)) + 2), static_cast<int>(std::ceil(height))};
}

Geometry measure(const tessaly::VorpStore::SearchHit& hit, const std::vector<AttachmentSlot>& attachments, int width,
                 bool separator, bool showDetail) {
  Geometry g;
  int y = 0;
  if (separator && hit.date) {
    const int h = 10 + lineHeight(ReadingStyle::caption2Medium()) + 10;
    g.separator = QRect(0, 0, width, h);
    y = h;
  }
  y += 1;  // the row's padding

  // A width of 500 gives min(480, 440) = 440, a width of 700 gives 480, and a width of 80 gives 40
  // instead of 20, so the column can then reach into the opposite gap.
  const int columnMax = std::max(40, std::min(maxColumnWidth, width - oppositeEdgeGap));
  std::vector<QSize> sizes;
  int columnWidth = 0;
  for (const auto& a : attachments) {
    const QSize s = a.isImage() ? fitted(*a.imageSize, QSize(std::min(maxImageSide, columnMax), maxImageSide))
                                : rowSize(a, columnMax);
    sizes.push_back(s);
    columnWidth = std::max(columnWidth, s.width());
  }

  QSize bubble;
  QSize inner;
  if (MessageBubbleText::showsTextBubble(hit, attachments.size())) {
    if (MessageBubbleText::showsStoredText(hit)) {
      inner = textSize(QString::fromStdString(*hit.text), ReadingStyle::body(), columnMax - 2 * kBubblePadX);
    } else {
      const QFontMetrics label(ReadingStyle::callout());
      inner = QSize(kLabelSymbol + 4 + label.horizontalAdvance(QStringLiteral("Attachment")) + 2,
                    std::max(kLabelSymbol, label.height()));
    }
    bubble = QSize(inner.width() + 2 * kBubblePadX, inner.height() + 2 * kBubblePadY);
    columnWidth = std::max(columnWidth, bubble.width());
  }

  QSize detail;
  if (showDetail) {
    const QFontMetrics small(ReadingStyle::caption2());
    int w = 0;
    const QString time = MessageBubbleText::detailTime(hit);
    if (!time.isEmpty()) w += small.horizontalAdvance(time);
    if (MessageBubbleText::isCorroborated(hit)) {
      if (w > 0) w += 6;
      w += 12 + 2 + small.horizontalAdvance(QString::number(hit.seenIn.size()));
    }
    // The width of at least 1 keeps the rectangle non-empty when there is neither a time nor a
    // count, since an empty one means the line is hidden.
    detail = QSize(std::max(w, 1), small.height());
    columnWidth = std::max(columnWidth, detail.width());
  }

  const bool trailing = hit.isFromMe;
  const int columnX = trailing ? width - columnWidth : 0;
  // Reads y by reference, so y must already stand at the part's top when this is called. It also
  // needs the final columnWidth: in a 500 px item with a 200 px column, a 120 px part of an own
  // message gets x = 300 + 200 - 120 = 380.
  const auto place = [&](QSize s) {
    const int x = trailing ? columnX + columnWidth - s.width() : columnX;
    return QRect(QPoint(x, y), s);
  };
  const int columnTop = y;
  bool first = true;
  for (const QSize& s : sizes) {
    if (!first) y += columnSpacing;
    first = false;
    g.attachments.push_back(place(s));
    y += s.height();
  }
  // A default QSize is empty, so a message without a text bubble adds neither height nor spacing
  // here.
  if (!bubble.isEmpty()) {
    if (!first) y += columnSpacing;
    first = false;
    g.textBubble = place(bubble);
    g.text = QRect(g.textBubble.topLeft() + QPoint(kBubblePadX, kBubblePadY), inner);
    y += bubble.height();
  }
  if (showDetail) {
    if (!first) y += columnSpacing;
    g.detail = place(detail);
    y += detail.height();
  }
  g.column = QRect(columnX, columnTop, columnWidth, y - columnTop);
  y += 1;  // the row's padding
  // A lone 30 px bubble without header or detail gives 1 + 30 + 1 + 2 = 34.
  g.height = y + itemSpacing;
  return g;
}

}  // namespace penwold::BubbleLayout
