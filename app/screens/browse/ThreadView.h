#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "app/model/ThreadModel.h"
#include "app/model/AppEnvironment.h"
#include "store/VorpStore.h"

class QLabel;
class QToolButton;

namespace penwold {

class AttachmentOpener;
class ImageCache;
class ReadingServices;
class ThreadColumn;

// One conversation of one owner: the newest 200 messages first, earlier ones
// 200 at a time on request, with day headers, bubbles and attachments. Its
// window title is the conversation's resolved name; "Export…" asks the host
// to present the export sheet. Built afresh for each selected conversation.
class ThreadView final : public QWidget {
  Q_OBJECT

 public:
  ThreadView(ReadingServices& services, const AppEnvironment& env, AttachmentOpener& opener, const QString& owner,
             const tessaly::VorpStore::ConversationSummary& conversation, QWidget* parent = nullptr,
             ThreadModel::PageReader reader = ArchiveReads::page);
  ~ThreadView() override;

  ThreadModel& model() { return *model_; }
  ThreadColumn& column() { return *column_; }
  QToolButton* exportButton() const { return export_; }

 Q_SIGNALS:
  // "Export…": the host presents the export sheet for owner and conversation.
  void exportRequested(const QString& owner, const tessaly::VorpStore::ConversationSummary& conversation);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void updateTitle();

  ReadingServices& services_;
  ThreadModel* model_;
  ImageCache* images_;
  ThreadColumn* column_;
  QLabel* title_;
  QToolButton* export_;
  bool started_ = false;
};

}  // namespace penwold
