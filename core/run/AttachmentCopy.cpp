#include "run/AttachmentCopy.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <thread>
#include <unordered_map>

#include "common/JsonWriter.h"
#include "common/SqliteStatement.h"
#include "ingest/AttachmentRepair.h"
#include "ingest/ChatDBReader.h"
#include "ingest/SourceGuidReader.h"
#include "run/ManifestFromArchive.h"
#include "run/RunContext.h"

namespace tessaly {
namespace {

// A batch of copied attachments is synced at this many objects or bytes:
// few syncs, and a bounded amount of copying lost to a kill.
constexpr int64_t kObjectsPerSync = 5000;
constexpr int64_t kBytesPerSync = int64_t{512} * 1024 * 1024;

// The sources as a search for an object's bytes found them: each one's
// database identity and the archive's record of how far it read it. A
// search in vain is made again only once this changes.
std::string sourcesState(VorpStore& store, const std::vector<Source>& sources) {
  std::map<std::string, std::map<std::string, VorpStore::SourceProgress>> progress;
  try {
    progress = store.everySourceProgress();
  } catch (const std::exception&) {
    // Without the record, the identities alone tell a change.
  }
  std::string state;
  for (const Source& source : sources) {
    state += source.id + "\x1f" +
             ChatDBReader::DeferredChecks::identityOf(source.databasePath()).value_or("-") + "\x1f";
    for (const auto& [machine, records] : progress)
      if (const auto p = records.find(source.id); p != records.end())
        state += machine + ":" + std::to_string(p->second.dateWatermark.value_or(-1)) + "/" +
                 std::to_string(p->second.rowIDWatermark.value_or(-1)) + "/" + p->second.rowIDGuid.value_or("") + ";";
    state += "\x1e";
  }
  return state;
}

// The sentence said once, on the run that refuses them, of attachments whose
// recorded path leads outside every source that could hold them.
std::string refusedSentence(const std::string& owner, const std::vector<std::pair<std::string, std::string>>& refused) {
  const std::string first = "\"" + JsonWriter::canonicalEscape(refused.front().second) + "\"";
  if (refused.size() == 1)
    return "attachment " + refused.front().first + " of " + owner + ": its recorded path " + first +
           " leads outside every source that could hold it, so it was refused; it is not read or waited for";
  return std::to_string(refused.size()) + " attachments of " + owner +
         " have recorded paths that lead outside every source that could hold them (the first: " + first +
         "), so they were refused; they are not read or waited for";
}

// Takes an attachment out of the entry of an object that no longer holds its
// file (a shorter copy, once a longer one is stored).
void dropReference(AttachmentStore::Manifest& manifest, const std::optional<std::string>& hash, const std::string& guid,
                   const std::string& now) {
  if (!hash || *hash == now) return;
  const auto entry = manifest.entries.find(*hash);
  if (entry != manifest.entries.end()) std::erase(entry->second.referencedBy, guid);
}

}  // namespace

// One attachment whose whole file the copy wants: this run's rows of it (one
// per source that gave it) and the archive's record of it, when it waits for
// it; and what the search of the sources found.
struct AttachmentCopy::Wanted {
  struct Found {
    std::string file;
    int64_t size = 0;
    size_t source = 0;  // the run's source that holds it
    // What its own source's row says of its transfer: unknown while that
    // row was not read, or when it does not tell (another source's word
    // never counts for it).
    std::optional<bool> finished;
    bool asked = false;  // its source's database was asked
    bool tried = false;
  };
  // A path recorded for it, with the source whose row recorded it first.
  // These and `guid` point into the copy's rows and the archive's record,
  // which outlive it.
  struct Place {
    const std::string* path;
    const std::string* sourceID;
  };

  const std::string* guid = nullptr;
  const VorpAttachment* row = nullptr;                    // this run's first row of it
  std::vector<Place> recorded;                            // each path once
  std::vector<const std::string*> readFrom;               // the sources whose rows of it this run read
  std::vector<const std::string*> finishedIn;             // those whose row says its transfer finished
  std::vector<const std::string*> unfinishedIn;           // those whose row says it has not
  int64_t totalBytes = 0;                                 // as its source recorded it; 0 when unknown
  int64_t keptSize = 0;  // the shorter copy its row pointed at before, while being written
  const VorpStore::AwaitedAttachment* awaited = nullptr;  // the archive's record, when it waits for it
  // The archive's row of one waited for, once read (describeWaitedFor()).
  const VorpStore::AttachmentRef* archived = nullptr;

  std::vector<Found> found;
  size_t nextPlace = 0;   // the next (recorded path, source) to look at
  bool notThere = false;  // a source could hold a file at a recorded path, and none is there
  bool refused = false;   // a source's rules refused a recorded path

  bool readNow() const { return !readFrom.empty(); }
  const std::optional<std::string>& originalFilename() const {
    return row != nullptr ? row->originalFilename : archived != nullptr ? archived->originalFilename : none();
  }
  const std::optional<std::string>& mimeType() const {
    return row != nullptr ? row->mimeType : archived != nullptr ? archived->mimeType : none();
  }
  // What its row pointed at before this run (a shorter copy, while being
  // written), as far as it was read.
  std::optional<std::string> storedHash() const { return archived != nullptr ? archived->contentHash : std::nullopt; }
  static const std::optional<std::string>& none() {
    static const std::optional<std::string> nothing;
    return nothing;
  }
  // Adds the places the archive's record of it names, each path once.
  void placesOf(const VorpStore::AwaitedAttachment& a) {
    addPlace(a.sourcePath, a.sourceID);
    for (const VorpStore::AwaitedAttachment::Place& p : a.morePlaces) addPlace(p.sourcePath, p.sourceID);
  }
  void addPlace(const std::string& path, const std::string& sourceID) {
    if (std::none_of(recorded.begin(), recorded.end(), [&](const Place& p) { return *p.path == path; }))
      recorded.push_back({&path, &sourceID});
  }
  bool searchedAll(const std::vector<Source>& sources) const { return nextPlace >= recorded.size() * sources.size(); }

  // A file as long as recorded is the attachment's whole file. A shorter one
  // (or any, when no size was recorded) is whole only when its own source's
  // row says its transfer ended (no size recorded and no word of the
  // transfer counts, a row that says it has not never does), every place
  // was looked at, and no copy found, nor the one kept before, is longer.
  bool fullSize(const Found& f) const { return totalBytes > 0 && f.size >= totalBytes; }
  bool whole(const Found& f, const std::vector<Source>& sources) const {
    if (fullSize(f)) return true;
    const bool ended = f.finished.value_or(totalBytes <= 0);
    return ended && searchedAll(sources) && f.size >= keptSize &&
           std::none_of(found.begin(), found.end(), [&](const Found& g) { return g.size > f.size; });
  }

  // Looks at the next places, each a stat when no file is there, until one
  // holds a file of the recorded size (with `toTheEnd`, at every place left).
  void search(const std::vector<Source>& sources, AttachmentStore::BackupIndexes& indexes, bool toTheEnd) {
    using Verdict = AttachmentStore::Located::Verdict;
    while (nextPlace < recorded.size() * sources.size()) {
      const std::string& path = *recorded[nextPlace / sources.size()].path;
      const size_t at = nextPlace % sources.size();
      const Source& source = sources[at];
      ++nextPlace;
      const AttachmentStore::Located place = AttachmentRepair::locate(source, path, indexes);
      if (place.verdict == Verdict::notThere) notThere = true;
      if (place.verdict == Verdict::refused) refused = true;
      if (!place.file) continue;
      if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.file == *place.file; })) continue;
      struct stat st {};
      if (::stat(place.file->c_str(), &st) != 0) {
        notThere = true;  // gone since
        continue;
      }
      found.push_back({*place.file, static_cast<int64_t>(st.st_size), at, saidFinishedBy(source.id)});
      if (!toTheEnd && fullSize(found.back())) return;
    }
  }

  // What this run's row from the source says of the transfer; unknown when
  // no row from it was read.
  std::optional<bool> saidFinishedBy(const std::string& sourceID) const {
    const auto is = [&](const std::string* id) { return *id == sourceID; };
    if (std::any_of(finishedIn.begin(), finishedIn.end(), is)) return true;
    if (std::any_of(unfinishedIn.begin(), unfinishedIn.end(), is)) return false;
    return std::nullopt;
  }

  // Asks the databases of the sources of the files found whose own word on
  // their transfer is not known yet, each source once.
  void askSources(const std::vector<Source>& sources) {
    for (Found& f : found) {
      if (f.tried || f.finished || f.asked) continue;
      const std::map<std::string, bool> states = SourceGuidReader::transferStates(sources[f.source], {*guid});
      const auto state = states.find(*guid);
      for (Found& same : found) {
        if (same.source != f.source || same.finished) continue;
        same.asked = true;
        if (state != states.end()) same.finished = state->second;
      }
    }
  }

  // The next file to store: one of the recorded size, in the order found
  // (looking on only as far as the next); else, once every place was looked
  // at, the longest, when its own source says its transfer ended (each
  // source not read for it is asked); else the longest of the others.
  Found* next(const std::vector<Source>& sources, AttachmentStore::BackupIndexes& indexes) {
    for (;;) {
      for (Found& f : found)
        if (!f.tried && fullSize(f)) return &f;
      if (searchedAll(sources)) break;
      search(sources, indexes, false);
    }
    askSources(sources);
    for (Found& f : found)
      if (!f.tried && whole(f, sources)) return &f;
    Found* longest = nullptr;
    for (Found& f : found)
      if (!f.tried && (longest == nullptr || f.size > longest->size)) longest = &f;
    return longest;
  }
};

AttachmentCopy::AttachmentCopy(AttachmentStore store) : store_(std::move(store)) {}

AttachmentCopy::~AttachmentCopy() = default;

void AttachmentCopy::countFor(std::string machineID) { machineID_ = std::move(machineID); }

bool AttachmentCopy::counted(const VorpStore::AwaitedAttachment& a) const {
  return machineID_.empty() || !a.machineID || *a.machineID == machineID_;
}

void AttachmentCopy::add(VorpAttachment row, std::string sourceID) {
  items_.push_back(Item{std::move(row), std::move(sourceID)});
}

void AttachmentCopy::openManifest(std::vector<std::string>& problems) {
  manifest_ = store_.loadManifestForWriting(problems, &startedAfresh_);
  // Only this run writes the store (it holds the run lock): a temporary
  // file there is what a killed copy or manifest save left.
  store_.removeLeftoverFiles();
  loaded_ = startedAfresh_ ? AttachmentStore::Manifest{} : manifest_;
}

namespace {

// What a long list of files waited for is shared out by: a file waited for
// costs a stat or an index lookup in each source, and an archive can wait
// for tens of thousands on every run.
constexpr size_t kFilesPerThread = 2000;

size_t mostLookingThreads() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Whether the last read on the connection failed on damaged pages.
bool damagedRead(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

void AttachmentCopy::awaitedUnread(const std::string& owner, const std::string& storePath, const std::string& why,
                                   bool damaged) {
  // Damage lasts until it is mended: no later run reads the list either, so
  // the files that arrive meanwhile are not stored.
  awaitedUnread_ = damaged
                       ? "the list of attachment files the archive of " + owner + " waits for is damaged (" + why +
                             "): until it is mended, no run looks for them; check " + storePath + " with qxctl verify"
                       : "the attachment files the archive of " + owner + " waits for could not be read: " + why +
                             "; the next run looks for them again";
  awaitedDamaged_ = damaged;
  awaitedList_ = {};
  waitedFor_.clear();
  awaitedReadNow_.clear();
  awaited_.clear();
  awaitedUnchanged_ = 0;
}

void AttachmentCopy::readAwaited(VorpStore& store, const std::string& owner) {
  awaitedRead_ = true;
  try {
    awaitedList_ = store.awaitedAttachments();
  } catch (const std::exception& e) {
    awaitedUnread(owner, store.path(), e.what(), damagedRead(store.db()));
  }
}

std::unordered_map<std::string_view, size_t> AttachmentCopy::linkRowsOfSame() {
  // This run's rows of one attachment are taken together (one source's file
  // may be missing, another's there), linked from the first to the last.
  nextOfSame_.assign(items_.size(), items_.size());
  laterOfSame_.assign(items_.size(), false);
  std::unordered_map<std::string_view, size_t> lastOf;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].row.sourcePath) continue;
    const auto [last, isNew] = lastOf.emplace(items_[i].row.guid, i);
    if (isNew) continue;
    nextOfSame_[last->second] = i;
    laterOfSame_[i] = true;
    last->second = i;
  }
  return lastOf;
}

void AttachmentCopy::lookForFiles(const std::vector<Source>& sources, const std::function<bool()>& stopRequested) {
  // Read whole already: shared out, in order, among the threads.
  const size_t all = awaitedList_.size();
  const size_t parts = std::clamp<size_t>(all / kFilesPerThread, 1, mostLookingThreads());
  lookAtParts(sources, stopRequested, parts, [&](size_t part, const std::function<void(VorpStore::AwaitedAttachment&&)>& each) {
    for (size_t i = part * all / parts; i < (part + 1) * all / parts; ++i) each(std::move(awaitedList_[i]));
  });
  awaitedList_ = {};
}

void AttachmentCopy::readAwaitedAndLook(const std::string& storePath, const std::string& owner,
                                        const std::vector<Source>& sources,
                                        const std::function<bool()>& stopRequested) {
  awaitedRead_ = true;
  // The connection that splits the list reads its first part; each other
  // part is read over a connection of its own.
  std::optional<VorpStore> first;
  std::vector<int64_t> bounds;
  try {
    first.emplace(storePath, VorpStore::OpenMode::inspect);
    bounds = first->awaitedAttachmentParts(mostLookingThreads(), kFilesPerThread);
  } catch (const std::exception& e) {
    awaitedUnread(owner, storePath, e.what(), first && damagedRead(first->db()));
  }
  struct Unread {
    std::string why;
    bool damaged = false;
  };
  std::vector<std::optional<Unread>> unread(bounds.size());
  lookAtParts(sources, stopRequested, bounds.size(),
              [&](size_t part, const std::function<void(VorpStore::AwaitedAttachment&&)>& each) {
                // What fails in the look itself (out of memory) is the run's,
                // handed back as from the look on the store's connection,
                // not a list that could not be read.
                std::exception_ptr lookFailed;
                const auto look = [&](VorpStore::AwaitedAttachment&& a) {
                  try {
                    each(std::move(a));
                  } catch (...) {
                    lookFailed = std::current_exception();
                    throw;
                  }
                };
                std::optional<VorpStore> own;
                VorpStore* reader = part == 0 ? &*first : nullptr;
                try {
                  const std::optional<int64_t> end =
                      part + 1 < bounds.size() ? std::optional<int64_t>(bounds[part + 1]) : std::nullopt;
                  if (reader == nullptr) reader = &own.emplace(storePath, VorpStore::OpenMode::inspect);
                  reader->eachAwaitedAttachment(bounds[part], end, look);
                } catch (const std::exception& e) {
                  if (lookFailed) std::rethrow_exception(lookFailed);
                  unread[part] = Unread{e.what(), reader != nullptr && damagedRead(reader->db())};
                }
              });
  // A part that could not be read leaves the whole list unread, as one read
  // on the store's connection would; damage in any part is said as damage.
  const auto damaged =
      std::find_if(unread.begin(), unread.end(), [](const std::optional<Unread>& u) { return u && u->damaged; });
  const auto said =
      damaged != unread.end()
          ? damaged
          : std::find_if(unread.begin(), unread.end(), [](const std::optional<Unread>& u) { return u.has_value(); });
  if (said != unread.end()) awaitedUnread(owner, storePath, (*said)->why, (*said)->damaged);
}

void AttachmentCopy::lookAtParts(
    const std::vector<Source>& sources, const std::function<bool()>& stopRequested, size_t parts,
    const std::function<void(size_t, const std::function<void(VorpStore::AwaitedAttachment&&)>&)>& readPart) {
  looked_ = true;
  const std::unordered_map<std::string_view, size_t> lastOf = linkRowsOfSame();
  awaited_.assign(parts, {});
  std::vector<std::vector<Wanted>> wanted(parts);
  std::vector<std::vector<const VorpStore::AwaitedAttachment*>> namedNow(parts);
  std::vector<int64_t> unchanged(parts, 0);
  std::atomic<bool> stopped = false;
  // Each backup's index is opened once per thread, so a file still not there
  // costs a stat in each source (and a lookup in each backup's index). A
  // file waited for is looked for in every source: whether one is whole is
  // known once its row is read. This run's rows are looked for as they are
  // stored, so that what is found for them is not all held at once. The
  // files waited for are looked for as they are read, in one pass, a moment
  // long, over which each index is checked for a change once; one still not
  // anywhere, whose record stays as it is, is only counted.
  const auto lookAt = [&](size_t part, AttachmentStore::BackupIndexes& indexes) {
    const AttachmentStore::BackupIndexes::OnePass pass(indexes);
    std::deque<VorpStore::AwaitedAttachment>& kept = awaited_[part];
    readPart(part, [&](VorpStore::AwaitedAttachment&& a) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (lastOf.count(a.guid) != 0) {
        namedNow[part].push_back(&kept.emplace_back(std::move(a)));
        return;
      }
      // The row's names and recorded size are read once a file is found.
      if (stopRequested()) {
        stopped = true;
        return;
      }
      Wanted w;
      w.placesOf(a);
      w.search(sources, indexes, true);
      if (w.found.empty() && a.state == VorpStore::AwaitedState::notOnDisk && !(w.refused && !w.notThere)) {
        if (counted(a)) unchanged[part] += 1;
        return;
      }
      // A path refused before is looked at again, each a stat or a lookup,
      // since what a source holds where it may be read can change (a file
      // under the Messages library that an earlier version took for one
      // outside every source); one still refused stays so, said no more.
      if (w.found.empty() && a.state == VorpStore::AwaitedState::refused && w.refused && !w.notThere) return;
      const VorpStore::AwaitedAttachment& held = kept.emplace_back(std::move(a));
      w.guid = &held.guid;
      w.recorded.clear();
      w.placesOf(held);
      w.awaited = &held;
      wanted[part].push_back(std::move(w));
    });
  };
  // A failure on any thread (out of memory) is the run's, as it is on this
  // one: each is handed back once every thread has ended.
  std::vector<std::exception_ptr> failed(parts);
  const auto lookOrHold = [&](size_t part, AttachmentStore::BackupIndexes& indexes) {
    try {
      lookAt(part, indexes);
    } catch (...) {
      stopped = true;
      failed[part] = std::current_exception();
    }
  };
  std::vector<std::unique_ptr<AttachmentStore::BackupIndexes>> theirIndexes;
  {
    std::vector<std::jthread> others;
    for (size_t part = 1; part < parts; ++part) {
      theirIndexes.push_back(std::make_unique<AttachmentStore::BackupIndexes>());
      others.emplace_back(lookOrHold, part, std::ref(*theirIndexes.back()));
    }
    if (parts > 0) lookOrHold(0, indexes_);
  }  // joined here, a thread that could not be started included
  for (const std::exception_ptr& failure : failed)
    if (failure) std::rethrow_exception(failure);
  lookStopped_ = stopped;
  for (size_t part = 0; part < parts; ++part) {
    for (const VorpStore::AwaitedAttachment* a : namedNow[part]) awaitedReadNow_.emplace(a->guid, a);
    std::move(wanted[part].begin(), wanted[part].end(), std::back_inserter(waitedFor_));
    awaitedUnchanged_ += unchanged[part];
  }
}

AttachmentCopy::Wanted AttachmentCopy::rowsOf(size_t first) const {
  Wanted w;
  w.guid = &items_[first].row.guid;
  w.row = &items_[first].row;
  for (size_t i = first; i < items_.size(); i = nextOfSame_[i]) {
    const Item& item = items_[i];
    const std::string& path = *item.row.sourcePath;
    if (std::none_of(w.recorded.begin(), w.recorded.end(), [&](const Wanted::Place& p) { return *p.path == path; }))
      w.recorded.push_back({&path, &item.sourceID});
    if (std::none_of(w.readFrom.begin(), w.readFrom.end(), [&](const std::string* id) { return *id == item.sourceID; }))
      w.readFrom.push_back(&item.sourceID);
    if (w.totalBytes <= 0) w.totalBytes = item.row.totalBytes;
    if (item.row.transferFinished)
      (*item.row.transferFinished ? w.finishedIn : w.unfinishedIn).push_back(&item.sourceID);
  }
  if (const auto waited = awaitedReadNow_.find(*w.guid); waited != awaitedReadNow_.end()) {
    w.awaited = waited->second;
    // Looked for also where the rows of earlier runs named it.
    w.placesOf(*w.awaited);
    if (const auto row = archived_.find(*w.guid); row != archived_.end()) w.archived = &row->second;
  }
  return w;
}

void AttachmentCopy::describeWaitedFor(VorpStore& store, const std::vector<Source>& sources) {
  std::vector<std::string> guids;
  for (const Wanted& w : waitedFor_)
    if (!w.found.empty() || w.awaited->state == VorpStore::AwaitedState::beingWritten) guids.push_back(*w.guid);
  for (const auto& [guid, awaited] : awaitedReadNow_)
    if (awaited->state == VorpStore::AwaitedState::beingWritten) guids.push_back(awaited->guid);
  try {
    archived_ = store.attachmentRows(guids);
  } catch (const std::exception&) {
    // Unknown: each file found is taken as it is, and a shorter copy stays
    // what its row points at.
  }
  for (Wanted& w : waitedFor_) {
    const auto row = archived_.find(*w.guid);
    if (row == archived_.end()) continue;
    w.archived = &row->second;
    w.totalBytes = row->second.totalBytes;
  }
  // A file waited for that is there but shorter than its source recorded is
  // whole after all when its own source says now that its transfer finished
  // (a size recorded wrongly never keeps it waiting for ever). Only those
  // sources' databases are asked, each once, and only of files none of
  // whose copies has the recorded size.
  std::map<size_t, std::vector<std::pair<Wanted*, Wanted::Found*>>> unsure;
  for (Wanted& w : waitedFor_) {
    if (std::any_of(w.found.begin(), w.found.end(), [&](const Wanted::Found& f) { return w.fullSize(f); })) continue;
    for (Wanted::Found& f : w.found)
      if (!f.finished && !f.asked) unsure[f.source].emplace_back(&w, &f);
  }
  for (auto& [source, asked] : unsure) {
    std::vector<std::string> unsureGUIDs;
    for (const auto& [w, f] : asked) unsureGUIDs.push_back(*w->guid);
    const std::map<std::string, bool> states = SourceGuidReader::transferStates(sources[source], unsureGUIDs);
    for (auto& [w, f] : asked) {
      f->asked = true;
      if (const auto state = states.find(*w->guid); state != states.end()) f->finished = state->second;
    }
  }
}

void AttachmentCopy::run(VorpStore& store, const std::string& owner, const std::vector<Source>& sources,
                         std::optional<int64_t> verifySampleLimit, const std::function<bool()>& stopRequested,
                         CoverageReport& report, std::set<std::string>& held) {
  // The archive is the authority: whatever a stopped run left unsaved, or a
  // lost manifest, is entered from the rows before the manifest is written.
  std::vector<ManifestFromArchive::Lost> lost =
      ManifestFromArchive::complete(store, store_, owner, manifest_, startedAfresh_, report.verificationErrors);
  if (!awaitedRead_) readAwaited(store, owner);
  if (awaitedUnread_) report.verificationErrors.push_back(*awaitedUnread_);
  if (awaitedDamaged_) report.archiveDamaged = true;
  if (!looked_) lookForFiles(sources, stopRequested);
  if (lookStopped_) throw RunContext::cancelled();
  describeWaitedFor(store, sources);
  const Copied copied = copyObjects(owner, sources, stopRequested, report, held);
  if (copied.stopped) {
    // The objects copied so far are durable; listing them spares the
    // next run hashing them again. Their rows get their hashes then.
    saveManifestIfChanged();
    throw RunContext::cancelled();
  }
  recordHashes(store, copied, owner, report, held);
  // An object the rows point at that is gone or damaged is listed, for the
  // repair below to put its bytes back from the sources or to say that no
  // source holds them; unless this copy stored the attachment's whole file
  // anew, as another object, which its row points at now.
  if (!lost.empty()) {
    std::unordered_map<std::string_view, std::string_view> storedNow;
    for (const auto& [guid, hash] : copied.hashes) storedNow.emplace(guid, hash);
    std::erase_if(lost, [&](const ManifestFromArchive::Lost& l) {
      const auto stored = storedNow.find(l.guid);
      return stored != storedNow.end() && stored->second != l.hash;
    });
    ManifestFromArchive::enterLost(lost, owner, manifest_);
  }
  // Names before the manifest: every object it lists has its final name on
  // the disk by now (copyObjects() committed the last batch), so a kill
  // never leaves a manifest that names an object whose bytes are not there
  // (but one lost before, which the repair looks for on every run).
  saveManifestIfChanged();
  verifyAndRepair(store, sources, verifySampleLimit, report);
  report.attachmentsMissing += copied.missing;
  report.attachmentsNotStored = report.attachmentsNotStored.value_or(0) + copied.notStored;
  report.attachmentsAwaited = report.attachmentsAwaited.value_or(0) + copied.waiting;
  report.attachmentsBeingWritten = report.attachmentsBeingWritten.value_or(0) + copied.beingWritten;
  for (SourceCoverage& entry : report.sources)
    if (const auto stored = copied.storedFor.find(entry.sourceID);
        entry.owner == owner && stored != copied.storedFor.end())
      entry.attachmentsSeen += stored->second;
  if (!copied.refused.empty()) report.verificationErrors.push_back(refusedSentence(owner, copied.refused));
}

AttachmentCopy::Copied AttachmentCopy::copyObjects(const std::string& owner, const std::vector<Source>& sources,
                                                   const std::function<bool()>& stopRequested, CoverageReport& report,
                                                   std::set<std::string>& held) {
  Copied copied;
  // Bytes before names: an object takes its final name only once its bytes
  // are on the disk (Batch::commit()), so a kill leaves no object that is
  // short of its hash. Made durable a batch at a time (Batch::commit syncs a
  // few objects one by one with their folders, many with two syncs of the
  // file system), always before the manifest that lists them is saved.
  AttachmentStore::Batch batch(store_);
  // This run's rows first, each attachment once, then the files waited for
  // that no row of this run names.
  const auto copyOne = [&](Wanted& w) {
    if (stopRequested()) {
      copied.stopped = true;
      return false;
    }
    if (batch.pendingObjects() >= kObjectsPerSync || batch.pendingBytes() >= kBytesPerSync) batch.commit();
    storeOne(w, owner, sources, batch, copied, report, held);
    return true;
  };
  for (size_t i = 0; i < items_.size() && !copied.stopped; ++i) {
    if (!items_[i].row.sourcePath || laterOfSame_[i]) continue;
    Wanted w = rowsOf(i);
    copyOne(w);
  }
  for (Wanted& w : waitedFor_) {
    if (copied.stopped || !copyOne(w)) break;
    w.found = {};
  }
  // Those looked for and still not anywhere, whose record stays as it is.
  copied.missing += awaitedUnchanged_;
  copied.waiting += awaitedUnchanged_;
  batch.commit();
  return copied;
}

void AttachmentCopy::storeOne(Wanted& w, const std::string& owner, const std::vector<Source>& sources,
                              AttachmentStore::Batch& batch, Copied& copied, CoverageReport& report,
                              std::set<std::string>& held) {
  using State = VorpStore::AwaitedState;
  const VorpStore::AwaitedAttachment* was = w.awaited;
  const std::string& guid = *w.guid;
  const std::optional<std::string> before = w.storedHash();
  const auto await = [&](State state, std::optional<std::string> hash) {
    // One waited for already, and not read again, is written only when
    // what the archive knows of it changed.
    if (!w.readNow() && was != nullptr && was->state == state && before == hash) return;
    VorpStore::AwaitedAttachment record{guid, *w.recorded.front().sourceID, *w.recorded.front().path, state,
                                        std::move(hash)};
    // Named by this run's rows, it is this computer's to count; otherwise it
    // stays the computer's that waited for it.
    if (w.readNow() || was == nullptr) {
      if (!machineID_.empty()) record.machineID = machineID_;
    } else {
      record.machineID = was->machineID;
    }
    for (size_t i = 1; i < w.recorded.size(); ++i)
      record.morePlaces.push_back({*w.recorded[i].sourceID, *w.recorded[i].path});
    copied.awaited.push_back(std::move(record));
  };

  std::optional<std::string> stored;
  size_t storedFrom = 0;
  bool storedWhole = false;
  bool failed = false;
  // A shorter copy stored before is never given up for a still shorter one
  // (a file that shrank while it was being written, or a copy cut short).
  w.keptSize = was != nullptr && was->state == State::beingWritten ? storedSize(before) : 0;
  while (Wanted::Found* file = w.next(sources, indexes_)) {
    file->tried = true;
    if (!w.whole(*file, sources) && file->size < w.keptSize) break;
    try {
      stored = batch.store(file->file, guid, w.originalFilename(), w.mimeType(), owner, manifest_);
      storedFrom = file->source;
      storedWhole = w.whole(*file, sources);
      break;
    } catch (const std::exception& e) {
      failed = true;
      report.verificationErrors.push_back("attachment " + guid + ": " + e.what());
    }
  }
  // The shorter copy stored before no longer holds the attachment's file.
  if (stored && was != nullptr && was->state == State::beingWritten) dropReference(manifest_, before, guid, *stored);
  // A file waited for that no row of this run names is counted where the
  // read of the source that held it is, as the files of the rows read are.
  if (stored && !w.readNow() && was != nullptr && before != stored) copied.storedFor[sources[storedFrom].id] += 1;
  if (stored && storedWhole) {
    copied.hashes.emplace_back(guid, *stored);
    return;
  }
  // Waited for by another computer's sources only: that computer counts it.
  const bool ours = w.readNow() || was == nullptr || counted(*was);
  if (ours) copied.missing += 1;
  if (stored) {
    // Kept, and pointed at, while the whole file is waited for.
    if (ours) copied.beingWritten += 1;
    await(State::beingWritten, stored);
    return;
  }
  // A file that is there but could not be stored (no space, changed
  // while copied, a read error) is tried again by the next run: this
  // run's row by reading its source again, a file waited for by staying
  // waited for.
  if (failed) {
    for (const std::string* source : w.readFrom) held.insert(*source);
    copied.notStored += 1;
    return;
  }
  // A shorter copy stored before stays what the archive holds of it.
  if (was != nullptr && was->state == State::beingWritten) {
    if (ours) copied.beingWritten += 1;
    return;
  }
  // Refused where no source could hold a file at a recorded path: said
  // once, on the run that refuses it, and never looked for again.
  if (w.refused && !w.notThere) {
    if (was == nullptr || was->state != State::refused) copied.refused.emplace_back(guid, *w.recorded.front().path);
    await(State::refused, std::nullopt);
    return;
  }
  // One that is absent (Messages writes the row before a download ends)
  // is waited for: every later run looks for it again.
  if (ours) copied.waiting += 1;
  await(State::notOnDisk, std::nullopt);
}

void AttachmentCopy::recordHashes(VorpStore& store, const Copied& copied, const std::string& owner,
                                  CoverageReport& report, std::set<std::string>& held) {
  try {
    store.recordAttachmentCopy(copied.hashes, copied.awaited);
  } catch (const std::exception& e) {
    report.verificationErrors.push_back("attachment hashes of " + owner + " could not be recorded: " + e.what() +
                                        "; they will be recorded by the next run");
    for (const Item& item : items_) held.insert(item.sourceID);
  }
}

int64_t AttachmentCopy::storedSize(const std::optional<std::string>& hash) const {
  if (!hash || hash->empty()) return 0;
  const auto entry = manifest_.entries.find(*hash);
  if (entry != manifest_.entries.end() && entry->second.size > 0) return entry->second.size;
  struct stat st {};
  return ::stat(store_.objectPath(*hash).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A manifest read whole and left unchanged (a run with nothing new) already
// holds exactly this content on disk; rewriting it and its syncs are
// skipped.
void AttachmentCopy::saveManifestIfChanged() {
  if (startedAfresh_ || manifest_ != loaded_) store_.saveManifest(manifest_);
}

void AttachmentCopy::verifyAndRepair(VorpStore& store, const std::vector<Source>& sources,
                                     std::optional<int64_t> verifySampleLimit, CoverageReport& report) {
  AttachmentStore::VerificationReport check = store_.verify(manifest_, verifySampleLimit);
  // Damage the sources could not mend as they are now is not searched for
  // again (their databases read whole) until one of them changes.
  std::map<std::string, std::string> unmended;
  try {
    unmended = store.unmendedObjects();
  } catch (const std::exception&) {
    // Unknown: every damaged object is searched for.
  }
  const std::string state = sourcesState(store, sources);
  // A missing or damaged object is put back from a source file that still
  // holds its bytes; the damaged copy is kept aside.
  const AttachmentRepair::Outcome repair = AttachmentRepair::repair(
      store_, manifest_, check, sources,
      [this](const std::string& guid) -> std::optional<std::string> {
        for (const Item& item : items_)
          if (item.row.guid == guid && item.row.sourcePath) return item.row.sourcePath;
        return std::nullopt;
      },
      report.verificationErrors,
      [&](const std::string& hash) {
        const auto known = unmended.find(hash);
        return known != unmended.end() && known->second == state;
      });
  if (repair.manifestChanged) store_.saveManifest(manifest_);
  std::map<std::string, std::string> stillUnmended;
  for (const std::string& hash : repair.unmended) {
    const auto known = unmended.find(hash);
    // A search that could not read every source is made again.
    if (repair.searchComplete || (known != unmended.end() && known->second == state)) stillUnmended[hash] = state;
  }
  if (stillUnmended != unmended) {
    try {
      store.recordUnmendedObjects(stillUnmended);
    } catch (const std::exception&) {
      // Only a cache of searches: the next run searches again.
    }
  }
  if (!check.missing.empty() || !check.corrupt.empty())
    report.verificationErrors.push_back("verification: " + std::to_string(check.missing.size()) + " missing, " +
                                        std::to_string(check.corrupt.size()) + " corrupt");
  // Named, so that deletion verdicts never count these objects as held.
  for (const auto* bad : {&check.missing, &check.corrupt})
    report.damagedAttachmentObjects.insert(report.damagedAttachmentObjects.end(), bad->begin(), bad->end());
  report.damagedAttachmentObjects.insert(report.damagedAttachmentObjects.end(), repair.damagedOutsideSample.begin(),
                                         repair.damagedOutsideSample.end());
  // Named apart, so that the deletion verdicts say the write failed, not
  // that no source holds the bytes.
  report.attachmentRepairsNotWritten.insert(report.attachmentRepairsNotWritten.end(), repair.notWritten.begin(),
                                            repair.notWritten.end());
  report.attachmentsVerified += check.ok;
  report.attachmentsChecked += check.checked;
  report.attachmentsTotal += static_cast<int64_t>(manifest_.entries.size());
}

}  // namespace tessaly
