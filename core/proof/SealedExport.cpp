#include "proof/SealedExport.h"

#include "proof/ConversationExporter.h"
#include "proof/Sealer.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"

namespace tessaly::SealedExport {
namespace {

// Messages read per store query: a long conversation is never held as one
// result.
constexpr int64_t kPageSize = 2000;

}  // namespace

Outcome write(const Request& request, const Anchoring& anchoring) {
  Outcome outcome;
  // The export and its seal go where the user says, but never over the
  // archive, its status or manifest, a source list or anything else this
  // system stores.
  if (std::optional<std::string> refused = OutputGuard::exportRefusal(request.exportPath, request.guarded)) {
    outcome.refusal = std::move(refused);
    return outcome;
  }

  const ArchiveLayout layout(request.destinationRoot);
  // Looking only: opening a missing store would make an empty one.
  auto store = std::make_shared<VorpStore>(layout.storePath(request.owner), VorpStore::OpenMode::inspect);
  ConversationExporter exporter(store, request.owner, layout.attachmentsFolder(request.owner), request.resolver,
                                request.timeZone);
  exporter.pageSize = kPageSize;
  exporter.progress = request.progress;
  const ConversationExporter::Written written = exporter.write(request.conversationKey, request.format,
                                                               request.exportPath, request.now(), request.appVersion);
  if (request.whenWritten) request.whenWritten();

  const std::optional<std::string> head = Sealer::manifestHead(request.destinationRoot, request.owner);
  outcome.seal = Sealer::seal(request.exportPath, written.bytes, request.format, written.exported, head,
                              request.appVersion, request.now());
  outcome.messages = static_cast<int64_t>(written.exported.messages.size());
  outcome.sealPath = SealFile::path(request.exportPath);

  if (anchoring) {
    PendingAnchorStore::AnchorResult anchored = anchoring(outcome.sealPath, outcome.seal);
    outcome.seal = std::move(anchored.seal);
    outcome.anchoring = AnchorOutcome{std::move(anchored.problem), std::move(anchored.notRecorded)};
  }
  return outcome;
}

}  // namespace tessaly::SealedExport
