#include "app/model/ConversationListModel.h"

#include "app/model/ArchiveReads.h"

namespace penwold {

ConversationListModel::ConversationListModel(std::shared_ptr<Executor> executor, RootProvider archiveRoot,
                                             QObject* parent)
    : QObject(parent), jobs_(std::move(executor)), archiveRoot_(std::move(archiveRoot)) {}

void ConversationListModel::setOwner(const QString& owner) {
  if (owner == owner_) return;
  owner_ = owner;
  Q_EMIT ownerChanged();
  load();
}

void ConversationListModel::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  Q_EMIT isLoadingChanged();
}

void ConversationListModel::load() {
  const LatestRequest::Ticket ticket = loads_.next();
  if (owner_.isEmpty()) {
    conversations_.clear();
    setLoading(false);
    Q_EMIT conversationsChanged();
    return;
  }
  setLoading(true);
  const std::string root = archiveRoot_();
  const std::string owner = owner_.toStdString();
  jobs_.start<ArchiveReads::ConversationList>(
      Jobs::Lane::read, [root, owner](const JobToken&) { return ArchiveReads::conversations(root, owner); },
      [this, owner, ticket](ArchiveReads::ConversationList result) {
        if (result.openError) Q_EMIT errorReported(*result.openError);
        // A load for an owner no longer chosen never overwrites the list.
        if (!loads_.isLatest(ticket) || owner_.toStdString() != owner) return;
        conversations_ = std::move(result.conversations);
        setLoading(false);
        Q_EMIT conversationsChanged();
      },
      [this, ticket](const std::optional<std::string>& escaped) {
        if (escaped && loads_.isLatest(ticket)) setLoading(false);
      });
}

}  // namespace penwold
