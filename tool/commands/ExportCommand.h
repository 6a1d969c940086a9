#pragma once

// The factory of `export`, with the seams its tests use: the seal server the
// seal is anchored at, the key its receipts are checked against and the
// request's time limit.

#include <memory>
#include <optional>
#include <string>

#include "proof/Ed25519PublicKey.h"
#include "proof/SealAnchorClient.h"
#include "tool/Command.h"

namespace tessaly::qxctl {

struct ExportAnchoring {
  std::string baseURL = SealAnchorClient::productionBaseURL();
  // None: the built-in key of the seal server.
  std::optional<Ed25519PublicKey> publicKey;
  double timeoutSeconds = SealAnchorClient::timeout;
};

std::unique_ptr<Command> makeExportCommand(ExportAnchoring anchoring);
std::unique_ptr<Command> makeExportCommand();

}  // namespace tessaly::qxctl
