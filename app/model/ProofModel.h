#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/model/Jobs.h"
#include "app/model/LatestRequest.h"
#include "common/TimePoint.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportFormat.h"
#include "proof/SealFile.h"
#include "proof/VorpManifest.h"

namespace penwold {

class AppState;

// What proves the archive: conversation exports with their seals, the seals
// waiting to be anchored, and each owner's manifest (generated, replaced,
// verified). Part of AppModel (see there for the rules every part follows).
class ProofModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 pendingAnchorCount READ pendingAnchorCount NOTIFY pendingAnchorCountChanged)
  Q_PROPERTY(std::optional<std::string> lastAnchorRetry READ lastAnchorRetry NOTIFY lastAnchorRetryChanged)
  Q_PROPERTY(penwold::ProofModel::ManifestStates manifestState READ manifestState NOTIFY manifestStateChanged)
  Q_PROPERTY(bool isManifesting READ isManifesting NOTIFY isManifestingChanged)

 public:
  // One owner's manifest as the proof screens show it. Equal when case and
  // payload are equal.
  struct ManifestState {
    struct Present {
      tessaly::TimePoint generatedAt;
      int64_t messageCount = 0;
      std::string chainHead;
      friend bool operator==(const Present&, const Present&) = default;
    };
    struct Verified {
      tessaly::VorpManifest::VerificationResult result;
      // Of the manifest the archive was checked against, so that what was
      // checked is shown with the verdict.
      tessaly::TimePoint generatedAt;
      std::string chainHead;
      friend bool operator==(const Verified&, const Verified&) = default;
    };
    struct Unreadable {
      std::string reason;
      friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    struct Unknown {
      friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    struct NotGenerated {
      friend bool operator==(const NotGenerated&, const NotGenerated&) = default;
    };
    std::variant<Unknown, NotGenerated, Present, Verified, Unreadable> value;

    static ManifestState present(tessaly::TimePoint generatedAt, int64_t messageCount, std::string chainHead) {
      return {Present{generatedAt, messageCount, std::move(chainHead)}};
    }
    static ManifestState verified(tessaly::VorpManifest::VerificationResult result, tessaly::TimePoint generatedAt,
                                  std::string chainHead) {
      return {Verified{std::move(result), generatedAt, std::move(chainHead)}};
    }
    static ManifestState unreadable(std::string reason) { return {Unreadable{std::move(reason)}}; }
    static ManifestState unknown() { return {Unknown{}}; }
    static ManifestState notGenerated() { return {NotGenerated{}}; }

    bool isUnknown() const { return std::holds_alternative<Unknown>(value); }
    bool isNotGenerated() const { return std::holds_alternative<NotGenerated>(value); }
    const Present* asPresent() const { return std::get_if<Present>(&value); }
    const Verified* asVerified() const { return std::get_if<Verified>(&value); }
    const Unreadable* asUnreadable() const { return std::get_if<Unreadable>(&value); }
    friend bool operator==(const ManifestState&, const ManifestState&) = default;
  };
  using ManifestStates = std::map<std::string, ManifestState>;

  // What an export hands back: the written file, the seal after the
  // anchoring attempt (with its anchor when anchoring succeeded) and why it
  // was not anchored now (absent when it was).
  struct ExportResult {
    std::string exportPath;
    tessaly::SealFile seal;
    std::optional<std::string> anchorProblem;
    // Why the seal names no manifest head although the owner has a manifest.
    std::optional<std::string> manifestHeadWithheld;
    // Every chat the export holds (see SealedExport::Outcome).
    std::vector<tessaly::ExportedChat> chats;
    // The other keys its chats have messages under (a renamed group).
    std::vector<tessaly::OtherConversationKey> otherKeys;
  };
  // An export either gives its result or fails with the failure's text.
  struct ExportOutcome {
    std::optional<ExportResult> result;
    std::string error;  // when result is absent
    bool succeeded() const { return result.has_value(); }
  };

  // The deferred-anchor queue (pending-anchors.json in the settings folder)
  // with its seal-server client, as this model uses it. Every call blocks on
  // files or the network, so the model makes them through the executor; an
  // implementation is safe to call from any one thread at a time.
  class AnchorQueue {
   public:
    struct RetryOutcome {
      int64_t attempted = 0;
      int64_t anchored = 0;
      int64_t dropped = 0;
      int64_t remaining = 0;
      bool throttled = false;
      friend bool operator==(const RetryOutcome&, const RetryOutcome&) = default;
    };
    struct AnchorResult {
      tessaly::SealFile seal;
      std::optional<std::string> problem;  // absent when the seal was anchored
    };
    virtual ~AnchorQueue() = default;
    // Seals waiting. Never throws.
    virtual int64_t count() const = 0;
    // One retry pass (throttled unless forced). Never throws.
    virtual RetryOutcome retry(bool force) = 0;
    // Anchors the seal at sealPath now, or queues it and says why. Never throws.
    virtual AnchorResult anchorOrDefer(const std::string& sealPath, const tessaly::SealFile& seal) = 0;
    // Whether there is a seal server to anchor at: a build that names none,
    // or none whose receipts it can check, makes seals that are never
    // anchored, and no retry changes that.
    virtual bool namesSealServer() const { return true; }
  };

  // `anchors` null stands for "not wired": nothing waits, and an export says
  // why its seal was not anchored.
  // The names an export shows for handles, as the reading part resolves
  // them at the moment of the export.
  using NameResolver = std::function<std::shared_ptr<const tessaly::ContactResolver>()>;

  ProofModel(AppState& state, std::shared_ptr<AnchorQueue> anchors, NameResolver resolver);
  ~ProofModel() override;

  // ---- anchors and export ----

  qint64 pendingAnchorCount() const { return pendingAnchorCount_; }
  // Whether this app's seals can be anchored at all (see AnchorQueue).
  bool namesSealServer() const { return pendingAnchors_ && pendingAnchors_->namesSealServer(); }
  const std::optional<std::string>& lastAnchorRetry() const { return lastAnchorRetry_; }
  void retryPendingAnchors(bool force, std::function<void()> done = {});
  // lastAnchorRetry after a retry pass; none when nothing was attempted or
  // dropped.
  static std::optional<std::string> anchorRetryText(const AnchorQueue::RetryOutcome& outcome);

  // Refused by the output guard before anything is written: the outcome's
  // error is the guard's sentence. `progress`, when given, hears on the main
  // thread how far the export has come (thinned out: a step at a time, not
  // every message).
  using ExportProgress = tessaly::ConversationExporter::Progress;
  void exportConversation(const std::string& owner, const std::string& conversationKey, tessaly::ExportFormat format,
                          const std::string& destinationPath, std::function<void(ExportOutcome)> done,
                          std::function<void(const ExportProgress&)> progress = {});

  // ---- manifests ----

  const ManifestStates& manifestState() const { return manifestState_; }
  bool isManifesting() const { return isManifesting_; }
  ManifestState manifestStateForOwner(const std::string& owner) const;
  void refreshManifestState(const std::string& owner);
  void generateManifest(const std::string& owner);
  // Generate over an existing manifest: the earlier file is kept beside it
  // first (ManifestHistory), and nothing is replaced when it cannot be.
  void replaceManifest(const std::string& owner);
  // Whether the owner's manifest file exists, whatever it holds.
  bool hasManifestFile(const std::string& owner) const;
  void verifyManifest(const std::string& owner);

 Q_SIGNALS:
  void pendingAnchorCountChanged();
  void lastAnchorRetryChanged();
  void manifestStateChanged();
  void isManifestingChanged();

 private:
  void setPendingAnchorCount(int64_t count);
  void setIsManifesting(bool manifesting);
  void setManifestState(const std::string& owner, ManifestState state);
  void writeManifest(const std::string& owner, bool keepEarlier);

  AppState& state_;
  NameResolver resolver_;
  std::shared_ptr<AnchorQueue> pendingAnchors_;
  int64_t pendingAnchorCount_ = 0;
  std::optional<std::string> lastAnchorRetry_;
  bool isRetryingAnchors_ = false;
  ManifestStates manifestState_;
  bool isManifesting_ = false;
  // The chain head each manifest had when "Verify now" was pressed (by
  // archive root and owner), so that a BROKEN verdict stays only while it
  // is about the manifest on disk.
  std::map<std::string, std::string> verifiedHeads_;
  // Per owner, the latest manifest read: an older read that answers late is
  // dropped.
  std::map<std::string, LatestRequest> manifestReads_;

  // Declared last, so it goes first and no job's step reaches a
  // half-destroyed model.
  Jobs jobs_;
};

}  // namespace penwold

Q_DECLARE_METATYPE(penwold::ProofModel::ManifestState)
