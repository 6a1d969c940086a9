#include "app/model/SealServerAnchorQueue.h"

namespace penwold {

SealServerAnchorQueue::SealServerAnchorQueue(const std::string& configDir,
                                             std::shared_ptr<const tessaly::SealAnchorClient> client)
    : store_(configDir), client_(std::move(client)) {}

int64_t SealServerAnchorQueue::count() const { return store_.count(); }

// A server whose receipts this build cannot check adds no anchor a seal
// could show: the words must not promise one.
bool SealServerAnchorQueue::namesSealServer() const {
  return !client_->baseURL().empty() && client_->checksReceipts();
}

ProofModel::AnchorQueue::RetryOutcome SealServerAnchorQueue::retry(bool force) {
  const tessaly::PendingAnchorStore::RetryOutcome outcome = store_.retry(*client_, force);
  return RetryOutcome{outcome.attempted, outcome.anchored, outcome.dropped, outcome.remaining, outcome.throttled};
}

ProofModel::AnchorQueue::AnchorResult SealServerAnchorQueue::anchorOrDefer(const std::string& sealPath,
                                                                           const tessaly::SealFile& seal) {
  tessaly::PendingAnchorStore::AnchorResult result = store_.anchorOrDefer(sealPath, seal, *client_);
  // A deferral that could not be queued is never retried: the user hears so.
  if (result.problem && result.notRecorded) *result.problem += "; not recorded for retry: " + *result.notRecorded;
  return AnchorResult{std::move(result.seal), std::move(result.problem)};
}

}  // namespace penwold
