#include "app/model/ConversationListModel.h"

#include "app/model/ArchiveReads.h"

namespace penwold {

ConversationListModel::ConversationListModel(std::shared_ptr<Executor> executor, RootProvider archiveRoot,
                                             QObject* parent)
    : QObject(parent), executor_(std::move(executor)), archiveRoot_(std::move(archiveRoot)) {}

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
  const uint64_t generation = ++generation_;
  if (owner_.isEmpty()) {
    conversations_.clear();
    setLoading(false);
    Q_EMIT conversationsChanged();
    return;
  }
  setLoading(true);
  const std::string root = archiveRoot_();
  const std::string owner = owner_.toStdString();
  executor_->submit(this, [this, root, owner, generation]() -> Executor::MainStep {
    auto result = std::make_shared<ArchiveReads::ConversationList>(ArchiveReads::conversations(root, owner));
    return [this, result, owner, generation] {
      if (result->openError) Q_EMIT errorReported(*result->openError);
      // A load for an owner no longer chosen never overwrites the list.
      if (generation != generation_ || owner_.toStdString() != owner) return;
      conversations_ = std::move(result->conversations);
      setLoading(false);
      Q_EMIT conversationsChanged();
    };
  });
}

}  // namespace penwold
