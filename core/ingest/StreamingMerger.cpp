#include "ingest/StreamingMerger.h"

#include <utility>

namespace tessaly {

StreamingMerger::StreamingMerger(std::shared_ptr<VorpStore> store, int64_t batchSize)
    : store_(std::move(store)), batchSize_(batchSize) {}

void StreamingMerger::accept(const VorpMessage& message) {
  accept(VorpMessage(message));
}

void StreamingMerger::accept(VorpMessage&& message) {
  stats_.totalRowsRead += 1;
  for (const std::string& id : message.seenIn) stats_.rowsBySource[id] += 1;
  messageBuffer_.push_back(std::move(message));
  if (static_cast<int64_t>(messageBuffer_.size()) >= batchSize_) flushMessages();
}

void StreamingMerger::accept(const VorpAttachment& attachment) {
  stats_.attachmentRowsRead += 1;
  attachmentBuffer_.push_back(attachment);
  if (static_cast<int64_t>(attachmentBuffer_.size()) >= batchSize_) flushAttachments();
}

void StreamingMerger::indexAlongside(int64_t limit) { alongsideLeft_ = limit; }

void StreamingMerger::flushMessages() {
  if (messageBuffer_.empty()) return;
  // Only a batch that stays within the limit even if every row of it is
  // new: the limit is never passed by more than the rows a batch fills in.
  const bool alongside = alongsideLeft_ && static_cast<int64_t>(messageBuffer_.size()) <= *alongsideLeft_;
  // On failure the store rolled back and nothing here changes: the rows stay
  // buffered for the next flush.
  const VorpStore::BatchOutcome outcome = store_->mergeBatch(
      messageBuffer_, alongside ? VorpStore::SearchIndexUpkeep::alongside : VorpStore::SearchIndexUpkeep::rebuild);
  if (alongside) *alongsideLeft_ -= outcome.inserted + outcome.textsChanged;
  stats_.newMessages += outcome.inserted;
  stats_.duplicatesCollapsed += outcome.merged;
  messageBuffer_.clear();  // keeps its storage for the next batch
}

void StreamingMerger::flushAttachments() {
  if (attachmentBuffer_.empty()) return;
  stats_.newAttachments += store_->mergeBatch(attachmentBuffer_);
  attachmentBuffer_.clear();
}

StreamingMerger::MergeStats StreamingMerger::finish() {
  flushMessages();
  flushAttachments();
  if (!store_->searchIndexComplete()) store_->rebuildSearchIndex();
  return stats_;
}

}  // namespace tessaly
