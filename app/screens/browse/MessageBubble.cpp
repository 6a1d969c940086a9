/*
 * Shows one message of a thread by mixing child widgets with its own painting. setContent is the
 * entry point: it stores the hit, the slots and the measured geometry, then fills the labels and
 * attachment views. The bubble fill, the "Attachment" label and the detail line are drawn in
 * paintEvent from that stored state, so the widget measures no height itself. Clicks and hover
 * leave as signals or tooltips, tested against the same geometry. The widget is reused for other
 * messages, so setContent must reset whatever the previous message left behind.
 */
#include "app/screens/browse/MessageBubble.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "app/screens/browse/AttachmentView.h"
#include "app/screens/browse/MessageBubbleText.h"
#include "app/theme/EmojiText.h"
#include "app/theme/ReadingStyle.h"
#include "app/theme/Theme.h"

namespace penwold {

MessageBubble::MessageBubble(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("messageBubble"));
  separator_ = new QLabel(this);
  separator_->setObjectName(QStringLiteral("dateSeparator"));
  separator_->setAlignment(Qt::AlignCenter);
  separator_->setFont(ReadingStyle::caption2Medium());
  Theme::tint(*separator_, Theme::Tint::secondary);

  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("messageText"));
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setFont(ReadingStyle::body());
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setContentsMargins(0, 0, 0, 0);
  // A label with selectable text handles the mouse itself, so its clicks do not reach
  // mouseReleaseEvent below. The filter lets the bubble see them as well.
  text_->installEventFilter(this);
}

// The vector of views can be longer than the slots, because surplus views are kept hidden for
// reuse. Here just those that belong to the present message are returned, in slot order.
std::vector<AttachmentView*> MessageBubble::attachmentViews() const {
  std::vector<AttachmentView*> out;
  for (size_t i = 0; i < slots_.size() && i < attachmentViews_.size(); ++i) out.push_back(attachmentViews_[i]);
  return out;
}

// The geometry must have been measured for this same hit and these slots: geometry.attachments is
// read by slot index without a bounds check.
void MessageBubble::setContent(const tessaly::VorpStore::SearchHit& hit,
                               std::vector<BubbleLayout::AttachmentSlot> attachments,
                               const BubbleLayout::Geometry& geometry, bool showDetail, const ImageLookup& images) {
  hit_ = hit;
  slots_ = std::move(attachments);
  geometry_ = geometry;
  showDetail_ = showDetail;

  separator_->setVisible(!geometry.separator.isEmpty());
  if (!geometry.separator.isEmpty()) {
    separator_->setText(MessageBubbleText::separator(hit.date));
    separator_->setGeometry(geometry.separator);
  }

  // Views are added but not removed. A bubble that showed 3 attachments and now gets 1 uses the
  // first view and hides the other two. The signals are therefore connected once, when a view is
  // made.
  while (attachmentViews_.size() < slots_.size()) {
    auto* view = new AttachmentView(this);
    connect(view, &AttachmentView::openRequested, this, &MessageBubble::openRequested);
    connect(view, &AttachmentView::showInFolderRequested, this, &MessageBubble::showInFolderRequested);
    attachmentViews_.push_back(view);
  }
  for (size_t i = 0; i < attachmentViews_.size(); ++i) {
    AttachmentView* view = attachmentViews_[i];
    if (i >= slots_.size()) {
      view->hide();
      continue;
    }
    const auto& slot = slots_[i];
    view->setContent(slot.ref, slot.file, slot.isImage(), slot.isImage() ? images(slot) : QImage());
    view->setGeometry(geometry.attachments[i]);
    view->show();
  }

  // A true result from showsStoredText also means hit.text holds a value, which the dereference
  // below relies on. The label gets the stored text, not the cleaned one.
  const bool storedText = !geometry.textBubble.isEmpty() && MessageBubbleText::showsStoredText(hit);
  text_->setVisible(storedText);
  if (storedText) {
    EmojiText::show(*text_, QString::fromStdString(*hit.text));
    // White on the accent fill of a sent message.
    Theme::tint(*text_, hit.isFromMe ? std::optional<Theme::Tint>(Theme::Tint::onAccent) : std::nullopt);
    text_->setGeometry(geometry.text);
  }

  setToolTip(MessageBubbleText::tooltip(hit));
  setAccessibleName(MessageBubbleText::accessibilityLabel(hit));
  std::vector<tessaly::VorpStore::AttachmentRef> refs;
  for (const auto& s : slots_) refs.push_back(s.ref);
  setAccessibleDescription(MessageBubbleText::accessibilitySummary(hit, refs));
  // The painted parts read hit_ and geometry_, which no child widget watches, so a repaint must be
  // asked for.
  update();
}

void MessageBubble::refreshImages(const ImageLookup& images) {
  for (size_t i = 0; i < slots_.size() && i < attachmentViews_.size(); ++i) {
    if (slots_[i].isImage()) attachmentViews_[i]->setImage(images(slots_[i]));
  }
}

void MessageBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!geometry_.textBubble.isEmpty()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(geometry_.textBubble), 15, 15);
    p.fillPath(shape, hit_.isFromMe ? ReadingStyle::accent() : ReadingStyle::quaternaryFill());
    if (!MessageBubbleText::showsStoredText(hit_)) {
      // The "Attachment" label with its paperclip.
      const QColor ink = hit_.isFromMe ? QColor(Qt::white) : ReadingStyle::secondaryText();
      const QRect t = geometry_.text;
      const QIcon clip = ReadingStyle::symbol(QStringLiteral("paperclip"));
      const QRect at(t.left(), t.top() + (t.height() - 14) / 2, 14, 14);
      if (!clip.isNull()) p.drawPixmap(at, clip.pixmap(at.size(), devicePixelRatioF()));
      p.setFont(ReadingStyle::callout());
      p.setPen(ink);
      p.drawText(t.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Attachment"));
    }
  }
  if (!geometry_.detail.isEmpty()) {
    p.setFont(ReadingStyle::caption2());
    p.setPen(ReadingStyle::secondaryText());
    QRect d = geometry_.detail;
    const QString time = MessageBubbleText::detailTime(hit_);
    const QFontMetrics m(ReadingStyle::caption2());
    // x is the pen position along the detail line. An undated message leaves it at the left edge,
    // so the seal and the count move up to take the place of the time.
    int x = d.left();
    if (!time.isEmpty()) {
      p.drawText(QRect(x, d.top(), m.horizontalAdvance(time) + 1, d.height()), Qt::AlignVCenter, time);
      x += m.horizontalAdvance(time) + 6;
    }
    if (MessageBubbleText::isCorroborated(hit_)) {
      const QIcon seal = ReadingStyle::symbol(QStringLiteral("checkmark.seal.fill"));
      const QRect at(x, d.top() + (d.height() - 12) / 2, 12, 12);
      if (!seal.isNull()) p.drawPixmap(at, seal.pixmap(at.size(), devicePixelRatioF()));
      x += 14;
      const QString n = QString::number(hit_.seenIn.size());
      p.drawText(QRect(x, d.top(), m.horizontalAdvance(n) + 1, d.height()), Qt::AlignVCenter, n);
    }
  }
}

void MessageBubble::mouseReleaseEvent(QMouseEvent* event) {
  // The column excludes the day header and the empty space beside the message, so a click there
  // toggles nothing.
  if (event->button() == Qt::LeftButton && geometry_.column.contains(event->position().toPoint()))
    Q_EMIT detailToggled(hit_.guid);
  QWidget::mouseReleaseEvent(event);
}

bool MessageBubble::eventFilter(QObject* watched, QEvent* event) {
  // A click on the selectable text toggles the detail line too, unless it
  // made a selection.
  if (watched == text_ && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && !text_->hasSelectedText()) Q_EMIT detailToggled(hit_.guid);
  }
  return QWidget::eventFilter(watched, event);
}

bool MessageBubble::event(QEvent* event) {
  // Over the detail line of a corroborated message the list of sources replaces the date tooltip.
  // Elsewhere the base class shows the one given to setToolTip.
  if (event->type() == QEvent::ToolTip && !geometry_.detail.isEmpty() && MessageBubbleText::isCorroborated(hit_)) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (geometry_.detail.contains(help->pos())) {
      QToolTip::showText(help->globalPos(), MessageBubbleText::corroborationTooltip(hit_), this);
      return true;
    }
  }
  return QWidget::event(event);
}

}  // namespace penwold
