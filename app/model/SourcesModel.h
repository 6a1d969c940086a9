#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/DeletionCheckBasis.h"
#include "analysis/DeletionSafetyReport.h"
#include "analysis/DuplicateSourceAnalyzer.h"
#include "analysis/OwnerCoverage.h"
#include "app/model/ArchiveChoice.h"
#include "app/model/Jobs.h"
#include "app/model/LatestRequest.h"
#include "ingest/FilterPreview.h"
#include "ingest/FilterSet.h"
#include "ingest/FilterSuggestion.h"
#include "records/CoverageReport.h"
#include "records/Source.h"
#include "records/SourceStatus.h"
#include "settings/SourceRegistry.h"

namespace penwold {

class AppState;

// The sources and what is done with them: connecting this computer's
// Messages, removing a source, the scans (runs of the engine) and the filter
// rules they apply, and the analyses of the sources (coverage, which are safe
// to delete, which duplicate others). Part of AppModel (see there for the
// rules every part follows).
class SourcesModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
  Q_PROPERTY(std::vector<tessaly::OwnerCoverage> coverage READ coverage NOTIFY coverageChanged)
  Q_PROPERTY(std::optional<tessaly::DeletionSafetyReport> deletion READ deletion NOTIFY deletionChanged)
  Q_PROPERTY(bool isAnalyzing READ isAnalyzing NOTIFY isAnalyzingChanged)
  Q_PROPERTY(std::optional<std::string> pendingOwnerChoice READ pendingOwnerChoice NOTIFY pendingOwnerChoiceChanged)
  Q_PROPERTY(tessaly::FilterSet filters READ filters WRITE setFilters NOTIFY filtersChanged)
  Q_PROPERTY(std::optional<tessaly::FilterPreview> filterPreview READ filterPreview NOTIFY filterPreviewChanged)
  Q_PROPERTY(
      std::vector<tessaly::FilterSuggestion> filterSuggestions READ filterSuggestions NOTIFY filterSuggestionsChanged)
  Q_PROPERTY(
      penwold::SourcesModel::DuplicateFindings duplicateFindings READ duplicateFindings NOTIFY duplicateFindingsChanged)
  Q_PROPERTY(penwold::SourcesModel::SourceGroups identicalGroups READ identicalGroups NOTIFY identicalGroupsChanged)
  Q_PROPERTY(std::optional<tessaly::Source> thisMacFolderSource READ thisMacFolderSource NOTIFY thisMacFolderChanged)
  Q_PROPERTY(std::optional<penwold::ArchiveChoice> pendingArchiveChoice READ pendingArchiveChoice NOTIFY
                 pendingArchiveChoiceChanged)

 public:
  using DuplicateFindings = std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding>;
  using SourceGroups = std::vector<std::vector<std::string>>;

  // The phone import's answer: success with the messages the archive holds
  // from the imported source and how many only it holds, or failure with a
  // text.
  struct ImportScanResult {
    bool succeeded = false;
    int64_t messages = 0;
    std::optional<int64_t> uniqueToSource;
    std::string failure;  // when not succeeded
  };

  // What connecting this Mac and a run ask of the other parts (AppModel
  // wires them).
  struct Peers {
    // Checks Full Disk Access afresh and says whether it is granted.
    std::function<bool()> checkFullDiskAccess;
    // This computer's machine id, "" while it has none.
    std::function<std::string()> machineID;
  };

  // What an in-app scan's worker hands back: its report, or the question it
  // stopped on (defined with the worker).
  struct Scanned;

  SourcesModel(AppState& state, Peers peers);
  ~SourcesModel() override;

  // Start-up: the filter rules (filters.json); an unreadable file is kept
  // (saves refuse to replace it) and reported.
  void loadFilters();

  // ---- published fields ----

  bool isRunning() const { return isRunning_; }
  const std::vector<tessaly::OwnerCoverage>& coverage() const { return coverage_; }
  const std::optional<tessaly::DeletionSafetyReport>& deletion() const { return deletion_; }
  // Whether the verdicts of deletion() were made over the archive as it is
  // now: a run since (in the app or the nightly one) outdates them, while
  // the report stays for the export's own check, and so does a change to
  // what they were made from that the last recheckDeletionBasis() saw (a
  // folder or attachment store written without a run). While a check runs
  // they are not current either: it was asked for because they may no
  // longer hold.
  bool deletionCurrent() const {
    return deletion_ && !isAnalyzing_ && !deletionBasisGone_ && reportMoment_ == archiveMoment();
  }
  bool isAnalyzing() const { return isAnalyzing_; }
  const std::optional<std::string>& pendingOwnerChoice() const { return pendingOwnerChoice_; }

  const tessaly::FilterSet& filters() const { return filters_; }
  // The screens change the rules, then call saveFilters().
  void setFilters(tessaly::FilterSet filters);
  const std::optional<tessaly::FilterPreview>& filterPreview() const { return filterPreview_; }
  const std::vector<tessaly::FilterSuggestion>& filterSuggestions() const { return filterSuggestions_; }

  const DuplicateFindings& duplicateFindings() const { return duplicateFindings_; }
  const SourceGroups& identicalGroups() const { return identicalGroups_; }

  // ---- this computer's Messages and the source list ----

  // Whether this computer's own source (its fixed id) is registered.
  bool thisMacSource() const;
  // The source that reads this computer's Messages folder: the one under
  // its fixed id, else one registered under another id or through another
  // path (the same database file, as the analyses judge it). None when the
  // folder is not registered. That look may read both databases whole (a
  // mirror), so it is made in the background whenever the source list
  // changes, and this tells its last answer.
  std::optional<tessaly::Source> thisMacFolderSource() const;
  // Looks again, in the background, whether this computer's Messages folder
  // is registered under another id or path (thisMacFolderChanged when the
  // answer differs). The source list's changes ask for it themselves.
  void lookForThisMacFolder();
  bool messagesDatabaseExists() const;
  // Each registered source's status (SourceRegistry::status), by id, as the
  // last lookAtSourceStatuses() found it.
  const std::map<std::string, tessaly::SourceStatus>& sourceStatuses() const { return sourceStatuses_; }
  // Looks again at each registered source's status (a drive taken away, a
  // backup's index gone: no event says so), in the background since an
  // iPhone backup's status reads its index; sourceStatusesLooked once it
  // has, whether or not any differs. A look the source list changed under
  // says nothing: the change is announced itself.
  void lookAtSourceStatuses();
  // Registers this computer's Messages folder under its fixed id and scans
  // it. Whether the folder is registered already is looked at afresh, in
  // the background; `done` hears on the main thread whether it was
  // connected (lastError says why not).
  void connectThisMac(std::function<void(bool connected)> done = {});
  void confirmArchiveOwner(const std::string& name);
  void removeSource(const std::string& id);

  // ---- scans ----

  // fullRescan reads every source from its beginning (a new, empty
  // archive root would otherwise receive only messages newer than the
  // sources' read marks). Where an owner whose sources were read before has
  // no archive in the root (see ArchiveChoice), the scan makes nothing and
  // asks instead, through pendingArchiveChoice; startNewArchive, the
  // user's answer, starts it afresh.
  void scanAll(std::optional<int64_t> limitPerSource = std::nullopt, bool copyAttachments = true,
               bool fullVerification = false, bool fullRescan = false, bool startNewArchive = false);
  // The question a scan stopped on, until the user answers it.
  const std::optional<ArchiveChoice>& pendingArchiveChoice() const { return pendingArchiveChoice_; }
  // The user's answers: the scan asked again, starting the archives it
  // stopped on afresh; or no scan (the folder is chosen in Settings, or the
  // question put aside).
  void startNewArchiveHere();
  void dismissArchiveChoice();
  void scanImportedSource(const tessaly::Source& source, std::function<void(ImportScanResult)> completion);
  // Asks the run in progress to stop at its next safe point (between two
  // rows or two copied files, never inside a commit); isRunning turns false
  // once it has. What it archived so far stays. Nothing when no run goes.
  void cancelRun();

  // ---- analyses ----

  void analyzeDuplicates();
  void analyzeDeletion();
  // Writes the dry-run script of the last deletion report; a path the output
  // guard refuses leaves lastError with the guard's sentence, and so does a
  // source list, archive status or folder that changed since that check.
  // True when the script was written; otherwise lastError says why.
  bool exportDryRunScript(const std::string& path);
  // Compares, in the background, what the last check was made from with
  // what is there now, as the export does; when it no longer holds, the
  // verdicts are no longer current, the comparison of sources made from the
  // same archive goes (and is not made again until a run), and
  // findingsDropped says so. The comparison of sources shown is held to
  // what the folders held when it was made in the same way, also once a
  // run has outdated the verdicts. Nothing while neither is shown.
  void recheckDeletionBasis();

  // ---- filter rules ----

  // Publishes filterPreview and filterSuggestions for the owner (read off
  // the main thread; the newest request wins). Redone for the same owner
  // whenever the archive's report or folder changes.
  void previewFilters(const std::string& owner);
  void saveFilters();

 Q_SIGNALS:
  void isRunningChanged();
  void coverageChanged();
  void deletionChanged();
  void isAnalyzingChanged();
  void pendingOwnerChoiceChanged();
  void filtersChanged();
  void filterPreviewChanged();
  void filterSuggestionsChanged();
  void duplicateFindingsChanged();
  void identicalGroupsChanged();
  void thisMacFolderChanged();
  void pendingArchiveChoiceChanged();
  void sourceStatusesLooked();
  // A run ended, after its report was published and isRunning went false:
  // with its report, or none when it failed (lastError then says why).
  void runFinished(const std::optional<tessaly::CoverageReport>& report);
  // Findings were dropped because the archive or the folders they were made
  // from changed under them (a run, another folder, a source folder written
  // without a run): a screen showing them asks for them again.
  void findingsDropped();

 private:
  struct RunSetup;
  // A scan as it was asked for, to be asked again once the user chose.
  struct ScanRequest {
    std::optional<int64_t> limitPerSource;
    bool copyAttachments = true;
    bool fullVerification = false;
    bool fullRescan = false;
  };

  // Marks a run as started and gathers what its worker needs: the options
  // every run shares, a fresh cancel flag among them.
  RunSetup startRun();
  void finishRun(const std::shared_ptr<tessaly::SourceRegistry>& worked, const tessaly::CoverageReport* report,
                 const std::optional<std::string>& failure);
  // What connectThisMac does once the folder is known not to be registered
  // under another id or path.
  bool registerThisMac();
  void setThisMacFolder(std::optional<tessaly::Source> source);
  void setIsRunning(bool running);
  // A scan stopped on `choice`, having made nothing: the question is asked.
  void askArchiveChoice(ArchiveChoice choice, ScanRequest request);
  void setPendingOwnerChoice(std::optional<std::string> owner);
  void setFilterResults(std::optional<tessaly::FilterPreview> preview,
                        std::vector<tessaly::FilterSuggestion> suggestions);
  void applyDuplicates(std::vector<tessaly::DuplicateSourceAnalyzer::Finding> findings, SourceGroups groups);
  bool duplicatesShown() const { return !duplicateFindings_.empty() || !identicalGroups_.empty(); }
  // The archive as an analysis reads it: its folder and the time of its
  // last report. A finding made at another is not shown as current.
  std::string archiveMoment() const;
  // Drops the comparisons, verdicts and coverage made before the archive's
  // last run or in another archive folder, and says so (findingsDropped).
  void dropOutdatedFindings();
  // lastError for a filters.json that could not be read, and the warning a
  // scan starts with while the rules are missing for that reason.
  std::string filtersProblemText(const std::string& reason) const;
  std::optional<std::string> unreadableFiltersWarning() const;

  AppState& state_;
  Peers peers_;
  bool isRunning_ = false;
  // The stop flag of the run in progress, shared with its worker.
  std::shared_ptr<std::atomic<bool>> runCancel_;
  std::vector<tessaly::OwnerCoverage> coverage_;
  std::optional<tessaly::DeletionSafetyReport> deletion_;
  // What the check behind deletion_ was made from.
  tessaly::DeletionCheckBasis deletionBasis_;
  bool isAnalyzing_ = false;
  std::optional<std::string> pendingOwnerChoice_;
  std::optional<ArchiveChoice> pendingArchiveChoice_;
  ScanRequest choiceRequest_;  // the scan pendingArchiveChoice_ stopped
  tessaly::FilterSet filters_;
  bool filtersBlocked_ = false;
  // Why filters.json could not be read at start-up; none when it could.
  std::optional<std::string> filtersLoadProblem_;
  std::optional<tessaly::FilterPreview> filterPreview_;
  std::vector<tessaly::FilterSuggestion> filterSuggestions_;
  DuplicateFindings duplicateFindings_;
  SourceGroups identicalGroups_;
  // The archiveMoment() each kind of finding was made at.
  std::string duplicatesMoment_;
  // What the folders held when duplicateFindings_ were made, and a count of
  // the comparisons published, so that a recheck of an earlier one's basis
  // is dropped.
  tessaly::DeletionCheckBasis duplicatesBasis_;
  uint64_t duplicateComparisons_ = 0;
  std::string analysisMoment_;  // the archive the running (or last) analysis read
  std::string reportMoment_;    // the archive coverage_ and deletion_ were made over
  bool analysisOutdated_ = false;  // the running analysis read an archive since changed
  bool deletionOutdatedSaid_ = false;  // findingsDropped told of deletion_ outdated by a run
  // A recheck found deletionBasis_ no longer what is there; until the next
  // check.
  bool deletionBasisGone_ = false;
  // The archiveMoment() at which such a recheck also dropped the comparison
  // of sources: the archive's record still says what the folders held before
  // the change, so it is not compared again until a run writes a new one.
  // "" when none.
  std::string duplicatesStaleAt_;
  // Counts the checks published, so that a recheck of an earlier one's
  // basis is dropped.
  uint64_t deletionChecks_ = 0;
  bool basisRecheckRunning_ = false;
  bool basisRecheckAgain_ = false;  // asked for while one ran
  // Only the newest filter preview asked for is shown: an older one that
  // answers late is dropped.
  LatestRequest previews_;
  // The owner of the newest preview asked for, "" for none.
  std::string previewOwner_;
  // The last answer of the background look for this computer's folder
  // under another id or path; only the newest look is shown.
  std::optional<tessaly::Source> thisMacFolder_;
  LatestRequest thisMacLooks_;
  // Counts the source list's changes, so that a connect whose look was
  // overtaken by one looks again.
  uint64_t registryChanges_ = 0;
  std::map<std::string, tessaly::SourceStatus> sourceStatuses_;
  bool statusLookRunning_ = false;
  bool statusLookAgain_ = false;  // asked for while one ran

  // Declared last, so it goes first and no job's step reaches a
  // half-destroyed model.
  Jobs jobs_;
};

}  // namespace penwold
