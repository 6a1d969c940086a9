#include "app/model/SourcesModel.h"

#include <stdexcept>
#include <utility>

#include "analysis/ReportFormatter.h"
#include "analysis/SameFolderSources.h"
#include "app/model/AppState.h"
#include "app/model/ModelFields.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "contacts/MapContactResolver.h"
#include "ingest/FilterAnalyzer.h"
#include "ingest/HeldConversations.h"
#include "ingest/IngesterRegistry.h"
#include "platform/FileSystem.h"
#include "proof/OutputGuard.h"
#include "records/LiveMessages.h"
#include "records/VorpError.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveIdentity.h"
#include "settings/ArchiveLayout.h"
#include "settings/SettingsLayout.h"
#include "store/VorpStore.h"

namespace penwold {

using tessaly::FileSystem::exists;

namespace {

constexpr const char* kThisMacSourceID = "local-messages";
constexpr int64_t kVerifySample = 50;

// The engine of an in-app run or analysis. Runs resolve no names.
tessaly::VorpEngine makeEngine(std::shared_ptr<tessaly::SourceRegistry> registry, const std::string& root,
                               tessaly::FilterSet filters) {
  return tessaly::VorpEngine(std::move(registry), root, tessaly::IngesterRegistry::standard(),
                             std::make_shared<tessaly::MapContactResolver>(), std::move(filters));
}

// The source already registered that reads this computer's Messages folder
// (through another path or id). Reads files, both databases whole when one
// is a mirror of the other: never on the main thread.
std::optional<tessaly::Source> registeredFolder(const std::vector<tessaly::Source>& sources, const std::string& home) {
  tessaly::Source live;
  live.path = tessaly::LiveMessages::folder(home);
  live.format = tessaly::SourceFormat::liveChatDB;
  return tessaly::SameFolderSources::registeredAs(sources, live);
}

}  // namespace

// Runs the engine for an in-app scan. A scan that may not start an owner's
// archive afresh and stops for that says where, so the user can be asked.
struct SourcesModel::Scanned {
  std::optional<tessaly::CoverageReport> report;
  std::optional<tessaly::VorpEngine::MovedArchive> moved;
};

namespace {

SourcesModel::Scanned scan(const std::shared_ptr<tessaly::SourceRegistry>& registry, const std::string& root,
                           const tessaly::FilterSet& filters, const tessaly::VorpEngine::RunOptions& options) {
  tessaly::VorpEngine engine = makeEngine(registry, root, filters);
  try {
    return {engine.run(options), std::nullopt};
  } catch (const tessaly::VorpError& error) {
    if (error.kind() != tessaly::VorpError::Kind::archiveMissing || !options.refuseMovedArchives) throw;
    std::optional<tessaly::VorpEngine::MovedArchive> moved = engine.movedArchive();
    if (!moved) throw;
    return {std::nullopt, std::move(moved)};
  }
}

ArchiveChoice choiceOf(const tessaly::VorpEngine::MovedArchive& moved) {
  return {moved.owner, moved.folder, moved.storeMissing};
}

}  // namespace

// What a run takes from the main thread: its own copy of the source list (the
// screens' list is never touched by a worker), the root, the rules and the
// run's options.
struct SourcesModel::RunSetup {
  std::shared_ptr<tessaly::SourceRegistry> registry;
  std::string root;
  tessaly::FilterSet filters;
  tessaly::VorpEngine::RunOptions options;
};

SourcesModel::SourcesModel(AppState& state, Peers peers)
    : state_(state), peers_(std::move(peers)), jobs_(state.environment().executor) {
  connect(&state_, &AppState::registryChanged, this, [this] {
    ++registryChanges_;
    lookForThisMacFolder();
    recheckDeletionBasis();
  });
  // A run (this app's, a night's, another computer's) or another folder
  // makes what was compared before no longer what the archive holds.
  connect(&state_, &AppState::reportChanged, this, &SourcesModel::dropOutdatedFindings);
  connect(&state_, &AppState::destinationRootChanged, this, &SourcesModel::dropOutdatedFindings);
  // The preview counts what the archive keeps: a run, or another folder,
  // changes that while the Filters screen stays open.
  for (auto changed : {&AppState::reportChanged, &AppState::destinationRootChanged})
    connect(&state_, changed, this, [this] {
      if (!previewOwner_.empty()) previewFilters(previewOwner_);
    });
}

std::string SourcesModel::archiveMoment() const {
  const auto& report = state_.report();
  return state_.destinationRoot() + '\n' + (report ? std::to_string(report->generatedAt.secondsSince1970) : "none");
}

void SourcesModel::dropOutdatedFindings() {
  const std::string now = archiveMoment();
  bool dropped = false;
  if (duplicatesMoment_ != now && (!duplicateFindings_.empty() || !identicalGroups_.empty())) {
    applyDuplicates({}, {});
    dropped = true;
  }
  if (reportMoment_ != now && !coverage_.empty()) {
    if (assign(coverage_, std::vector<tessaly::OwnerCoverage>{})) Q_EMIT coverageChanged();
    dropped = true;
  }
  // Verdicts of another archive folder go; after a run of this one they stay
  // for the export's own check, which says what changed since, but are no
  // longer shown as current.
  if (deletion_ && reportMoment_.substr(0, reportMoment_.find('\n')) != state_.destinationRoot()) {
    if (assign(deletion_, std::optional<tessaly::DeletionSafetyReport>{})) Q_EMIT deletionChanged();
    dropped = true;
  } else if (deletion_ && reportMoment_ != now && !isAnalyzing_ && !deletionOutdatedSaid_) {
    deletionOutdatedSaid_ = true;
    dropped = true;
  }
  if (isAnalyzing_ && analysisMoment_ != now) analysisOutdated_ = true;
  // A new record: the sources may be compared again, and a screen asks.
  if (!duplicatesStaleAt_.empty() && duplicatesStaleAt_ != now) {
    duplicatesStaleAt_.clear();
    dropped = true;
  }
  if (dropped) Q_EMIT findingsDropped();
}

SourcesModel::~SourcesModel() = default;

void SourcesModel::loadFilters() {
  const auto filters = tessaly::FilterSet::loadReporting(tessaly::SettingsLayout(state_.configDir()).filtersPath());
  filters_ = filters.value().value_or(tessaly::FilterSet{});
  filtersBlocked_ = filters.blocksWriting();
  filtersLoadProblem_ = filters.reason();
  if (filtersLoadProblem_) state_.setLastError(filtersProblemText(*filtersLoadProblem_));
}

// ---------------------------------------------------------------- fields

void SourcesModel::setIsRunning(bool running) {
  if (assign(isRunning_, running)) Q_EMIT isRunningChanged();
}

void SourcesModel::setPendingOwnerChoice(std::optional<std::string> owner) {
  if (assign(pendingOwnerChoice_, std::move(owner))) Q_EMIT pendingOwnerChoiceChanged();
}

void SourcesModel::setFilters(tessaly::FilterSet filters) {
  if (assign(filters_, std::move(filters))) Q_EMIT filtersChanged();
}

void SourcesModel::setFilterResults(std::optional<tessaly::FilterPreview> preview,
                                    std::vector<tessaly::FilterSuggestion> suggestions) {
  if (assign(filterPreview_, std::move(preview))) Q_EMIT filterPreviewChanged();
  if (assign(filterSuggestions_, std::move(suggestions))) Q_EMIT filterSuggestionsChanged();
}

// ---------------------------------------------------------------- this Mac and the source list

bool SourcesModel::thisMacSource() const {
  return state_.registry()->source(kThisMacSourceID).has_value();
}

std::optional<tessaly::Source> SourcesModel::thisMacFolderSource() const {
  const auto& registry = state_.registry();
  if (auto own = registry->source(kThisMacSourceID)) return own;
  // The look's answer holds while the source it found is registered as it
  // was.
  if (!thisMacFolder_) return std::nullopt;
  auto found = registry->source(thisMacFolder_->id);
  if (found && found->path == thisMacFolder_->path) return found;
  return std::nullopt;
}

void SourcesModel::setThisMacFolder(std::optional<tessaly::Source> source) {
  if (assign(thisMacFolder_, std::move(source))) Q_EMIT thisMacFolderChanged();
}

void SourcesModel::lookForThisMacFolder() {
  const LatestRequest::Ticket ticket = thisMacLooks_.next();
  // Under its fixed id the folder needs no look.
  if (thisMacSource()) return;
  jobs_.start<std::optional<tessaly::Source>>(
      Jobs::Lane::read,
      [sources = state_.registry()->sources, home = state_.homeFolder()](const JobToken&) {
        return registeredFolder(sources, home);
      },
      [this, ticket](std::optional<tessaly::Source> found) {
        if (thisMacLooks_.isLatest(ticket)) setThisMacFolder(std::move(found));
      },
      [this](const std::optional<std::string>& escaped) { state_.reportEscaped(escaped); });
}

bool SourcesModel::messagesDatabaseExists() const {
  return exists(tessaly::LiveMessages::database(state_.homeFolder()));
}

void SourcesModel::lookAtSourceStatuses() {
  if (statusLookRunning_) {
    statusLookAgain_ = true;
    return;
  }
  statusLookRunning_ = true;
  const uint64_t changes = registryChanges_;
  jobs_.start<std::map<std::string, tessaly::SourceStatus>>(
      Jobs::Lane::read,
      [registry = std::make_shared<tessaly::SourceRegistry>(*state_.registry())](const JobToken&) {
        std::map<std::string, tessaly::SourceStatus> statuses;
        for (const tessaly::Source& s : registry->sources) statuses.emplace(s.id, registry->status(s));
        return statuses;
      },
      [this, changes](std::map<std::string, tessaly::SourceStatus> statuses) {
        if (changes != registryChanges_) return;
        sourceStatuses_ = std::move(statuses);
        Q_EMIT sourceStatusesLooked();
      },
      [this](const std::optional<std::string>& escaped) {
        statusLookRunning_ = false;
        state_.reportEscaped(escaped);
        if (std::exchange(statusLookAgain_, false)) lookAtSourceStatuses();
      });
}

void SourcesModel::connectThisMac(std::function<void(bool connected)> done) {
  const std::string& home = state_.homeFolder();
  if (!messagesDatabaseExists()) {
    state_.setLastError(
        "No Messages database found at " + tessaly::LiveMessages::folder(home) + ". " +
        tessaly::PlatformWords::text("If you have never used Messages on this Mac, there is nothing to connect."));
    if (done) done(false);
    return;
  }
  if (thisMacSource()) {
    const bool connected = registerThisMac();
    if (done) done(connected);
    return;
  }
  // The folder may be registered already under another id or through
  // another path: a second registration would only pass for its own copy.
  // Looked at afresh, off the main thread (a mirror's database is read
  // whole).
  const uint64_t changes = registryChanges_;
  jobs_.start<std::optional<tessaly::Source>>(
      Jobs::Lane::read,
      [sources = state_.registry()->sources, home](const JobToken&) { return registeredFolder(sources, home); },
      [this, changes, done](std::optional<tessaly::Source> already) {
        // The list changed while it was looked at: look at it as it is now.
        if (changes != registryChanges_) {
          connectThisMac(done);
          return;
        }
        // The freshest answer there is: a look still under way gives way.
        thisMacLooks_.dropAll();
        setThisMacFolder(already);
        if (already) {
          state_.setLastError(tessaly::PlatformWords::text("This Mac's Messages folder is already registered as \"" +
                                                           already->id + "\" (" + already->path +
                                                           "), so nothing was added."));
          if (done) done(false);
          return;
        }
        const bool connected = registerThisMac();
        if (done) done(connected);
      },
      [this, done](const std::optional<std::string>& escaped) {
        if (!escaped) return;
        state_.reportEscaped(escaped);
        if (done) done(false);
      });
}

bool SourcesModel::registerThisMac() {
  const std::string& home = state_.homeFolder();
  const auto& registry = state_.registry();
  const std::vector<std::string> existing = state_.existingOwners();
  const tessaly::ArchiveIdentity identity = state_.currentOwner();
  if (identity.needsConfirmation(existing)) {
    std::string joined;
    for (const std::string& owner : existing) joined += (joined.empty() ? "" : ", ") + owner;
    setPendingOwnerChoice(identity.owner);
    state_.setLastError(tessaly::PlatformWords::text(
        "This Mac would archive as \"" + identity.owner + "\", but this destination already holds: " + joined +
        ". Choose which archive this Mac belongs to, or confirm a new one, " +
        "so your history is not split across two."));
    return false;
  }
  if (!thisMacSource()) {
    tessaly::Source source;
    source.id = kThisMacSourceID;
    source.owner = identity.owner;
    source.path = tessaly::LiveMessages::folder(home);
    source.format = tessaly::SourceFormat::liveChatDB;
    source.label = tessaly::Source::thisMacLabel;
    try {
      registry->add(source);
    } catch (const std::invalid_argument& error) {
      // An owner whose archive folder or key another owner of the list has
      // already: nothing is registered, and the list says why.
      state_.setLastError(std::string(error.what()));
      return false;
    }
    state_.saveRegistry(std::string("add ") + kThisMacSourceID);
    state_.announceRegistryChange();
  }
  if (peers_.checkFullDiskAccess()) {
    scanAll(std::nullopt, true, false);
  } else {
    state_.setLastError(tessaly::PlatformWords::text(
        "Connected, but macOS is blocking access to your messages. Grant Full Disk Access, then press Scan All."));
  }
  return true;
}

void SourcesModel::confirmArchiveOwner(const std::string& name) {
  const std::string owner = tessaly::ArchiveIdentity::normalize(name);
  if (owner.empty()) {
    state_.setLastError("An archive name cannot be blank.");
    return;
  }
  // The name becomes a folder under the archive root: "." and ".." cannot.
  try {
    tessaly::ArchiveIdentity::ownerFolderName(owner);
  } catch (const std::exception&) {
    state_.setLastError("\"" + owner + "\" cannot be an archive name.");
    return;
  }
  state_.setArchiveOwner(owner);
  setPendingOwnerChoice(std::nullopt);
  state_.setLastError(std::nullopt);
  connectThisMac();
}

void SourcesModel::removeSource(const std::string& id) {
  state_.registry()->remove(id);
  state_.saveRegistry("remove " + id);
  state_.announceRegistryChange();
}

// ---------------------------------------------------------------- scans

SourcesModel::RunSetup SourcesModel::startRun() {
  setIsRunning(true);
  state_.setLastError(unreadableFiltersWarning());
  RunSetup setup{std::make_shared<tessaly::SourceRegistry>(*state_.registry()), state_.destinationRoot(), filters_, {}};
  setup.options.copyAttachments = true;
  setup.options.verifySampleLimit = kVerifySample;
  setup.options.persist = true;
  const std::string machineID = peers_.machineID();
  if (!machineID.empty()) setup.options.machineID = machineID;
  setup.options.cancel = runCancel_ = std::make_shared<std::atomic<bool>>(false);
  // An owner archived before whose archive is not in the root now is asked
  // about, not started afresh (scanAll's startNewArchive is the answer).
  setup.options.refuseMovedArchives = true;
  return setup;
}

void SourcesModel::finishRun(const std::shared_ptr<tessaly::SourceRegistry>& worked,
                             const tessaly::CoverageReport* report, const std::optional<std::string>& failure) {
  // The run saved its watermarks through its own copy of the list; carry
  // them into the screens' list (a watermark only ever rises), also after a
  // failure, since owners finished before it were saved.
  const auto& registry = state_.registry();
  bool changed = false;
  for (const tessaly::Source& done : worked->sources) {
    const auto mine = registry->source(done.id);
    if (!mine || !done.lastIngestedAt || mine->lastIngestedAt == done.lastIngestedAt) continue;
    registry->updateWatermark(done.id, done.lastIngestedWatermark, done.lastIngestedRowID, *done.lastIngestedAt);
    changed = true;
  }
  if (changed) Q_EMIT state_.registryChanged();
  if (report) {
    state_.setReport(*report);
    setIsRunning(false);
  } else {
    state_.setLastError(failure);
    setIsRunning(false);
  }
  Q_EMIT runFinished(report ? std::optional<tessaly::CoverageReport>(*report) : std::nullopt);
}

void SourcesModel::scanAll(std::optional<int64_t> limitPerSource, bool copyAttachments, bool fullVerification,
                           bool fullRescan, bool startNewArchive) {
  if (isRunning_) return;
  // A new scan answers or replaces the question an earlier one stopped on.
  dismissArchiveChoice();
  RunSetup setup = startRun();
  const ScanRequest request{limitPerSource, copyAttachments, fullVerification, fullRescan};
  setup.options.limitPerSource = limitPerSource;
  setup.options.fullRescan = fullRescan;
  setup.options.copyAttachments = copyAttachments;
  if (fullVerification) setup.options.verifySampleLimit = std::nullopt;
  if (startNewArchive) setup.options.refuseMovedArchives = false;
  jobs_.start<Scanned>(
      Jobs::Lane::work,
      [setup](const JobToken&) { return scan(setup.registry, setup.root, setup.filters, setup.options); },
      [this, setup, request](Scanned scanned) {
        if (scanned.moved)
          askArchiveChoice(choiceOf(*scanned.moved), request);
        else
          finishRun(setup.registry, &*scanned.report, std::nullopt);
      },
      [this, setup](const std::optional<std::string>& escaped) {
        if (escaped) finishRun(setup.registry, nullptr, *escaped);
      });
}

void SourcesModel::askArchiveChoice(ArchiveChoice choice, ScanRequest request) {
  // Nothing was read or made, so no watermark moved and no report is new.
  choiceRequest_ = request;
  if (assign(pendingArchiveChoice_, std::optional<ArchiveChoice>(std::move(choice))))
    Q_EMIT pendingArchiveChoiceChanged();
  setIsRunning(false);
  Q_EMIT runFinished(std::nullopt);
}

void SourcesModel::startNewArchiveHere() {
  if (!pendingArchiveChoice_ || isRunning_) return;
  const ScanRequest request = choiceRequest_;
  scanAll(request.limitPerSource, request.copyAttachments, request.fullVerification, request.fullRescan, true);
}

void SourcesModel::dismissArchiveChoice() {
  if (assign(pendingArchiveChoice_, std::optional<ArchiveChoice>())) Q_EMIT pendingArchiveChoiceChanged();
}

void SourcesModel::scanImportedSource(const tessaly::Source& source, std::function<void(ImportScanResult)> completion) {
  if (isRunning_) {
    if (completion) completion({false, 0, std::nullopt, "A scan is already running. Wait for it to finish."});
    return;
  }
  const RunSetup setup = startRun();
  std::optional<std::string> archive;
  try {
    archive = tessaly::ArchiveLayout(setup.root).storePath(source.owner);
  } catch (const std::exception&) {
  }
  const std::string sourceID = source.id;
  const std::string owner = source.owner;
  struct Imported {
    tessaly::CoverageReport report;
    ImportScanResult counted;
    std::optional<std::string> countProblem;
    std::optional<tessaly::VorpEngine::MovedArchive> moved;
  };
  jobs_.start<Imported>(
      Jobs::Lane::work,
      [setup, archive, sourceID, owner](const JobToken&) {
        Scanned scanned = scan(setup.registry, setup.root, setup.filters, setup.options);
        if (scanned.moved) return Imported{{}, {}, std::nullopt, std::move(scanned.moved)};
        tessaly::CoverageReport report = std::move(*scanned.report);
        // How much of the archive came from the source, and how much only from it.
        ImportScanResult counted{true, 0, std::nullopt, {}};
        std::optional<std::string> countProblem;
        if (archive && exists(*archive)) {
          try {
            tessaly::VorpStore store(*archive, tessaly::VorpStore::OpenMode::inspect);
            for (const auto& entry : store.sourceContents()) {
              if (entry.sourceID != sourceID) continue;
              counted.messages = entry.messages;
              counted.uniqueToSource = entry.uniqueToSource;
              break;
            }
          } catch (const std::exception& e) {
            countProblem = "Could not count the messages imported into " + owner + "'s archive: " + errorText(e);
          }
        }
        return Imported{std::move(report), counted, countProblem, std::nullopt};
      },
      [this, setup, completion](Imported done) {
        if (done.moved) {
          // The import waits for the answer like any scan; a new archive
          // started here reads the imported source with the others.
          const ArchiveChoice choice = choiceOf(*done.moved);
          askArchiveChoice(choice, ScanRequest{});
          if (completion) completion({false, 0, std::nullopt, choice.message()});
          return;
        }
        finishRun(setup.registry, &done.report, std::nullopt);
        if (done.countProblem) state_.setLastError(done.countProblem);
        analyzeDuplicates();
        if (completion) completion(done.counted);
      },
      [this, setup, completion](const std::optional<std::string>& escaped) {
        if (!escaped) return;
        finishRun(setup.registry, nullptr, *escaped);
        if (completion) completion({false, 0, std::nullopt, *escaped});
      });
}

void SourcesModel::cancelRun() {
  if (isRunning_ && runCancel_) runCancel_->store(true);
}

// ---------------------------------------------------------------- analyses

void SourcesModel::analyzeDuplicates() {
  const std::string root = state_.destinationRoot();
  const std::string moment = archiveMoment();
  // The record would say again what the folders held before they changed.
  if (moment == duplicatesStaleAt_) return;
  const std::vector<std::string> ownerList = state_.owners();
  const std::vector<tessaly::Source> sources = state_.registry()->sources;
  struct Compared {
    std::vector<tessaly::DuplicateSourceAnalyzer::Finding> findings;
    SourceGroups groups;
    std::optional<std::string> problem;
    tessaly::DeletionCheckBasis basis;
  };
  jobs_.start<Compared>(
      Jobs::Lane::work,
      [root, ownerList, sources](const JobToken&) {
        // Taken before anything is read, as the safety check takes its own:
        // a folder written while the archive is read differs from it after.
        tessaly::DeletionCheckBasis basis = tessaly::DeletionCheckBasis::take(sources, root);
        // A folder registered under several ids is one source: listed once,
        // never its own copy.
        const tessaly::SameFolderSources folders(sources);
        std::vector<tessaly::DuplicateSourceAnalyzer::SourceContent> contents;
        std::vector<tessaly::DuplicateSourceAnalyzer::Overlap> overlaps;
        std::optional<std::string> problem;
        for (const std::string& owner : ownerList) {
          std::string path;
          try {
            path = tessaly::ArchiveLayout(root).storePath(owner);
          } catch (const std::exception&) {
            continue;
          }
          if (!exists(path)) continue;
          try {
            tessaly::VorpStore store(path, tessaly::VorpStore::OpenMode::inspect);
            folders.contentsAndOverlaps(store, owner, contents, overlaps);
          } catch (const std::exception& e) {
            // The owner is left out; the user hears why instead of seeing
            // "no duplicates".
            problem = "Could not compare the sources in " + owner + "'s archive: " + errorText(e);
          }
        }
        const tessaly::DuplicateSourceAnalyzer analyzer;
        auto findings = analyzer.analyze(contents, overlaps);
        auto groups = analyzer.identicalGroups(findings);
        return Compared{std::move(findings), std::move(groups), problem, std::move(basis)};
      },
      [this, moment](Compared compared) {
        // Read before the archive last changed: asked again by whoever shows it.
        if (moment != archiveMoment()) {
          Q_EMIT findingsDropped();
          return;
        }
        // The folders were seen changed while it read.
        if (moment == duplicatesStaleAt_) return;
        duplicatesMoment_ = moment;
        duplicatesBasis_ = std::move(compared.basis);
        ++duplicateComparisons_;
        applyDuplicates(std::move(compared.findings), std::move(compared.groups));
        if (compared.problem) state_.setLastError(compared.problem);
      },
      [this](const auto& escaped) { state_.reportEscaped(escaped); });
}

void SourcesModel::applyDuplicates(std::vector<tessaly::DuplicateSourceAnalyzer::Finding> findings,
                                   SourceGroups groups) {
  DuplicateFindings byID;
  // Two owners' archives may report one source id; the first finding stays.
  for (auto& finding : findings) byID.emplace(finding.sourceID, std::move(finding));
  if (assign(duplicateFindings_, std::move(byID))) Q_EMIT duplicateFindingsChanged();
  if (assign(identicalGroups_, std::move(groups))) Q_EMIT identicalGroupsChanged();
}

void SourcesModel::analyzeDeletion() {
  if (isAnalyzing_) return;
  isAnalyzing_ = true;
  Q_EMIT isAnalyzingChanged();
  analysisMoment_ = archiveMoment();
  analysisOutdated_ = false;
  auto registry = std::make_shared<tessaly::SourceRegistry>(*state_.registry());
  const std::string root = state_.destinationRoot();
  const tessaly::TimePoint now = state_.environment().clock->now();
  struct Analysis {
    std::vector<tessaly::OwnerCoverage> coverage;
    std::optional<tessaly::DeletionSafetyReport> deletion;
    std::optional<std::string> problem;
    tessaly::DeletionCheckBasis basis;
  };
  jobs_.start<Analysis>(
      Jobs::Lane::work,
      // The rules tell a window whose messages they keep out from a quiet one.
      [registry, root, now, filters = filters_](const JobToken&) {
        // Taken before the check reads anything: a change while it reads
        // makes the basis differ from what is there afterwards.
        tessaly::DeletionCheckBasis basis = tessaly::DeletionCheckBasis::take(registry->sources, root);
        const tessaly::VorpEngine engine = makeEngine(registry, root, filters);
        std::vector<tessaly::OwnerCoverage> coverage;
        std::optional<tessaly::DeletionSafetyReport> deletion;
        std::optional<std::string> problem;
        try {
          coverage = engine.coverage(now);
        } catch (const std::exception& e) {
          problem = "Could not work out the archive's coverage: " + errorText(e);
        }
        try {
          deletion = engine.deletionSafety(false);
        } catch (const std::exception& e) {
          problem = "Could not check which sources are safe to delete: " + errorText(e);
        }
        return Analysis{std::move(coverage), std::move(deletion), problem, std::move(basis)};
      },
      [this](Analysis analysis) {
        if (analysisOutdated_) return;  // dropped; asked again once this one has ended
        reportMoment_ = analysisMoment_;
        if (assign(coverage_, std::move(analysis.coverage))) Q_EMIT coverageChanged();
        deletionBasis_ = std::move(analysis.basis);
        ++deletionChecks_;
        deletionBasisGone_ = false;
        deletionOutdatedSaid_ = false;
        // Said even when the verdicts came out as before: they are current
        // again, and a screen that stopped showing them shows them.
        assign(deletion_, std::move(analysis.deletion));
        Q_EMIT deletionChanged();
        if (analysis.problem) state_.setLastError(analysis.problem);
      },
      [this](const std::optional<std::string>& escaped) {
        isAnalyzing_ = false;
        Q_EMIT isAnalyzingChanged();
        state_.reportEscaped(escaped);
        if (std::exchange(analysisOutdated_, false)) Q_EMIT findingsDropped();
      });
}

void SourcesModel::recheckDeletionBasis() {
  if (!deletionCurrent() && !duplicatesShown()) return;
  if (basisRecheckRunning_) {
    basisRecheckAgain_ = true;
    return;
  }
  basisRecheckRunning_ = true;
  // Taking the basis walks every source folder and attachment store, which
  // can be large: never on the window's thread. Taken once for both the
  // verdicts and the comparison of sources.
  jobs_.start<tessaly::DeletionCheckBasis>(
      Jobs::Lane::read,
      [sources = state_.registry()->sources, root = state_.destinationRoot()](const JobToken&) {
        return tessaly::DeletionCheckBasis::take(sources, root);
      },
      [this, check = deletionChecks_, comparison = duplicateComparisons_](const tessaly::DeletionCheckBasis& now) {
        const bool verdictsGone =
            check == deletionChecks_ && deletionCurrent() && tessaly::DeletionCheckBasis::change(deletionBasis_, now);
        const bool duplicatesGone = comparison == duplicateComparisons_ && duplicatesShown() &&
                                    tessaly::DeletionCheckBasis::change(duplicatesBasis_, now);
        if (!verdictsGone && !duplicatesGone) return;
        if (verdictsGone) deletionBasisGone_ = true;
        // The comparison of sources reads the archive's record of what the
        // folders held, which either change leaves behind: it goes, and is
        // not made again from that record.
        duplicatesStaleAt_ = archiveMoment();
        applyDuplicates({}, {});
        Q_EMIT findingsDropped();
      },
      [this](const std::optional<std::string>& escaped) {
        basisRecheckRunning_ = false;
        state_.reportEscaped(escaped);
        if (std::exchange(basisRecheckAgain_, false)) recheckDeletionBasis();
      });
}

bool SourcesModel::exportDryRunScript(const std::string& path) {
  if (!deletion_) {
    state_.setLastError("Run Check Safety first \u2014 there is no deletion report to export yet.");
    return false;
  }
  if (const std::optional<std::string> refused = tessaly::OutputGuard::refusal(path, state_.outputArchive())) {
    state_.setLastError(*refused);
    return false;
  }
  // The script is the check the screen shows: written only while what that
  // check was made from is what is there now.
  const tessaly::DeletionCheckBasis now =
      tessaly::DeletionCheckBasis::take(state_.registry()->sources, state_.destinationRoot());
  if (const std::optional<std::string> changed = tessaly::DeletionCheckBasis::change(deletionBasis_, now)) {
    state_.setLastError("The dry-run script was not written: " + *changed +
                        " changed since the last Check Safety. Run Check Safety again, then export the script.");
    return false;
  }
  try {
    tessaly::FileSystem::writeAtomically(path, tessaly::ReportFormatter::deletionDryRunScript(*deletion_));
  } catch (const std::exception& e) {
    state_.setLastError("Could not write the dry-run script: " + errorText(e));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- filter rules

void SourcesModel::previewFilters(const std::string& owner) {
  const LatestRequest::Ticket ticket = previews_.next();
  previewOwner_ = owner;
  std::optional<std::string> path = owner.empty() ? std::nullopt : state_.storePath(owner);
  if (path && !exists(*path)) path.reset();
  // The run decides on what the sources hold, so the preview counts that
  // too, and not only what the archive holds.
  std::vector<tessaly::Source> sources;
  if (!owner.empty())
    for (const tessaly::Source& s : state_.registry()->sources)
      if (tessaly::UnicodeText::nfc(s.owner) == tessaly::UnicodeText::nfc(owner)) sources.push_back(s);
  if (!path && sources.empty()) {
    setFilterResults(std::nullopt, {});
    return;
  }
  const tessaly::FilterSet rules = filters_;
  struct Previewed {
    std::optional<tessaly::FilterPreview> preview;
    std::vector<tessaly::FilterSuggestion> suggestions;
    std::optional<std::string> problem;
  };
  jobs_.start<Previewed>(
      Jobs::Lane::read,
      [owner, path, sources, rules](const JobToken&) {
        try {
          const tessaly::HeldConversations held =
              tessaly::HeldConversations::read(owner, path, sources, tessaly::IngesterRegistry::standard());
          std::optional<std::string> problem;
          if (!held.unread.empty()) {
            std::string ids;
            for (const std::string& id : held.unread) ids += (ids.empty() ? "" : ", ") + id;
            problem = "The filter preview could not read " +
                      std::string(held.unread.size() == 1 ? "source " : "sources ") + ids +
                      " now; their messages that are not in the archive are not counted.";
          }
          return Previewed{held.preview(rules), tessaly::FilterAnalyzer().suggestions(held.held), problem};
        } catch (const std::exception& e) {
          return Previewed{
              std::nullopt, {}, "Could not read " + owner + "'s archive to preview filters: " + errorText(e)};
        }
      },
      [this, ticket](Previewed previewed) {
        if (!previews_.isLatest(ticket)) return;  // the owner or the rules changed since
        if (previewed.problem) state_.setLastError(previewed.problem);
        setFilterResults(std::move(previewed.preview), std::move(previewed.suggestions));
      },
      [this](const auto& escaped) { state_.reportEscaped(escaped); });
}

std::string SourcesModel::filtersProblemText(const std::string& reason) const {
  return "Your filter rules at " + tessaly::SettingsLayout(state_.configDir()).filtersPath() + " could not be read (" +
         reason + "). Scans archive without filter rules until that file is repaired or moved aside.";
}

std::optional<std::string> SourcesModel::unreadableFiltersWarning() const {
  // The rules a scan uses are the ones read at start-up: none when that read
  // failed, so every scan says so until the app is restarted.
  if (!filtersLoadProblem_) return std::nullopt;
  return filtersProblemText(*filtersLoadProblem_);
}

void SourcesModel::saveFilters() {
  try {
    filters_.save(tessaly::SettingsLayout(state_.configDir()).filtersPath(), filtersBlocked_);
  } catch (const std::exception& e) {
    state_.setLastError("Could not save your filters: " + errorText(e));
  }
}

}  // namespace penwold
