// qxctl seal-verify <export-file> [--seal <path>]
//
// Re-hashes an export against its seal and checks the seal's anchor receipt.
// An anchor that is present but rejected makes the check fail (status 1),
// like a mismatch: a seal that claims a receipt it cannot show is not one to
// rely on. A seal without an anchor passes.

#include <memory>
#include <optional>
#include <string>

#include "platform/PlatformPaths.h"
#include "common/PlatformWords.h"
#include "proof/SealVerifier.h"
#include "proof/Sealer.h"
#include "tool/Command.h"

namespace tessaly::qxctl {
namespace {

class SealVerifyCommand final : public Command {
 public:
  explicit SealVerifyCommand(std::optional<Ed25519PublicKey> publicKey) : publicKey_(std::move(publicKey)) {}

  std::string_view name() const override { return "seal-verify"; }

  int execute(Invocation& run) override {
    const std::string exportPath = PlatformPaths::expandTilde(run.positional());
    const std::optional<std::string> sealPath = run.optionValue("--seal");
    const SealVerifier::Result result = SealVerifier::verify(exportPath, sealPath, publicKey_);

    std::string text;
    int status = result.verdict.exitCode();
    if (const auto* anchored = result.verdict.asAnchored()) {
      text = "ANCHORED " + anchored->receivedAt + "\n  anchor id: " + anchored->id + "\n  sha256:    " +
             result.actualSha256;
      if (result.seal.anchor) {
        if (const auto token = SealVerifier::writeTSAToken(*result.seal.anchor, exportPath))
          text += "\n  TSA token written to " + token->first + ". Verify independently with:\n    " + token->second;
      }
    } else if (const auto* sealed = result.verdict.asSealed()) {
      text = "SEALED (not anchored)\n  sha256:    " + result.actualSha256 + "\n  sealed at: " + result.seal.sealedAt +
             PlatformWords::text(" (this Mac's clock)");
      if (sealed->unanchoredReason) {
        text += "\n  anchor present but rejected: " + *sealed->unanchoredReason;
        status = 1;
      }
    } else if (const auto* mismatch = result.verdict.asMismatch()) {
      text = "MISMATCH\n  sealed sha256: " + mismatch->expected + "\n  actual sha256: " + mismatch->actual;
    }
    // A seal whose anchor is absent or rejected is an unsigned file beside
    // the export: it proves less than an anchored one.
    const bool sealedOnly = result.verdict.asSealed() != nullptr;
    run.print(text + "\n\n" + std::string(Sealer::proofCopy(!sealedOnly)));
    return status;
  }

 private:
  std::optional<Ed25519PublicKey> publicKey_;
};

}  // namespace

// Without a key, receipts are checked against the seal server's built-in key.
std::unique_ptr<Command> makeSealVerifyCommand(std::optional<Ed25519PublicKey> publicKey) {
  return std::make_unique<SealVerifyCommand>(std::move(publicKey));
}

std::unique_ptr<Command> makeSealVerifyCommand() {
  return makeSealVerifyCommand(std::nullopt);
}

}  // namespace tessaly::qxctl
