/*
 * Paints one attachment by hand, without child widgets, and turns clicks into signals.
 * setContent() stores what to show and the other methods read it: painting picks the picture or
 * the row form from asImage_, while clicks and the menu depend on whether file_ is set. The view
 * opens nothing itself; it emits a request and leaves the rest to whoever is connected.
 */
#include "app/screens/browse/AttachmentView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/model/AttachmentPresentation.h"
#include "app/theme/ReadingStyle.h"
#include "app/common/PlatformWords.h"

namespace penwold {

AttachmentView::AttachmentView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("attachmentView"));
  // The corners outside the rounded shape are not painted, so Qt must go on drawing what lies
  // behind this widget.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void AttachmentView::setContent(const tessaly::VorpStore::AttachmentRef& attachment,
                                const std::optional<std::string>& file, bool asImage, const QImage& image) {
  attachment_ = attachment;
  file_ = file;
  // The picture form needs the bytes. Without a file the view falls back to the row, whose note
  // covers the missing bytes.
  asImage_ = asImage && file.has_value();
  image_ = image;
  if (asImage_) {
    setToolTip(attachment.originalFilename ? QString::fromStdString(*attachment.originalFilename) : QString());
  } else {
    setToolTip(AttachmentPresentation::note(attachment, file.has_value()).tooltip);
  }
  setAccessibleName(AttachmentPresentation::title(attachment));
  setCursor(file_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void AttachmentView::setImage(const QImage& image) {
  image_ = image;
  update();
}

QMenu* AttachmentView::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("attachmentMenu"));
  if (!file_) return menu;
  // The actions hold copies, so a menu left open still acts on the attachment it was opened for if
  // setContent() gives this view another one meanwhile.
  const auto attachment = attachment_;
  const std::string file = *file_;
  menu->addAction(QStringLiteral("Open"), this, [this, attachment, file] { Q_EMIT openRequested(attachment, file); });
  menu->addAction(PlatformWords::text(QStringLiteral("Reveal in Finder")), this, [this, file] { Q_EMIT showInFolderRequested(file); });
  return menu;
}

void AttachmentView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF r = rect();
  if (asImage_) {
    QPainterPath clip;
    clip.addRoundedRect(r, 13, 13);
    p.setClipPath(clip);
    if (image_.isNull()) {
      p.fillRect(r, ReadingStyle::quaternaryFill());
    } else {
      // The picture is stretched to the whole view, so its proportions are right only if the view
      // was sized to match them.
      p.drawImage(r, image_);
    }
    return;
  }
  QPainterPath shape;
  shape.addRoundedRect(r, 11, 11);
  p.fillPath(shape, ReadingStyle::quaternaryFill());

  const int symbol = 20;
  const QRect symbolRect(10, (height() - symbol) / 2, symbol, symbol);
  const QIcon icon = ReadingStyle::symbol(AttachmentPresentation::symbolName(attachment_.mimeType));
  if (!icon.isNull()) p.drawPixmap(symbolRect, icon.pixmap(symbolRect.size(), devicePixelRatioF()));

  // QRect::right() is the last pixel inside, hence the + 1: the symbol covers 10 to 29 and the
  // text starts at 29 + 1 + 8 = 38. A view 240 wide leaves 240 - 38 - 10 = 192 for text; a very
  // narrow one gets 0, not a negative width.
  const int x = symbolRect.right() + 1 + 8;
  const int textWidth = std::max(0, width() - x - 10);
  const QFontMetrics nameMetrics(ReadingStyle::caption());
  const QFontMetrics noteMetrics(ReadingStyle::caption2());
  const auto note = AttachmentPresentation::note(attachment_, file_.has_value());
  // Both lines are centred as one block. With line heights of 14 and 12 the block is 14 + 1 + 12 =
  // 27, so in a view 44 high the name starts at 8 and the note at 23.
  const int block = nameMetrics.height() + (note.text.isEmpty() ? 0 : 1 + noteMetrics.height());
  int y = (height() - block) / 2;
  p.setFont(ReadingStyle::caption());
  p.setPen(palette().color(QPalette::WindowText));
  // Not clipped to the line: an underscore sits below the font's descent.
  p.drawText(QRect(x, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
             nameMetrics.elidedText(AttachmentPresentation::title(attachment_), Qt::ElideMiddle, textWidth));
  if (!note.text.isEmpty()) {
    y += nameMetrics.height() + 1;
    p.setFont(ReadingStyle::caption2());
    p.setPen(ReadingStyle::secondaryText());
    p.drawText(QRect(x, y, textWidth, noteMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
               noteMetrics.elidedText(note.text, Qt::ElideRight, textWidth));
  }
}

void AttachmentView::mousePressEvent(QMouseEvent* event) {
  // The attachment takes its clicks, so the bubble's detail line stays.
  event->accept();
}

void AttachmentView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Qt sends the release to the widget that took the press, even when the pointer has left it.
  // Letting go outside therefore cancels the click.
  if (event->button() == Qt::LeftButton && file_ && rect().contains(event->position().toPoint()))
    Q_EMIT openRequested(attachment_, *file_);
}

void AttachmentView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = buildMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Delete on close never applies to a menu that is not shown, so an empty one is deleted here; it
  // would otherwise stay until its parent goes.
  if (menu->actions().isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

}  // namespace penwold
