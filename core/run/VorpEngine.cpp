#include "run/VorpEngine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/CoverageAnalyzer.h"
#include "analysis/DeletionSafetyAnalyzer.h"
#include "analysis/ExistingVorpStore.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/UnicodeText.h"
#include "common/Uuid.h"
#include "ingest/LiveDatabaseCopy.h"
#include "ingest/SourceKind.h"
#include "platform/FileSystem.h"
#include "platform/HostMachineId.h"
#include "platform/PlatformPaths.h"
#include "platform/RemovableVolume.h"
#include "platform/ScratchFolder.h"
#include "run/OwnerRun.h"
#include "run/RunContext.h"
#include "settings/ArchiveIdentity.h"
#include "settings/ArchiveLayout.h"
#include "settings/MachineIdentity.h"
#include "store/VorpStore.h"

namespace tessaly {
namespace {

// Owners compare as the platform compares text: canonically equivalent
// spellings are one owner.
std::string ownerKey(const std::string& owner) { return UnicodeText::nfc(owner); }

// Beside the source list: this computer's source files that a check found
// sound.
constexpr const char* kCheckedSourceFilesName = "source-checks.json";

// Saves the source list with the watermarks moved so far; false, with
// `failure` and the reason in the report, when it could not be saved.
bool saveSources(SourceRegistry& registry, CoverageReport& report, const std::string& failure) {
  try {
    // Saved, but perhaps not on the disk: said, as an archive's failed sync is.
    if (std::optional<std::string> unsynced = registry.save()) {
      report.verificationErrors.push_back(std::move(*unsynced));
      report.listOrStatusNotSynced = true;
    }
    return true;
  } catch (const std::exception& e) {
    report.verificationErrors.push_back(failure + ": " + e.what());
    return false;
  }
}

// The first owner other than `owner` whose messages the store at `path`
// holds; none where there is no store yet or it holds no message. A store
// that cannot be looked at without a write (a run stopped while it wrote
// left changes to undo) is opened as the run opens it; one that cannot be
// read at all fails in the run's own open, as ever.
std::optional<std::string> otherOwnerIn(const std::string& path, const std::string& owner) {
  try {
    std::shared_ptr<VorpStore> store;
    try {
      store = ExistingVorpStore::open(path);
    } catch (const std::exception&) {
      if (!FileSystem::isRegularFile(path)) return std::nullopt;
      store = std::make_shared<VorpStore>(path);
    }
    return store ? store->otherOwnerThan(owner) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether the store at `path` may be the archive `sources` were read into:
// false only where it is an empty file, or an archive that, asked read-only,
// holds no read of one of them. A store that cannot be asked (damaged, or
// left with changes to undo by a run stopped while it wrote) is left to the
// run's own open, as ever.
bool holdsReadsOf(const std::string& path, const std::vector<const Source*>& sources) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return false;
  try {
    const std::shared_ptr<VorpStore> store = ExistingVorpStore::open(path);
    if (!store) return true;
    for (const Source* source : sources)
      if (!store->holdsReadOf(source->id)) return false;
    return true;
  } catch (const std::exception&) {
    return true;
  }
}

// The computer whose records of its reads a persisting run keeps, and
// whose report it writes: the id it was given, unless that is another
// computer's, else this computer's own, kept beside the source list (the
// settings folder, where the app keeps it too). A list kept in no file
// names no computer: its runs keep the records of the unnamed one. An
// identity that cannot be read or made fails the run.
MachineIdentity::ThisComputer runsComputer(const std::optional<std::string>& given, const std::string& registryPath,
                                           const std::optional<std::string>& hostID) {
  return MachineIdentity::forRun(given, MachineIdentity::folderOfList(registryPath), hostID,
                                 [] { return Uuid::make(); }, TimePoint::now());
}

// Whether one of the stores at `paths` keeps records of computer
// `machineID` that a host of another mark wrote. A store that cannot be
// asked says nothing here: the run's own open says why.
bool keptByAnotherHost(const std::vector<std::string>& paths, const std::string& machineID, const std::string& mark) {
  for (const std::string& path : paths) {
    try {
      const std::shared_ptr<VorpStore> store = ExistingVorpStore::open(path);
      if (!store) continue;
      const auto every = store->everySourceProgress();
      const auto records = every.find(machineID);
      if (records == every.end()) continue;
      for (const auto& [source, record] : records->second)
        if (record.hostMark && *record.hostMark != mark) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

// A wait as the log says it: whole minutes where it is whole minutes.
std::string waitText(double seconds) {
  const auto whole = static_cast<int64_t>(seconds);
  if (whole >= 60 && whole % 60 == 0 && static_cast<double>(whole) == seconds)
    return std::to_string(whole / 60) + (whole == 60 ? " minute" : " minutes");
  const auto counted = static_cast<int64_t>(std::ceil(seconds));
  return std::to_string(counted) + (counted == 1 ? " second" : " seconds");
}

// Asks `holds` every 100 ms until it is true or `seconds` have passed. A
// stop reaches the wait too: throws RunContext::cancelled().
void waitUntil(double seconds, const RunOptions& options, const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (options.cancel && options.cancel->load()) throw RunContext::cancelled();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (holds()) return;
  }
}

// Fails `source`, which no run read, in `report` with `sentence`: in the
// errors and as its entry; its watermark does not move.
void failUnread(CoverageReport& report, const Source& source, const std::string& sentence) {
  report.verificationErrors.push_back("source \"" + JsonWriter::canonicalEscape(source.id) + "\": " + sentence);
  SourceCoverage entry;
  entry.sourceID = source.id;
  entry.owner = source.owner;
  entry.format = SourceFormats::rawValue(source.format);
  entry.error = sentence;
  report.sources.push_back(std::move(entry));
}

}  // namespace

VorpEngine::VorpEngine(std::shared_ptr<SourceRegistry> registry, std::string destinationRoot,
                       IngesterRegistry ingesters, std::shared_ptr<const ContactResolver> resolver, FilterSet filters)
    : registry_(std::move(registry)),
      destinationRoot_(std::move(destinationRoot)),
      ingesters_(std::move(ingesters)),
      resolver_(std::move(resolver)),
      filters_(std::move(filters)) {}

std::string VorpEngine::vorpPath(const std::string& owner) const {
  return ArchiveLayout(destinationRoot_).storePath(owner, /*allowEmpty=*/true);
}

AttachmentStore VorpEngine::attachmentStore(const std::string& owner) const {
  return AttachmentStore(ArchiveLayout(destinationRoot_).attachmentsFolder(owner, /*allowEmpty=*/true));
}

std::string VorpEngine::absoluteRoot() const {
  // A relative root lies below the working folder: the walk to the nearest
  // existing folder and the volume rule go by that whole path (the walk up
  // from a relative text ends at its first component, which need not exist).
  std::string root = destinationRoot_;
  if (root.empty() || root.front() != '/') {
    std::error_code error;
    const std::filesystem::path working = std::filesystem::current_path(error);
    if (!error) root = Path::join(working.string(), root);
  }
  return root;
}

std::optional<VorpError> VorpEngine::volumeNotMounted() const {
  const std::string root = absoluteRoot();
  // The folder as spelled and the real one, its links resolved: a link to a
  // volume's folder writes where the direct path would.
  for (const std::string& volume : RemovableVolume::volumeFolders(root)) {
    if (volume.empty()) return VorpError::destinationNotMounted(root);
    if (!FileSystem::isFolder(volume))
      return VorpError::destinationNotMounted(volume + " is not mounted \u2014 refusing to write to the internal disk instead.");
    // A mounted volume is a mount point: another file system than the
    // folder that holds it. A leftover folder is not, whether it lies on the
    // system disk or on a RAM-backed /run.
    if (!RemovableVolume::isMounted(volume))
      return VorpError::destinationNotMounted(volume + " exists but is not a mounted volume \u2014 refusing to write.");
  }
  return std::nullopt;
}

void VorpEngine::assertDestinationMounted() const {
  if (std::optional<VorpError> notMounted = volumeNotMounted()) throw std::move(*notMounted);
  // The nearest folder that exists is the one whose writability counts.
  std::string probe = absoluteRoot();
  while (!FileSystem::exists(probe)) {
    const std::string parent = Path::parent(probe);
    if (parent.empty() || parent == probe) break;
    probe = parent;
  }
  if (::access(probe.empty() ? "." : probe.c_str(), W_OK) != 0)
    throw VorpError::destinationNotMounted(probe + " is not writable");
}

bool VorpEngine::waitForArchiveDisk(const RunOptions& options) const {
  if (options.archiveDiskWaitSeconds <= 0) return false;
  std::optional<VorpError> notMounted = volumeNotMounted();
  // A root that names a place but no volume in it waits for nothing.
  if (!notMounted || RemovableVolume::volumeFolders(absoluteRoot()).front().empty()) return false;
  if (options.onWaitingForArchiveDisk)
    options.onWaitingForArchiveDisk("the archive folder " + destinationRoot_ +
                                    " is on a disk that is not mounted; this run waits for it to be mounted (up to " +
                                    waitText(options.archiveDiskWaitSeconds) + ")");
  waitUntil(options.archiveDiskWaitSeconds, options, [&] { return !volumeNotMounted(); });
  return true;
}

FileSystem::FileLock VorpEngine::lockArchive(const std::optional<std::string>& machineID, bool createRoot,
                                             bool refuseMoved, const RunOptions& options) const {
  const bool waitedForDisk = waitForArchiveDisk(options);
  assertDestinationMounted();
  if (!createRoot && !FileSystem::isFolder(destinationRoot_)) throw VorpError::archiveMissing(destinationRoot_);
  // A root gone with the archive is not made again before the check below
  // has had its say.
  if (refuseMoved && !FileSystem::isFolder(destinationRoot_)) refuseArchivesMovedAway();
  // The root with the umask: the machines of a household share it and read
  // each other's status files. The first store would make it private.
  FileSystem::createFolders(destinationRoot_);
  // One persisting run per archive root, whichever program, registry or
  // machine starts it; held to the end. The second waits as long as it was
  // asked to, then fails before it changes anything.
  bool waitedForLock = false;
  std::optional<FileSystem::FileLock> runLock = waitForRunLock(options, waitedForLock);
  if (!runLock)
    throw PlatformError("another archiving run is writing to the archive at " + destinationRoot_ +
                        "; this run stopped without changing anything");
  if (options.onArchiveHeld) options.onArchiveHeld(waitedForDisk || waitedForLock);
  // What a run killed while it wrote its status files left; only this
  // machine's, since other machines' runs may share the root.
  FileSystem::removeLeftoverTemporaries(statusPath());
  if (machineID) FileSystem::removeLeftoverTemporaries(machineStatusPath(*machineID));
  return std::move(*runLock);
}

std::optional<FileSystem::FileLock> VorpEngine::waitForRunLock(const RunOptions& options, bool& waited) const {
  const std::string path = ArchiveLayout(destinationRoot_).runLockPath();
  std::optional<FileSystem::FileLock> lock = FileSystem::FileLock::tryAcquire(path);
  if (lock || options.runLockWaitSeconds <= 0) return lock;
  waited = true;
  if (options.onWaitingForRunLock)
    options.onWaitingForRunLock("another archiving run is writing to the archive at " + destinationRoot_ +
                                "; this run waits for it to finish (up to " +
                                waitText(options.runLockWaitSeconds) + ")");
  waitUntil(options.runLockWaitSeconds, options, [&] { return (lock = FileSystem::FileLock::tryAcquire(path)).has_value(); });
  return lock;
}

std::optional<VorpEngine::MovedArchive> VorpEngine::movedArchive() const {
  // The source list lies outside the archive root and keeps each source's
  // last read: what a move of the root's contents, of an owner's folder or a
  // folder made again cannot take with it. An owner whose sources were read
  // before had an archive; where its store is not there now, it was moved,
  // and a new one here would pass for it without its history. An archive is
  // its store, not its folder. Nor is a store that never read them that
  // archive (another computer's, started in the moved one's place, or an
  // empty file): archived into, it would pass for it just the same.
  std::map<std::string, std::vector<const Source*>> readBefore;  // owner key -> sources
  std::map<std::string, std::string> spelled;                    // owner key -> first spelling seen
  for (const Source& s : registry_->sources) {
    if (!s.lastIngestedAt) continue;
    readBefore[ownerKey(s.owner)].push_back(&s);
    spelled.emplace(ownerKey(s.owner), s.owner);
  }
  for (const auto& [key, sources] : readBefore) {
    std::string store;
    std::string folder;
    try {
      store = vorpPath(spelled.at(key));
      folder = ArchiveLayout(destinationRoot_).ownerFolder(spelled.at(key), /*allowEmpty=*/true);
    } catch (const std::exception&) {
      continue;  // an owner that names no folder fails in its own part of the run
    }
    if (!FileSystem::exists(store)) return MovedArchive{spelled.at(key), folder, true};
    if (!holdsReadsOf(store, sources)) return MovedArchive{spelled.at(key), folder, false};
  }
  return std::nullopt;
}

VorpError VorpEngine::MovedArchive::error() const {
  return storeMissing ? VorpError::archiveMissing(folder) : VorpError::archiveNotThisComputers(folder);
}

void VorpEngine::refuseArchivesMovedAway() const {
  if (const std::optional<MovedArchive> moved = movedArchive()) throw moved->error();
}

CoverageReport VorpEngine::run(const RunOptions& options) {
  // Watermarks are capped at the run's start, taken before any row is read.
  const TimePoint runStart = TimePoint::now();
  // The private copies of sources that a killed run left in the temporary
  // folder; those a running process holds stay.
  LiveDatabaseCopy::removeLeftovers(PlatformPaths::temporaryFolder());
  // Lock: a persisting run holds the archive root from here to its end.
  std::optional<FileSystem::FileLock> runLock;
  const bool refuseMoved = !options.createRoot || options.refuseMovedArchives;
  // This computer, decided once: its records, its report and the leftovers
  // of its report's writes are its own, never those of a computer whose
  // settings were copied here.
  MachineIdentity::ThisComputer self;
  const std::optional<std::string> hostID = options.persist ? HostMachineId::read() : std::nullopt;
  if (options.persist) self = runsComputer(options.machineID, registry_->path(), hostID);
  // The machines/ report is written where an id was given (the nightly
  // run's and the app's), under the id this computer archives as.
  std::optional<std::string> reportMachine;
  if (options.machineID) reportMachine = self.machineID.empty() ? *options.machineID : self.machineID;
  if (options.onComputerDecided) options.onComputerDecided(reportMachine.value_or(self.machineID));
  if (options.persist) runLock = lockArchive(reportMachine, options.createRoot, refuseMoved, options);
  if (options.persist && refuseMoved) refuseArchivesMovedAway();
  // Two computers whose identity files are copies of one (made before the
  // files were marked) hold one id: the archive's records say which host
  // archives under it, and the other takes an id of its own. Asked under the
  // lock, so that a run that waited sees what the run before it wrote.
  // Every owner's store is asked: two computers that archive other owners
  // still share the id's report.
  if (options.persist) {
    std::vector<std::string> stores;
    for (const std::string& folder : ArchiveLayout(destinationRoot_).storeFolderNames())
      stores.push_back(Path::join(Path::join(destinationRoot_, folder), ArchiveLayout::storeName));
    const std::string before = self.machineID;
    self = MachineIdentity::apart(
        std::move(self), MachineIdentity::folderOfList(registry_->path()), hostID, [] { return Uuid::make(); },
        TimePoint::now(),
        [&stores](const std::string& id, const std::string& mark) { return keptByAnotherHost(stores, id, mark); });
    if (self.machineID != before) {
      if (reportMachine) reportMachine = self.machineID;
      if (options.onComputerDecided) options.onComputerDecided(reportMachine.value_or(self.machineID));
    }
  }

  RunContext context(options, runStart, *registry_, ingesters_, filters_);
  if (options.persist) context.machineID = self.machineID;
  if (options.persist) context.hostMark = self.hostMark;
  context.report.identityNotice = self.notice;
  // A run that keeps nothing works in a scratch folder, removed on every way
  // out.
  std::optional<ScratchFolder> scratch;
  if (!options.persist) scratch.emplace("qx-scan-");
  if (options.persist && !registry_->path().empty())
    context.checkedFiles.emplace(
        Path::join(MachineIdentity::folderOfList(registry_->path()), kCheckedSourceFilesName));

  // Distinct owners in ascending order of their composed forms.
  std::map<std::string, std::string> owners;  // key -> first spelling seen
  for (const Source& s : registry_->sources) owners.emplace(ownerKey(s.owner), s.owner);

  bool savedAfterLastOwner = false;
  for (const auto& [key, owner] : owners) {
    if (context.stopRequested()) throw RunContext::cancelled();
    // The registry's list may change (saved, reloaded by the app) only
    // between runs; take this owner's sources as they are now.
    std::vector<Source> ownerSources;
    for (const Source& s : registry_->sources)
      if (ownerKey(s.owner) == key) ownerSources.push_back(s);
    const std::string storePath =
        options.persist ? vorpPath(owner) : ArchiveLayout(scratch->path()).storePath(owner, /*allowEmpty=*/true);
    // Two computers over one root, each with its own list, may name owners
    // whose folders meet ("a/b" and "a_b"): no list sees both. The store
    // says whose messages it holds, and no other owner's go into it.
    if (options.persist) {
      if (const std::optional<std::string> other = otherOwnerIn(storePath, owner)) {
        refuseSharedFolder(context.report, owner, *other, ownerSources);
        continue;
      }
    }
    std::optional<AttachmentStore> attachments;
    if (options.persist && options.copyAttachments) attachments.emplace(attachmentStore(owner));
    // Open, read, merge, copy attachments, take the deferred checks' verdicts
    // and commit the watermarks: OwnerRun::archive().
    OwnerRun ownerRun(context, owner, std::move(ownerSources), storePath, std::move(attachments));
    ownerRun.archive();
    // A database that a later owner's source names too is read from the
    // same copy; the others' copies go now. With no copy held, no later
    // source's database need be located (a phone backup's is looked up in
    // its manifest).
    if (context.copies.holdsAny()) {
      std::vector<DatabaseFiles> readLater;
      for (const Source& s : registry_->sources) {
        if (ownerKey(s.owner) <= key) continue;
        try {
          if (std::optional<DatabaseFiles> database = SourceKinds::of(s.format).messagesDatabase(s))
            readLater.push_back(std::move(*database));
        } catch (const std::exception&) {
          // Not found now: its owner's read says why, from a copy of its own.
        }
      }
      context.copies.keepOnly(readLater);
    }
    // Save the sources: the watermarks this owner moved are kept even if a
    // later owner's part fails.
    savedAfterLastOwner =
        options.persist && saveSources(*registry_, context.report, "registry save failed after " + owner);
  }

  CoverageReport& report = context.report;
  // An entry of the list that no run may read fails on its own, with its
  // sentence; every other source was read as ever.
  for (const SourceRegistry::Refused& refused : registry_->refused) failUnread(report, refused.source, refused.reason);
  // Nothing changes the registry after the last owner's save: written again,
  // it would be the same bytes and two more syncs. A later save writes the
  // whole list, so only this last one decides whether the list was saved.
  if (options.persist && !savedAfterLastOwner && !saveSources(*registry_, report, "registry save failed"))
    report.registryNotSaved = true;

  if (context.checkedFiles) context.checkedFiles->saveIfChanged();
  for (std::string& warning : context.filterRun.limitWarnings())
    report.verificationErrors.push_back(std::move(warning));
  report.generatedAt = TimePoint::now();
  report.filteredOut = context.filteredOut;
  // Save the status last: it speaks for every owner's part. What it could
  // not keep is said in the report the run returns, which still tells what
  // the run did and owes.
  if (options.persist) {
    try {
      for (std::string& unsynced : writeStatus(report, reportMachine)) {
        report.verificationErrors.push_back(std::move(unsynced));
        report.listOrStatusNotSynced = true;
      }
    } catch (const std::exception& e) {
      report.verificationErrors.push_back("the status of this run could not be written: " + std::string(e.what()));
      report.listOrStatusNotSynced = true;
    }
  }
  return report;
}

void VorpEngine::refuseSharedFolder(CoverageReport& report, const std::string& owner, const std::string& other,
                                    const std::vector<Source>& sources) const {
  const std::string sentence = ArchiveLayout::sharedFolderSentence(
      "the owner \"" + JsonWriter::canonicalEscape(owner) + "\" cannot be archived: its archive folder " +
          ArchiveLayout(destinationRoot_).ownerFolder(owner, /*allowEmpty=*/true) + " holds messages of the owner \"" +
          JsonWriter::canonicalEscape(other) + "\"",
      "nothing is written into it");
  report.sharedFolderRefusals.push_back(sentence);
  // Each source fails as an entry no run may read does; none was read, so
  // no watermark moves.
  for (const Source& source : sources) failUnread(report, source, sentence);
}

std::string VorpEngine::statusPath() const { return ArchiveLayout(destinationRoot_).statusPath(); }

std::string VorpEngine::machineStatusPath(const std::string& machineID) const {
  return ArchiveLayout(destinationRoot_).machineStatusPath(machineID);
}

std::vector<std::string> VorpEngine::writeStatus(const CoverageReport& report,
                                                 const std::optional<std::string>& machineID) const {
  // Texts here come from sources (paths, error sentences naming attachment
  // files) and are only shown: bytes that are not UTF-8 become U+FFFD rather
  // than failing the run or writing a file no reader accepts.
  const std::string bytes = JsonWriter::pretty(toJson(report, DateForm::iso8601), JsonWriter::InvalidText::replace);
  // Shared by every machine of the household: written with the umask, and
  // they hold counts, ids and paths, no message content. A run with no
  // owner has created no folder yet, so the root may still be missing.
  std::vector<std::string> unsynced;
  FileSystem::createFolders(destinationRoot_);
  if (std::optional<std::string> warning = FileSystem::writeAtomically(statusPath(), bytes))
    unsynced.push_back(std::move(*warning));
  if (machineID) {
    const std::string path = machineStatusPath(*machineID);
    try {
      FileSystem::createFolders(Path::parent(path));
    } catch (const std::exception&) {
      // The write below reports a missing folder.
    }
    if (std::optional<std::string> warning = FileSystem::writeAtomically(path, bytes))
      unsynced.push_back(std::move(*warning));
  }
  return unsynced;
}

std::optional<CoverageReport> VorpEngine::readStatus(const std::string& path) {
  try {
    return fromJson<CoverageReport>(JsonRead::parse(FileSystem::readFile(path)), DateForm::iso8601);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool VorpEngine::isStale(const std::optional<CoverageReport>& report, double maxAge, TimePoint now) {
  if (!report) return true;
  return now - report->generatedAt > maxAge;
}

std::vector<std::pair<std::string, CoverageReport>> VorpEngine::machineStatuses(const std::string& destinationRoot) {
  std::vector<std::pair<std::string, CoverageReport>> out;
  const std::string folder = ArchiveLayout(destinationRoot).machinesFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (auto report = readStatus(Path::join(folder, name))) out.emplace_back(name.substr(0, name.size() - 5), *report);
  }
  return out;
}

std::vector<OwnerCoverage> VorpEngine::coverage(TimePoint now) const {
  return coverageOfOwners(now, [](const std::string&, const std::exception&) { throw; });
}

std::vector<OwnerCoverage> VorpEngine::coverage(TimePoint now, std::vector<UnreadableOwner>& unreadable) const {
  return coverageOfOwners(now, [&](const std::string& owner, const std::exception& e) {
    unreadable.push_back(UnreadableOwner{owner, e.what()});
  });
}

std::vector<OwnerCoverage> VorpEngine::coverageOfOwners(
    TimePoint now, const std::function<void(const std::string&, const std::exception&)>& failed) const {
  const std::optional<CoverageReport> last = readStatus(statusPath());
  std::map<std::string, std::string> owners;
  for (const Source& s : registry_->sources) owners.emplace(ownerKey(s.owner), s.owner);

  std::vector<OwnerCoverage> out;
  for (const auto& [key, owner] : owners) {
    // Only owners with an archive, which is looked at and never changed:
    // opened to read, not to be created or brought up to date. An empty
    // file holds nothing.
    const std::string path = vorpPath(owner);
    if (!FileSystem::exists(path)) continue;
    try {
      const std::shared_ptr<VorpStore> store = ExistingVorpStore::open(path);
      if (!store) {
        out.push_back(OwnerCoverage{owner, std::nullopt, std::nullopt, 0, {}, {}});
        continue;
      }
      std::vector<DateRange> ranges;
      // A silence the last run spanned under a row limit is judged as that
      // run's report judged it: rows past the limit may lie in it.
      bool readWasComplete = true;
      if (last) {
        for (const SourceCoverage& s : last->sources) {
          if (ownerKey(s.owner) != key) continue;
          if (s.rowLimit) readWasComplete = false;
          if (s.reachable && s.range) ranges.push_back(*s.range);
        }
      }
      // What the owner's registered sources hold in a silence now that the
      // archive lacks: each is asked, in the last report or not, spanning it
      // or not; one that cannot be read adds nothing.
      std::vector<Source> ownSources;
      for (const Source& source : registry_->sources)
        if (ownerKey(source.owner) == key) ownSources.push_back(source);
      const auto missing = [&](const std::vector<CoverageAnalyzer::Window>& windows) {
        return CoverageAnalyzer::missingFrom(*store, ownSources, filters_, windows);
      };
      out.push_back(CoverageAnalyzer{}.coverage(owner, *store, ranges, now, readWasComplete, missing));
    } catch (const std::exception& e) {
      failed(owner, e);
    }
  }
  return out;
}

DeletionSafetyReport VorpEngine::deletionSafety(bool measureBytes) const {
  // No removal the dry-run script offers may take this system's own files.
  std::vector<RemovalPlan::Protected> mustStay{{"the archive", destinationRoot_},
                                               {"the settings folder", PlatformPaths::settingsFolder()}};
  if (const std::string& list = registry_->path(); !list.empty()) {
    mustStay.push_back({"the source list", list});
    mustStay.push_back({"the source list's lock", list + ".lock"});
    const std::string settings = MachineIdentity::folderOfList(list);
    mustStay.push_back({"the source checks", Path::join(settings, kCheckedSourceFilesName)});
    mustStay.push_back({"this computer's identity", MachineIdentity::path(settings)});
  }
  // A folder the list names in an entry no command reads is judged by no
  // one, so no removal may take it.
  for (const SourceRegistry::Refused& refused : registry_->refused)
    if (!refused.source.path.empty()) mustStay.push_back({"source " + refused.source.id, refused.source.path});
  return DeletionSafetyAnalyzer().analyze(
      *registry_, [this](const std::string& owner) { return ExistingVorpStore::open(vorpPath(owner)); },
      [this](const std::string& owner) { return attachmentStore(owner); }, readStatus(statusPath()), measureBytes,
      TimePoint::now(), SourceGuidReader::read, SameFolderSources::statFile, mustStay);
}

}  // namespace tessaly
