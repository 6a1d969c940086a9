/*
 * Shows a long thread with few widgets: heights are known for all messages, but bubbles exist just
 * for those near the view. relayout() measures items, sums their heights into tops_ and sets the
 * scroll range; place() then puts bubbles at those positions less the scroll value, taking them
 * from a pool of spare ones. Items, tops_ and placed_ share the index of the model's messages, so
 * a page added in front shifts them together. Changes of height follow one order: capture an
 * anchor, invalidate, relayout, restore the anchor.
 */
#include "app/screens/browse/ThreadColumn.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

#include "app/screens/browse/ImageCache.h"
#include "app/screens/browse/MessageBubble.h"
#include "app/model/ReadingServices.h"
#include "app/theme/ReadingStyle.h"
#include "app/theme/Theme.h"
#include "app/model/ThreadModel.h"
#include "app/model/ThreadPaging.h"

namespace penwold {
namespace {

constexpr int kButtonHeight = 28;
constexpr int kButtonPad = 8;

}  // namespace

ThreadColumn::ThreadColumn(ThreadModel& model, ReadingServices& services, ImageCache& images, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), services_(services), images_(images) {
  setObjectName(QStringLiteral("threadColumn"));
  // Heights depend on the width. A bar that came and went with the content would change the width
  // and force the messages to be measured again.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  verticalScrollBar()->setSingleStep(24);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);

  // A child of the viewport, so place() can scroll it along with the messages.
  header_ = new QWidget(viewport());
  loadEarlier_ = new QPushButton(header_);
  loadEarlier_->setObjectName(QStringLiteral("loadEarlierButton"));
  loadEarlier_->setIcon(ReadingStyle::symbol(QStringLiteral("arrow.up")));
  progress_ = new QProgressBar(header_);
  progress_->setObjectName(QStringLiteral("loadEarlierProgress"));
  // An empty range makes the bar a busy indicator, since the progress of a page is not known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(60, 6);
  failure_ = new QLabel(header_);
  failure_->setObjectName(QStringLiteral("pageFailure"));
  failure_->setWordWrap(true);
  failure_->setFont(ReadingStyle::caption());
  Theme::tint(*failure_, Theme::Tint::red);

  connect(loadEarlier_, &QPushButton::clicked, &model_, &ThreadModel::loadEarlier);
  // The header changes height with its state; the messages in view stay put.
  const auto headerChanged = [this] {
    // The anchor must be taken while tops_ still has the old positions. updateHeader() comes
    // before relayout(), which adds the header's height to the first top.
    const auto anchor = captureAnchor();
    updateHeader();
    relayout();
    if (anchor) restoreAnchor(*anchor);
  };
  connect(&model_, &ThreadModel::isLoadingChanged, this, headerChanged);
  connect(&model_, &ThreadModel::failureChanged, this, headerChanged);
  // Taken before the model changes its messages, and used by onPagePrepended once the new ones are
  // in.
  connect(&model_, &ThreadModel::pageAboutToBeApplied, this, [this] { pendingAnchor_ = captureAnchor(); });
  connect(&model_, &ThreadModel::firstPageApplied, this, &ThreadColumn::onFirstPage);
  connect(&model_, &ThreadModel::pagePrepended, this, &ThreadColumn::onPagePrepended);
  // The path is not compared: the bubbles in place look their pictures up again. A picture fills a
  // space that was already measured, so no relayout is needed.
  connect(&images_, &ImageCache::decoded, this, [this](const QString&) {
    for (auto& [index, bubble] : placed_) bubble->refreshImages([this](const auto& s) { return imageFor(s); });
  });
  connect(&images_, &ImageCache::decodeFailed, this, [this](const QString& path) {
    // A picture whose header read but whose pixels do not decode falls back
    // to the row form, which is of another height.
    const std::string file = path.toStdString();
    std::vector<std::string> affected;
    // The search covers the whole thread, since several messages can refer to one file. A message
    // found twice does no harm: the second invalidate() just marks it again.
    for (size_t i = 0; i < items_.size(); ++i) {
      for (const auto& ref : model_.attachments(items_[i].guid)) {
        const auto stored = services_.attachmentFile(model_.owner().toStdString(), ref);
        if (stored && *stored == file) {
          undecodable_.insert(ref.guid);
          affected.push_back(items_[i].guid);
        }
      }
    }
    const auto anchor = captureAnchor();
    for (const auto& guid : affected) invalidate(guid);
    relayout();
    if (anchor) restoreAnchor(*anchor);
  });
  updateHeader();
}

// The bubbles are children of the viewport, and Qt deletes them with it.
ThreadColumn::~ThreadColumn() = default;

// The floor of 100 keeps the text measurable in a very narrow window: a viewport 60 wide is still
// laid out at 100, and the rest is cut off.
int ThreadColumn::contentWidth() const {
  return std::max(100, viewport()->width() - 2 * BubbleLayout::horizontalMargin);
}

int ThreadColumn::headerHeight() const {
  // isHidden() reports the explicit choice made in updateHeader(). isVisible() would also be false
  // while the window is not shown yet, and the header would then be measured as 0. Without a
  // failure the height is 8 + 28 + 8 = 44.
  if (header_->isHidden()) return 0;
  int h = kButtonPad + kButtonHeight + kButtonPad;
  if (!failure_->isHidden()) h += failure_->heightForWidth(contentWidth()) + 4;
  return h;
}

// Sets state and text but moves nothing; the height may change, so a relayout() has to follow once
// messages are laid out.
void ThreadColumn::updateHeader() {
  const bool shown = model_.showsLoadEarlier();
  header_->setVisible(shown);
  const bool loading = model_.isLoading();
  // Text and icon go while loading, because the progress bar lies over the middle of the button.
  loadEarlier_->setText(loading ? QString() : model_.loadEarlierTitle());
  loadEarlier_->setIcon(loading ? QIcon() : ReadingStyle::symbol(QStringLiteral("arrow.up")));
  progress_->setVisible(loading);
  failure_->setText(model_.failure());
  failure_->setVisible(!model_.failure().isEmpty());
}

void ThreadColumn::rebuildItems() {
  const auto& messages = model_.messages();
  items_.clear();
  items_.reserve(messages.size());
  indexByGUID_.clear();
  for (size_t i = 0; i < messages.size(); ++i) {
    // A width of -1 matches no real width, so relayout() will measure the item.
    items_.push_back(Item{messages[i].guid, -1, 0, ThreadPaging::startsNewDay(messages, i)});
    indexByGUID_[messages[i].guid] = i;
  }
  // Placed bubbles are keyed by the old indexes, which now mean other messages.
  releasePlaced();
}

void ThreadColumn::onFirstPage() {
  rebuildItems();
  // The header comes first, as its height moves the messages and so the end of the scroll range.
  updateHeader();
  relayout();
  // Once, when the first page is in: the newest message at the bottom.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  place();
}

// The model must already hold the new messages, with the `count` added ones at the front.
void ThreadColumn::onPagePrepended(int count) {
  // The exchange empties the pending anchor, so a later page cannot restore a stale one.
  const auto anchor = std::exchange(pendingAnchor_, std::nullopt);
  const auto& messages = model_.messages();
  std::vector<Item> added;
  added.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    added.push_back(Item{messages[static_cast<size_t>(i)].guid, -1, 0, ThreadPaging::startsNewDay(messages, i)});
  items_.insert(items_.begin(), added.begin(), added.end());
  // The old first message may lose its day header now that one precedes it.
  if (static_cast<size_t>(count) < items_.size()) {
    Item& old = items_[static_cast<size_t>(count)];
    const bool separator = ThreadPaging::startsNewDay(messages, static_cast<size_t>(count));
    if (separator != old.separator) {
      old.separator = separator;
      old.width = -1;
    }
  }
  indexByGUID_.clear();
  for (size_t i = 0; i < items_.size(); ++i) indexByGUID_[items_[i].guid] = i;
  // The bubbles in view keep their messages, now `count` places further on;
  // the old first one is laid out again when its header changed.
  std::map<size_t, MessageBubble*> shifted;
  for (auto& [index, bubble] : placed_) {
    // With 50 messages added, the bubble at index 3 now belongs at index 53.
    const size_t moved = index + static_cast<size_t>(count);
    if (items_[moved].width == -1) {
      bubble->hide();
      spare_.push_back(bubble);
    } else {
      shifted.emplace(moved, bubble);
    }
  }
  placed_ = std::move(shifted);
  updateHeader();
  relayout();
  if (anchor) restoreAnchor(*anchor);
  place();
}

// Bubbles are hidden and pooled instead of deleted, so scrolling does not keep building widgets.
// bubbles_ still lists them.
void ThreadColumn::releasePlaced() {
  for (auto& [index, bubble] : placed_) {
    bubble->hide();
    spare_.push_back(bubble);
  }
  placed_.clear();
}

std::vector<BubbleLayout::AttachmentSlot> ThreadColumn::slotsFor(size_t index) {
  std::vector<BubbleLayout::AttachmentSlot> out;
  const std::string owner = model_.owner().toStdString();
  for (const auto& ref : model_.attachments(items_[index].guid)) {
    BubbleLayout::AttachmentSlot slot;
    slot.ref = ref;
    slot.file = services_.attachmentFile(owner, ref);
    // A size is given only when the file is there and has not failed to decode. Without one the
    // attachment is measured in its row form.
    if (slot.file && !undecodable_.count(ref.guid)) slot.imageSize = model_.imageSize(ref.guid);
    out.push_back(std::move(slot));
  }
  return out;
}

// The result depends on the width, the day header, the open detail line and the files at hand.
// relayout() notices a new width by itself; the other changes need the item's width set to -1.
BubbleLayout::Geometry ThreadColumn::geometryFor(size_t index, int width) {
  const auto& hit = model_.messages()[index];
  return BubbleLayout::measure(hit, slotsFor(index), width, items_[index].separator,
                               detailShown_.count(hit.guid) > 0);
}

void ThreadColumn::invalidate(const std::string& guid) {
  const auto found = indexByGUID_.find(guid);
  if (found == indexByGUID_.end()) return;
  items_[found->second].width = -1;
  const auto placed = placed_.find(found->second);
  // place() does not refill a bubble that stays placed, so it has to be given up here to get its
  // new content. The caller must call relayout() afterwards.
  if (placed != placed_.end()) {
    placed->second->hide();
    spare_.push_back(placed->second);
    placed_.erase(placed);
  }
}

void ThreadColumn::relayout() {
  const int width = contentWidth();
  tops_.resize(items_.size());
  int y = BubbleLayout::verticalMargin + headerHeight();
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    // Heights are kept per width, so a relayout at the same width measures just the items marked
    // with -1. The positions are summed afresh: with a start of 60 and heights of 40 and 70, the
    // tops are 60 and 100, and y ends at 170.
    if (item.width != width) {
      item.height = geometryFor(i, width).height;
      item.width = width;
    }
    tops_[i] = y;
    y += item.height;
  }
  totalHeight_ = y + BubbleLayout::verticalMargin;
  laidOut_ = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  // A shorter range can clamp the value, which scrolls and calls place() at once, so tops_ must be
  // complete by this line.
  bar->setRange(0, std::max(0, totalHeight_ - viewport()->height()));
  place();
}

void ThreadColumn::place() {
  // Scroll events can come before the first relayout, when there are no positions yet.
  if (!laidOut_) return;
  const int value = verticalScrollBar()->value();
  const int viewHeight = viewport()->height();
  const int width = contentWidth();

  // The header.
  if (!header_->isHidden()) {
    // Positions in the viewport are content positions less the scroll value; the bubbles below
    // follow the same rule.
    header_->setGeometry(BubbleLayout::horizontalMargin, BubbleLayout::verticalMargin - value, width,
                         headerHeight());
    loadEarlier_->setGeometry(0, kButtonPad, width, kButtonHeight);
    progress_->move((width - progress_->width()) / 2, kButtonPad + (kButtonHeight - progress_->height()) / 2);
    if (!failure_->isHidden())
      failure_->setGeometry(0, kButtonPad + kButtonHeight + 4, width, failure_->heightForWidth(width));
  }

  // The range in view, with one screen of margin either side.
  const int from = value - viewHeight;
  const int to = value + 2 * viewHeight;
  // Finds the first top beyond `from`, then steps back to the item that spans it. With tops 60,
  // 100 and 170 and `from` at 120 the search gives 2, so first is 1, the item from 100 to 170.
  size_t first = static_cast<size_t>(std::upper_bound(tops_.begin(), tops_.end(), from) - tops_.begin());
  if (first > 0) --first;
  size_t last = first;
  while (last < items_.size() && tops_[last] < to) ++last;

  // Recycle the bubbles that left the range.
  for (auto it = placed_.begin(); it != placed_.end();) {
    // `last` is one past the end. Bubbles are freed before new ones are needed, so this same pass
    // can reuse them.
    if (it->first < first || it->first >= last) {
      it->second->hide();
      spare_.push_back(it->second);
      it = placed_.erase(it);
    } else {
      ++it;
    }
  }

  const auto lookup = [this](const BubbleLayout::AttachmentSlot& s) { return imageFor(s); };
  for (size_t i = first; i < last; ++i) {
    MessageBubble* bubble;
    const auto found = placed_.find(i);
    if (found != placed_.end()) {
      // A bubble already in place keeps its content and is just moved.
      bubble = found->second;
    } else {
      if (!spare_.empty()) {
        bubble = spare_.back();
        spare_.pop_back();
      } else {
        bubble = new MessageBubble(viewport());
        // Connected once per widget, not per message: the signal carries the guid, so the handler
        // also fits later messages.
        connect(bubble, &MessageBubble::detailToggled, this, [this](const std::string& guid) {
          const auto anchor = captureAnchor();
          // erase() returns 0 when the detail line was closed, and then it is opened.
          if (!detailShown_.erase(guid)) detailShown_.insert(guid);
          invalidate(guid);
          relayout();
          if (anchor) restoreAnchor(*anchor);
          keepWhollyInView(guid);
        });
        connect(bubble, &MessageBubble::openRequested, this, &ThreadColumn::openRequested);
        connect(bubble, &MessageBubble::showInFolderRequested, this, &ThreadColumn::showInFolderRequested);
        bubbles_.push_back(bubble);
      }
      const auto geometry = geometryFor(i, width);
      if (geometry.height != items_[i].height) {
        // The stored bytes changed since the height was measured (a
        // picture arrived or went): lay the column out again soon.
        items_[i].width = -1;
        // Several bubbles can find a changed height in one pass; the flag lets them share one
        // relayout. It is queued because relayout() rewrites tops_ and calls place(), which is
        // still looping here.
        if (!relayoutPosted_) {
          relayoutPosted_ = true;
          QMetaObject::invokeMethod(
              this,
              [this] {
                relayoutPosted_ = false;
                const auto anchor = captureAnchor();
                relayout();
                if (anchor) restoreAnchor(*anchor);
              },
              Qt::QueuedConnection);
        }
      }
      bubble->setContent(model_.messages()[i], slotsFor(i), geometry, detailShown_.count(items_[i].guid) > 0,
                         lookup);
      placed_[i] = bubble;
    }
    // The stored height is used even if the geometry just measured differs, so neighbours do not
    // overlap before the queued relayout corrects the positions.
    bubble->setGeometry(BubbleLayout::horizontalMargin, tops_[i] - value, width, items_[i].height);
    bubble->show();
  }
}

QImage ThreadColumn::imageFor(const BubbleLayout::AttachmentSlot& slot) {
  if (!slot.file) return {};
  const QString path = QString::fromStdString(*slot.file);
  QImage image = images_.image(path);
  if (!image.isNull()) return image;
  // May be repeated for each lookup, since a cached, pending or failed picture is not decoded
  // again. The null image returned meanwhile is replaced when decoded() arrives.
  images_.request(path);
  return images_.image(path);  // an executor that ran at once has it now
}

std::optional<ThreadColumn::Anchor> ThreadColumn::captureAnchor() const {
  const auto guid = firstVisibleGUID();
  if (!guid) return std::nullopt;
  const auto top = screenTop(*guid);
  if (!top) return std::nullopt;
  // The offset is the message's top relative to the view's top, and is negative when the message
  // is partly scrolled away.
  return Anchor{*guid, *top};
}

void ThreadColumn::restoreAnchor(const Anchor& anchor) {
  const auto found = indexByGUID_.find(anchor.guid);
  if (found == indexByGUID_.end()) return;
  // With a top of 1000 and a scroll value of 1030 the offset is -30. If 4000 of new content comes
  // in above, the top is 5000 and the value becomes 5030, so the message stays where it was. Near
  // the ends the scroll bar clamps the value.
  verticalScrollBar()->setValue(tops_[found->second] - anchor.offset);
  place();
}

std::optional<std::string> ThreadColumn::firstVisibleGUID() const {
  // Between a change of the items and the next relayout the two sizes can differ, and the old
  // positions must not be used.
  if (!laidOut_ || items_.empty() || tops_.size() != items_.size()) return std::nullopt;
  const int value = verticalScrollBar()->value();
  for (size_t i = static_cast<size_t>(
           std::max<std::ptrdiff_t>(0, (std::upper_bound(tops_.begin(), tops_.end(), value) - tops_.begin()) - 1));
       i < items_.size(); ++i) {
    // The item found by its top may end just at the view's edge, so the search goes on to one with
    // some part below it. While the view is still at the header this is the first message.
    if (tops_[i] + items_[i].height > value) return items_[i].guid;
  }
  return std::nullopt;
}

std::optional<int> ThreadColumn::screenTop(const std::string& guid) const {
  const auto found = indexByGUID_.find(guid);
  if (found == indexByGUID_.end() || found->second >= tops_.size()) return std::nullopt;
  return tops_[found->second] - verticalScrollBar()->value();
}

// In thread order, as the map is sorted by index. Bubbles in the margin above and below the view
// are included.
std::vector<MessageBubble*> ThreadColumn::placedBubbles() const {
  std::vector<MessageBubble*> out;
  for (const auto& [index, bubble] : placed_) out.push_back(bubble);
  return out;
}

void ThreadColumn::keepWhollyInView(const std::string& guid) {
  // A detail line that opens below the view (the last message of a thread)
  // is brought into it.
  const auto found = indexByGUID_.find(guid);
  if (found == indexByGUID_.end() || found->second >= tops_.size()) return;
  QScrollBar* bar = verticalScrollBar();
  const int bottom = tops_[found->second] + items_[found->second].height;
  const int below = bottom - (bar->value() + viewport()->height());
  if (below <= 0) return;
  // Scrolls down just far enough, but not past the message's own top. With a view of 600 at 900
  // and a message from 1000 to 1700, 200 are missing; the value stops at 1000 instead of 1100, so
  // a message taller than the view shows its beginning.
  bar->setValue(std::min(bar->value() + below, tops_[found->second]));
  place();
}

bool ThreadColumn::scrollTo(const std::string& guid, int margin) {
  const auto found = indexByGUID_.find(guid);
  if (found == indexByGUID_.end() || found->second >= tops_.size()) return false;
  // The margin leaves that much space above the message, as far as the scroll range allows.
  verticalScrollBar()->setValue(tops_[found->second] - margin);
  place();
  return true;
}

MessageBubble* ThreadColumn::bubbleFor(const std::string& guid) const {
  const auto found = indexByGUID_.find(guid);
  if (found == indexByGUID_.end()) return nullptr;
  const auto placed = placed_.find(found->second);
  // Null also for a message that is in the thread but too far from the view to have a bubble.
  return placed == placed_.end() ? nullptr : placed->second;
}

void ThreadColumn::layoutNow() {
  relayout();
}

void ThreadColumn::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const auto anchor = captureAnchor();
  // Must be read before relayout() changes the maximum. A thread shorter than the view counts as
  // being at the bottom.
  const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  relayout();
  // After a change of width, a reader at the end stays at the end, since rewrapped text moves it.
  // If the height alone changed, the first visible message is held in place instead.
  if (atBottom && !model_.messages().empty() && event->oldSize().width() != event->size().width()) {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    place();
  } else if (anchor) {
    restoreAnchor(*anchor);
  }
}

void ThreadColumn::scrollContentsBy(int, int) {
  // The bubbles are placed again from the new scroll value, so the distances passed in are not
  // needed.
  place();
}

bool ThreadColumn::viewportEvent(QEvent* event) {
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace penwold
