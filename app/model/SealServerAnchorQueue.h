#pragma once

#include <memory>
#include <string>

#include "app/model/ProofModel.h"
#include "proof/PendingAnchorStore.h"
#include "proof/SealAnchorClient.h"

namespace penwold {

// The program's deferred-anchor queue: pending-anchors.json in the settings
// folder and the seal server the build names.
class SealServerAnchorQueue final : public ProofModel::AnchorQueue {
 public:
  SealServerAnchorQueue(const std::string& configDir, std::shared_ptr<const tessaly::SealAnchorClient> client);

  int64_t count() const override;
  RetryOutcome retry(bool force) override;
  AnchorResult anchorOrDefer(const std::string& sealPath, const tessaly::SealFile& seal) override;
  bool namesSealServer() const override;

 private:
  tessaly::PendingAnchorStore store_;
  std::shared_ptr<const tessaly::SealAnchorClient> client_;
};

}  // namespace penwold
