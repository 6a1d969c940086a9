#include "app/model/ProofModel.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "app/common/AppVersion.h"
#include "app/model/AppState.h"
#include "proof/ManifestHistory.h"
#include "app/model/ModelFields.h"
#include "platform/FileSystem.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportTimeZone.h"
#include "proof/OutputGuard.h"
#include "proof/SealedExport.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"

namespace penwold {

using tessaly::FileSystem::exists;

namespace {

constexpr int64_t kManifestCheckpointInterval = 1000;

// Stands in until the program wires the deferred-anchor queue: nothing
// waits, and an export says why its seal was not anchored.
class UnwiredAnchorQueue final : public ProofModel::AnchorQueue {
 public:
  int64_t count() const override { return 0; }
  RetryOutcome retry(bool) override { return {}; }
  AnchorResult anchorOrDefer(const std::string&, const tessaly::SealFile& seal) override {
    return {seal, "seal anchoring is not available in this build"};
  }
};

}  // namespace

ProofModel::ProofModel(AppState& state, std::shared_ptr<AnchorQueue> anchors, NameResolver resolver)
    : state_(state),
      resolver_(std::move(resolver)),
      pendingAnchors_(std::move(anchors)),
      jobs_(state.environment().executor) {
  if (!pendingAnchors_) pendingAnchors_ = std::make_shared<UnwiredAnchorQueue>();
  pendingAnchorCount_ = pendingAnchors_->count();
}

ProofModel::~ProofModel() = default;

void ProofModel::setPendingAnchorCount(int64_t count) {
  if (assign(pendingAnchorCount_, count)) Q_EMIT pendingAnchorCountChanged();
}

void ProofModel::setIsManifesting(bool manifesting) {
  if (assign(isManifesting_, manifesting)) Q_EMIT isManifestingChanged();
}

void ProofModel::setManifestState(const std::string& owner, ManifestState state) {
  auto it = manifestState_.find(owner);
  if (it != manifestState_.end() && it->second == state) return;
  manifestState_[owner] = std::move(state);
  Q_EMIT manifestStateChanged();
}

// ---------------------------------------------------------------- anchors and export

std::optional<std::string> ProofModel::anchorRetryText(const AnchorQueue::RetryOutcome& outcome) {
  if (outcome.throttled) return std::to_string(outcome.remaining) + " waiting; checked recently.";
  if (outcome.attempted != 0 || outcome.dropped != 0)
    return "Anchored " + std::to_string(outcome.anchored) + " of " + std::to_string(outcome.attempted) + "; " +
           std::to_string(outcome.remaining) + " still waiting.";
  return std::nullopt;
}

void ProofModel::retryPendingAnchors(bool force, std::function<void()> done) {
  // One pass at a time, whoever asks (start-up, the Health panel): a second
  // pass would send the same seals to the server again.
  if (isRetryingAnchors_) {
    if (done) done();
    return;
  }
  isRetryingAnchors_ = true;
  std::shared_ptr<AnchorQueue> queue = pendingAnchors_;
  using Retried = std::pair<AnchorQueue::RetryOutcome, int64_t>;
  jobs_.start<Retried>(
      Jobs::Lane::work,
      [queue, force](const JobToken&) {
        const AnchorQueue::RetryOutcome outcome = queue->retry(force);
        return Retried{outcome, queue->count()};
      },
      [this](Retried retried) {
        isRetryingAnchors_ = false;
        setPendingAnchorCount(retried.second);
        if (assign(lastAnchorRetry_, anchorRetryText(retried.first))) Q_EMIT lastAnchorRetryChanged();
      },
      [this, done](const auto& escaped) {
        isRetryingAnchors_ = false;
        state_.reportEscaped(escaped);
        if (done) done();
      });
}

void ProofModel::exportConversation(const std::string& owner, const std::string& conversationKey,
                                    tessaly::ExportFormat format, const std::string& destinationPath,
                                    std::function<void(ExportOutcome)> done,
                                    std::function<void(const ExportProgress&)> progress) {
  if (!state_.ownerFolder(owner)) {
    if (done) done({std::nullopt, "\"" + owner + "\" does not name an archive."});
    return;
  }
  tessaly::SealedExport::Request request;
  request.destinationRoot = state_.destinationRoot();
  request.owner = owner;
  request.conversationKey = conversationKey;
  request.format = format;
  request.exportPath = destinationPath;
  // The export and its seal never land on the archive, a source list or
  // anything else this system stores, whatever the dialog was given.
  request.guarded = state_.outputArchive();
  request.resolver = resolver_();
  request.timeZone = tessaly::ExportTimeZone::current();
  // The app names itself in what it exports, not the engine.
  request.appVersion = AppVersion::current();
  request.now = [clock = state_.environment().clock] { return clock->now(); };
  // Reports cross to the main thread only when the stage changes or the
  // count has moved a step (a hundredth of the whole, at least 500
  // messages): a report per message would flood the window's queue.
  if (progress) {
    request.progress = [shown = jobs_.sink<ExportProgress>(std::move(progress)), last = ExportProgress{},
                        started = false](const ExportProgress& now) mutable {
      const int64_t step = std::max<int64_t>(500, now.total / 100);
      if (started && now.stage == last.stage && now.messages != now.total && now.messages - last.messages < step)
        return;
      started = true;
      last = now;
      shown(now);
    };
  }
  std::shared_ptr<AnchorQueue> queue = pendingAnchors_;
  using Exported = std::pair<ExportOutcome, int64_t>;
  jobs_.start<Exported>(
      Jobs::Lane::work,
      [request, queue](const JobToken&) {
        ExportOutcome outcome;
        int64_t count = 0;
        try {
          // The seal server is reached from here too, so a server that does
          // not answer never holds up the window.
          const tessaly::SealedExport::Outcome exported = tessaly::SealedExport::write(
              request, [&queue](const std::string& sealPath, const tessaly::SealFile& seal) {
                AnchorQueue::AnchorResult anchored = queue->anchorOrDefer(sealPath, seal);
                return tessaly::PendingAnchorStore::AnchorResult{std::move(anchored.seal), std::move(anchored.problem),
                                                                 std::nullopt};
              });
          if (exported.refusal) {
            outcome.error = *exported.refusal;
            return Exported{std::move(outcome), count};
          }
          outcome.result = ExportResult{request.exportPath, exported.seal, exported.anchoring->problem,
                                        exported.manifestHeadWithheld};
          outcome.result->chats = exported.chats;
          outcome.result->otherKeys = exported.otherKeys;
          count = queue->count();
        } catch (const std::exception& e) {
          outcome.error = errorText(e);
        }
        return Exported{std::move(outcome), count};
      },
      [this, done](Exported exported) {
        if (exported.first.succeeded()) setPendingAnchorCount(exported.second);
        if (done) done(std::move(exported.first));
      },
      [done](const std::optional<std::string>& escaped) {
        if (escaped && done) done({std::nullopt, *escaped});
      });
}

// ---------------------------------------------------------------- manifests

ProofModel::ManifestState ProofModel::manifestStateForOwner(const std::string& owner) const {
  const auto it = manifestState_.find(owner);
  return it == manifestState_.end() ? ManifestState::unknown() : it->second;
}

void ProofModel::refreshManifestState(const std::string& owner) {
  // Read off the main thread, and only the fields shown: a manifest of a
  // million messages is tens of megabytes, and parsing it whole froze the
  // window on every visit to Health.
  const std::string root = state_.destinationRoot();
  const LatestRequest::Ticket ticket = manifestReads_[owner].next();
  using Read = std::variant<std::optional<tessaly::VorpManifest::Summary>, std::string>;
  jobs_.start<Read>(
      Jobs::Lane::read,
      [root, owner](const JobToken&) -> Read {
        try {
          auto summary = tessaly::VorpManifest::readSummary(tessaly::ArchiveLayout(root).manifestPath(owner));
          // Owners whose folder names meet (another computer's "a/b" and
          // this one's "a_b") share one file: the other's seal is not shown
          // as this owner's.
          if (summary) {
            if (auto other = tessaly::VorpManifest::ownerMismatch(*summary, owner)) return *other;
          }
          return summary;
        } catch (const std::exception& e) {
          return errorText(e);
        }
      },
      [this, root, owner, ticket](Read read) {
        // A later read for this owner, or another archive root, answers instead.
        if (root != state_.destinationRoot() || !manifestReads_[owner].isLatest(ticket)) return;
        if (const auto* error = std::get_if<std::string>(&read)) {
          setManifestState(owner, ManifestState::unreadable(*error));
          return;
        }
        const auto& manifest = std::get<std::optional<tessaly::VorpManifest::Summary>>(read);
        // A BROKEN verdict is evidence: it stays while the manifest it was
        // found against is still the one on disk (same generatedAt and chain
        // head).
        const ManifestState shown = manifestStateForOwner(owner);
        if (const auto* verified = shown.asVerified();
            verified && verified->result.verdict == tessaly::VorpManifest::VerificationResult::Verdict::broken &&
            manifest && manifest->generatedAt == verified->generatedAt) {
          const auto head = verifiedHeads_.find(root + '\n' + owner);
          if (head == verifiedHeads_.end() || head->second == manifest->chainHead) return;
        }
        if (!manifest) {
          setManifestState(owner, ManifestState::notGenerated());
        } else {
          setManifestState(owner,
                           ManifestState::present(manifest->generatedAt, manifest->messageCount, manifest->chainHead));
        }
      });
}

void ProofModel::generateManifest(const std::string& owner) {
  writeManifest(owner, false);
}

void ProofModel::replaceManifest(const std::string& owner) {
  writeManifest(owner, true);
}

bool ProofModel::hasManifestFile(const std::string& owner) const {
  return exists(tessaly::ArchiveLayout(state_.destinationRoot()).manifestPath(owner));
}

void ProofModel::writeManifest(const std::string& owner, bool keepEarlier) {
  if (isManifesting_) return;
  const std::optional<std::string> path = state_.storePath(owner);
  if (!path || !exists(*path)) {
    state_.setLastError("There is no archive for " + owner + " yet, so there is nothing to seal.");
    return;
  }
  setIsManifesting(true);
  const std::string root = state_.destinationRoot();
  std::shared_ptr<Clock> clock = state_.environment().clock;
  // Only what the panel shows comes back: the manifest itself (a million
  // entries for a million messages) is released on the worker.
  using Written = std::variant<tessaly::VorpManifest::Summary, std::string>;
  jobs_.start<Written>(
      Jobs::Lane::work,
      [root, owner, storeFile = *path, clock, keepEarlier](const JobToken&) -> Written {
        const std::string manifestPath = tessaly::ArchiveLayout(root).manifestPath(owner);
        std::optional<tessaly::VorpStore> store;
        try {
          store.emplace(storeFile, tessaly::VorpStore::OpenMode::inspect);
          // A folder another owner's archive shares (from this computer or
          // another one sharing the folder) gets no manifest of this owner.
          if (auto refused = tessaly::VorpManifest::writeRefusal(*store, storeFile, manifestPath, owner))
            return "Could not write the manifest: " + *refused;
        } catch (const std::exception& e) {
          return "Could not write the manifest: " + errorText(e);
        }
        if (keepEarlier) {
          // A new "Generate" never destroys the only evidence of what the
          // archive held when it was sealed before.
          try {
            tessaly::ManifestHistory::keepEarlier(root, owner, clock->now());
          } catch (const std::exception& e) {
            return "Could not keep the earlier manifest, so it was not replaced: " + errorText(e);
          }
        } else {
          // Nor does one written over a manifest the archive no longer
          // matches.
          try {
            tessaly::ManifestHistory::keepUnmatched(*store, root, owner, clock->now());
          } catch (const std::exception& e) {
            return "Could not keep the earlier manifest, so it was not replaced: " + errorText(e);
          }
        }
        try {
          auto manifest = tessaly::VorpManifest::generate(*store, owner, clock->now(), kManifestCheckpointInterval);
          tessaly::VorpManifest::write(manifest, manifestPath);
          return tessaly::VorpManifest::Summary{manifest.generatedAt, manifest.messageCount, manifest.chainHead,
                                                manifest.owner};
        } catch (const std::exception& e) {
          return "Could not write the manifest: " + errorText(e);
        }
      },
      [this, owner](Written written) {
        if (const auto* manifest = std::get_if<tessaly::VorpManifest::Summary>(&written))
          setManifestState(owner,
                           ManifestState::present(manifest->generatedAt, manifest->messageCount, manifest->chainHead));
        else
          state_.setLastError(std::get<std::string>(written));
      },
      [this](const std::optional<std::string>& escaped) {
        setIsManifesting(false);
        state_.reportEscaped(escaped);
      });
}

void ProofModel::verifyManifest(const std::string& owner) {
  if (isManifesting_) return;
  const std::optional<std::string> path = state_.storePath(owner);
  const std::string root = state_.destinationRoot();
  // The chain head the verdict will be found against, so that a later
  // refresh knows whether a BROKEN verdict is about the manifest on disk.
  const std::string key = root + '\n' + owner;
  const ManifestState shown = manifestStateForOwner(owner);
  if (const auto* present = shown.asPresent())
    verifiedHeads_[key] = present->chainHead;
  else
    verifiedHeads_.erase(key);
  setIsManifesting(true);
  jobs_.start<ManifestState>(
      Jobs::Lane::work,
      [root, owner, path](const JobToken&) {
        ManifestState state;
        try {
          const auto manifest = tessaly::VorpManifest::read(tessaly::ArchiveLayout(root).manifestPath(owner));
          if (!manifest) {
            state = ManifestState::notGenerated();
          } else {
            if (!path) throw std::invalid_argument("\"" + owner + "\" does not name an archive");
            if (auto other = tessaly::VorpManifest::ownerMismatch(*manifest, owner)) throw std::runtime_error(*other);
            tessaly::VorpStore store(*path, tessaly::VorpStore::OpenMode::inspect);
            state = ManifestState::verified(tessaly::VorpManifest::verify(store, *manifest), manifest->generatedAt,
                                            manifest->chainHead);
          }
        } catch (const std::exception& e) {
          state = ManifestState::unreadable(errorText(e));
        }
        return state;
      },
      [this, owner](ManifestState state) { setManifestState(owner, std::move(state)); },
      [this](const std::optional<std::string>& escaped) {
        setIsManifesting(false);
        state_.reportEscaped(escaped);
      });
}

}  // namespace penwold
