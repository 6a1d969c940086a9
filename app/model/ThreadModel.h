#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ArchiveReads.h"
#include "app/model/ThreadPaging.h"
#include "app/model/Executor.h"
#include "app/model/Jobs.h"
#include "app/model/LatestRequest.h"
#include "store/VorpStore.h"

namespace penwold {

// One conversation's loaded messages: the newest page first, then earlier
// pages put in front one at a time. A failed page changes nothing shown and
// is fetched again by the next request; a page never adds a message that is
// already loaded. Main thread only; reads run through the executor.
class ThreadModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

 public:
  using RootProvider = std::function<std::string()>;
  using PageReader = std::function<ArchiveReads::Page(const std::string& root, const std::string& owner,
                                                      const std::string& key, ThreadPaging::Range range)>;

  ThreadModel(std::shared_ptr<Executor> executor, RootProvider archiveRoot, QString owner,
              tessaly::VorpStore::ConversationSummary conversation, QObject* parent = nullptr,
              PageReader reader = ArchiveReads::page);

  const QString& owner() const { return owner_; }
  const tessaly::VorpStore::ConversationSummary& conversation() const { return conversation_; }
  const std::vector<tessaly::VorpStore::SearchHit>& messages() const { return messages_; }
  const std::vector<tessaly::VorpStore::AttachmentRef>& attachments(const std::string& messageGUID) const;
  // Pixel size of a stored picture, by attachment guid.
  std::optional<QSize> imageSize(const std::string& attachmentGUID) const;
  int64_t offset() const { return offset_; }
  bool isLoading() const { return isLoading_; }
  bool hasFirstPage() const { return hasFirstPage_; }
  // Why the last page could not be read; empty after a page arrived.
  QString failure() const { return failure_; }

  bool showsLoadEarlier() const;
  QString loadEarlierTitle() const;

  // Fetches the newest page.
  void loadLatest();
  // Fetches the page before the loaded ones, or again a page that failed.
  // Ignored while a page is being fetched.
  void loadEarlier();

 Q_SIGNALS:
  void isLoadingChanged();
  void failureChanged();
  // A page is about to change the messages (listeners note what is in view).
  void pageAboutToBeApplied();
  // The first page arrived (`prepended` messages in all).
  void firstPageApplied();
  // An earlier page was put in front: `prepended` messages at the start.
  void pagePrepended(int prepended);
  void errorReported(const QString& text);

 private:
  void fetch(ThreadPaging::Range range, bool first);
  void apply(ArchiveReads::Page& page, ThreadPaging::Range range, bool first);
  void setLoading(bool loading);
  void setFailure(const QString& failure);

  Jobs jobs_;
  RootProvider archiveRoot_;
  PageReader reader_;
  QString owner_;
  tessaly::VorpStore::ConversationSummary conversation_;
  std::vector<tessaly::VorpStore::SearchHit> messages_;
  std::map<std::string, std::vector<tessaly::VorpStore::AttachmentRef>> attachments_;
  std::map<std::string, QSize> imageSizes_;
  int64_t offset_ = 0;
  bool isLoading_ = false;
  bool hasFirstPage_ = false;
  // A page overtaken by a later fetch is not applied.
  LatestRequest pages_;
  QString failure_;
  // The range to fetch again after a failure (and whether it is the first).
  std::optional<std::pair<ThreadPaging::Range, bool>> retry_;
};

}  // namespace penwold
