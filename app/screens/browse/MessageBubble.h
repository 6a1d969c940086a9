#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/browse/BubbleLayout.h"
#include "store/VorpStore.h"

class QLabel;

namespace penwold {

class AttachmentView;

// One thread item: the day header when it starts a day, then the message
// column (attachments, the text bubble, the detail line), laid out from
// BubbleLayout. The thread gives it a message and recycles it for another
// when it scrolls out of view.
class MessageBubble final : public QWidget {
  Q_OBJECT

 public:
  explicit MessageBubble(QWidget* parent = nullptr);

  using ImageLookup = std::function<QImage(const BubbleLayout::AttachmentSlot&)>;

  void setContent(const tessaly::VorpStore::SearchHit& hit, std::vector<BubbleLayout::AttachmentSlot> attachments,
                  const BubbleLayout::Geometry& geometry, bool showDetail, const ImageLookup& images);
  // A decoded picture arrived for the file.
  void refreshImages(const ImageLookup& images);

  const std::string& guid() const { return hit_.guid; }
  const tessaly::VorpStore::SearchHit& hit() const { return hit_; }
  bool showsDetail() const { return showDetail_; }
  QLabel* textLabel() const { return text_; }
  QLabel* separatorLabel() const { return separator_; }
  std::vector<AttachmentView*> attachmentViews() const;
  QRect textBubbleRect() const { return geometry_.textBubble; }

 Q_SIGNALS:
  // A click on the column outside the attachments.
  void detailToggled(const std::string& guid);
  void openRequested(const tessaly::VorpStore::AttachmentRef& attachment, const std::string& file);
  void showInFolderRequested(const std::string& file);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  tessaly::VorpStore::SearchHit hit_;
  std::vector<BubbleLayout::AttachmentSlot> slots_;
  BubbleLayout::Geometry geometry_;
  bool showDetail_ = false;
  QLabel* separator_;
  QLabel* text_;
  std::vector<AttachmentView*> attachmentViews_;
};

}  // namespace penwold
