#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/screens/browse/BubbleLayout.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace penwold {

class ImageCache;
class MessageBubble;
class ReadingServices;
class ThreadModel;

// The thread's scrolling column, built virtually: every message's height is
// measured once per width and cached, and real bubble widgets exist only for
// the messages in view plus one screen above and below, recycled as the
// view scrolls. The load-earlier button heads the column. When a page is put
// in front, the first message in view stays where it was on screen; the
// newest message is scrolled into view once, when the first page arrives.
class ThreadColumn final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  ThreadColumn(ThreadModel& model, ReadingServices& services, ImageCache& images, QWidget* parent = nullptr);
  ~ThreadColumn() override;

  // Bubble widgets alive now (visible or waiting for reuse).
  int bubbleWidgetCount() const { return static_cast<int>(bubbles_.size()); }
  // The bubbles placed for messages now, in message order.
  std::vector<MessageBubble*> placedBubbles() const;
  QPushButton* loadEarlierButton() const { return loadEarlier_; }
  QLabel* failureLabel() const { return failure_; }
  // The message's top edge relative to the viewport's top, when laid out.
  std::optional<int> screenTop(const std::string& guid) const;
  // The first message whose bottom is below the viewport's top.
  std::optional<std::string> firstVisibleGUID() const;
  // Scrolls so that the message's top is `margin` pixels below the view's top.
  bool scrollTo(const std::string& guid, int margin = 20);
  // The placed bubble of a message, or nullptr.
  MessageBubble* bubbleFor(const std::string& guid) const;
  // Lays the column out now (tests and benchmarks read positions at once).
  void layoutNow();

 Q_SIGNALS:
  void openRequested(const tessaly::VorpStore::AttachmentRef& attachment, const std::string& file);
  void showInFolderRequested(const std::string& file);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Item {
    std::string guid;
    int width = -1;  // the width the height was measured at
    int height = 0;
    bool separator = false;
  };
  struct Anchor {
    std::string guid;
    int offset = 0;
  };

  void rebuildItems();
  void onPagePrepended(int count);
  void onFirstPage();
  void updateHeader();
  std::vector<BubbleLayout::AttachmentSlot> slotsFor(size_t index);
  BubbleLayout::Geometry geometryFor(size_t index, int width);
  void relayout();
  void place();
  std::optional<Anchor> captureAnchor() const;
  void restoreAnchor(const Anchor& anchor);
  void keepWhollyInView(const std::string& guid);
  void invalidate(const std::string& guid);
  void releasePlaced();
  int contentWidth() const;
  int headerHeight() const;
  QImage imageFor(const BubbleLayout::AttachmentSlot& slot);

  ThreadModel& model_;
  ReadingServices& services_;
  ImageCache& images_;
  std::vector<Item> items_;
  std::vector<int> tops_;
  std::unordered_map<std::string, size_t> indexByGUID_;
  std::set<std::string> detailShown_;
  std::set<std::string> undecodable_;  // attachment guids whose picture failed
  int totalHeight_ = 0;
  bool laidOut_ = false;
  std::vector<MessageBubble*> bubbles_;
  std::map<size_t, MessageBubble*> placed_;
  std::vector<MessageBubble*> spare_;
  bool relayoutPosted_ = false;
  std::optional<Anchor> pendingAnchor_;
  QWidget* header_;
  QPushButton* loadEarlier_;
  QProgressBar* progress_;
  QLabel* failure_;
};

}  // namespace penwold
