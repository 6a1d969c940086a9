#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "store/VorpStore.h"

class QMenu;

namespace penwold {

// One attachment inside a message bubble: the picture itself when the
// archive holds a picture that decodes, else a row with the kind's symbol,
// the file name and the size or why the bytes are missing. Keeps no state
// beyond what it is given; the thread recycles it.
class AttachmentView final : public QWidget {
  Q_OBJECT

 public:
  explicit AttachmentView(QWidget* parent = nullptr);

  // `file` is the stored object (none when the archive lacks the bytes);
  // `asImage` chooses the picture form, `image` is the decoded picture (null
  // while it is being decoded).
  void setContent(const tessaly::VorpStore::AttachmentRef& attachment, const std::optional<std::string>& file,
                  bool asImage, const QImage& image);
  void setImage(const QImage& image);

  const tessaly::VorpStore::AttachmentRef& attachment() const { return attachment_; }
  const std::optional<std::string>& file() const { return file_; }
  bool showsImage() const { return asImage_; }

  // The context menu: "Open" and the file manager's "Reveal in Finder" with the bytes, no items
  // without them.
  QMenu* buildMenu(QWidget* parent);

 Q_SIGNALS:
  void openRequested(const tessaly::VorpStore::AttachmentRef& attachment, const std::string& file);
  void showInFolderRequested(const std::string& file);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  tessaly::VorpStore::AttachmentRef attachment_;
  std::optional<std::string> file_;
  bool asImage_ = false;
  QImage image_;
};

}  // namespace penwold
