#include "app/model/ConversationListModel.h"

#include "app/model/ArchiveReads.h"

namespace penwold {

ConversationListModel::ConversationListModel(std::shared_ptr<Executor> executor, RootProvider archiveRoot,
                                             QObject* parent, RecentConversations* recent)
    : QObject(parent), jobs_(std::move(executor)), archiveRoot_(std::move(archiveRoot)), recent_(recent) {}

void ConversationListModel::setOwner(const QString& owner) {
  if (owner == owner_) return;
  owner_ = owner;
  Q_EMIT ownerChanged();
  if (!conversations_->empty()) {
    clearList();
    Q_EMIT conversationsChanged();
  }
  load();
}

void ConversationListModel::clearList() {
  conversations_ = std::make_shared<const List>();
}

void ConversationListModel::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  Q_EMIT isLoadingChanged();
}

void ConversationListModel::load() {
  const LatestRequest::Ticket ticket = loads_.next();
  if (owner_.isEmpty()) {
    clearList();
    setLoading(false);
    Q_EMIT conversationsChanged();
    return;
  }
  const std::string root = archiveRoot_();
  const std::string owner = owner_.toStdString();
  // The list last read for this owner stands in until the fresh one is in.
  if (conversations_->empty() && recent_) {
    if (std::shared_ptr<const List> kept = recent_->find(root, owner); kept && !kept->empty()) {
      conversations_ = std::move(kept);
      Q_EMIT conversationsChanged();
    }
  }
  setLoading(true);
  jobs_.start<ArchiveReads::ConversationList>(
      Jobs::Lane::read, [root, owner](const JobToken&) { return ArchiveReads::conversations(root, owner); },
      [this, root, owner, ticket](ArchiveReads::ConversationList result) {
        if (result.openError) Q_EMIT errorReported(*result.openError);
        // A load for an owner no longer chosen never overwrites the list.
        if (!loads_.isLatest(ticket) || owner_.toStdString() != owner) return;
        // An unchanged list is left as it is: the rows, the selection and
        // the scroll position stay.
        const bool changed = result.conversations != *conversations_;
        if (changed) conversations_ = std::make_shared<const List>(std::move(result.conversations));
        if (recent_) recent_->remember(root, owner, conversations_);
        setLoading(false);
        if (changed) Q_EMIT conversationsChanged();
      },
      [this, ticket](const std::optional<std::string>& escaped) {
        if (escaped && loads_.isLatest(ticket)) setLoading(false);
      });
}

}  // namespace penwold
