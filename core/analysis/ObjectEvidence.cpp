/*
 * Judges whether stored objects hold the bytes they are named for, at two levels of cost.
 * verifiedSize() and lookAt() compare an object's file with the manifest and the last run's
 * findings, without reading its bytes; hashNow() reads and hashes them, and tries a repair where
 * they differ. Both keep their answers for the life of the instance, so several threads asking
 * about one object share the result. The manifest is loaded in the background, and the first
 * method that needs it waits for it.
 */
#include "analysis/ObjectEvidence.h"

#include <sys/stat.h>

#include <exception>
#include <string_view>

#include "analysis/InParts.h"

namespace tessaly::ContentComparison {
namespace {

// Objects are looked at and hashed in parts of at least this many at once.
constexpr size_t kPerPart = 512;

}  // namespace

ObjectEvidence::ObjectEvidence(const AttachmentStore& objects, const std::optional<CoverageReport>& lastRun,
                               const std::map<std::string, VorpStore::AwaitedState>& awaited)
    : objects_(objects),
      rootWas_(objects.rootIdentity()),
      // Loaded beside the reading of the first source, which needs it only
      // once it has been read.
      loaded_(std::async(std::launch::async,
                         [&objects] {
                           // An exception thrown here is held by the future and comes out of
                           // whichever method first calls loaded_.get(), not out of the
                           // constructor.
                           Loaded loaded;
                           loaded.manifest = objects.loadManifest();
                           loaded.index = loaded.manifest.hashIndex();
                           return loaded;
                         })
                  .share()),
      awaited_(awaited) {
  // Without a last run verifiedAt_ stays empty, so no object is held to be damaged, and judge()
  // goes by the manifest and the file alone.
  if (!lastRun) return;
  verifiedAt_ = lastRun->generatedAt;
  damaged_.insert(lastRun->damagedAttachmentObjects.begin(), lastRun->damagedAttachmentObjects.end());
  notWritten_.insert(lastRun->attachmentRepairsNotWritten.begin(), lastRun->attachmentRepairsNotWritten.end());
  // A report written before damaged objects were named says only how
  // many there were: then none of the objects it checked can be trusted.
  if (damaged_.empty())
    for (const std::string& e : lastRun->verificationErrors)
      if (e.rfind("verification: ", 0) == 0) unnamedDamage_ = true;
}

std::optional<std::string> ObjectEvidence::hashFor(const std::string& guid,
                                                   const std::optional<std::string>& recorded) const {
  // This comes before the recorded hash is looked at: a file still being written gets no hash even
  // where its row names one.
  if (const auto waited = awaited_.find(guid);
      waited != awaited_.end() && waited->second == VorpStore::AwaitedState::beingWritten)
    return std::nullopt;
  if (recorded && !recorded->empty()) return recorded;
  const std::map<std::string, std::string>& index = loaded_.get().index;
  const auto found = index.find(guid);
  if (found != index.end()) return found->second;
  return std::nullopt;
}

bool ObjectEvidence::waitedFor(const std::string& guid) const {
  const auto waited = awaited_.find(guid);
  return waited != awaited_.end() && waited->second != VorpStore::AwaitedState::refused;
}

bool ObjectEvidence::foundDamaged(const std::optional<std::string>& hash) const {
  // Damage the last report did not name is left out here; judge() is where it counts against an
  // object.
  if (!hash || damaged_.count(*hash) == 0) return false;
  const AttachmentStore::Manifest& manifest = loaded_.get().manifest;
  const auto entry = manifest.entries.find(*hash);
  // A finding holds only for the object as the run saw it. Stored at 10:00 and verified at 09:00,
  // the object has been written since and is not called damaged; with equal times the finding
  // stands.
  return entry != manifest.entries.end() && verifiedAt_ && !(*verifiedAt_ < entry->second.storedAt);
}

bool ObjectEvidence::repairNotWritten(const std::optional<std::string>& hash) const {
  return hash && notWritten_.count(*hash) != 0;
}

std::optional<int64_t> ObjectEvidence::verifiedSize(const std::optional<std::string>& hash) {
  if (!hash || hash->empty()) return std::nullopt;
  {
    const std::lock_guard<std::mutex> one(judging_);
    const auto known = verdicts_.find(*hash);
    if (known != verdicts_.end()) return known->second;
  }
  // The lock is not held while the file is looked at, so two threads may judge the same hash.
  // emplace keeps the first verdict, and both return that one.
  const std::optional<int64_t> size = judge(*hash);
  const std::lock_guard<std::mutex> one(judging_);
  return verdicts_.emplace(*hash, size).first->second;
}

std::map<std::string, ObjectEvidence::Hashed> ObjectEvidence::hashNow(
    const std::vector<std::string>& hashes, const std::map<std::string, std::string>& wholeFiles) {
  // Hashes this call is the first to ask for, each with the promise it must fulfil. `waited` holds
  // the futures of the whole request, those claimed by other calls included.
  std::vector<std::pair<std::string, std::promise<Read>>> mine;
  std::map<std::string, std::shared_future<Read>> waited;
  {
    const std::lock_guard<std::mutex> one(judging_);
    for (const std::string& hash : hashes) {
      if (hash.empty() || waited.count(hash) != 0) continue;
      auto known = hashed_.find(hash);
      if (known == hashed_.end()) {
        mine.emplace_back(hash, std::promise<Read>());
        known = hashed_.emplace(hash, mine.back().second.get_future().share()).first;
      }
      waited.emplace(hash, known->second);
    }
  }
  // A call fulfils its own promises before it waits for anyone else's. If it waited first, two
  // calls each needing a hash claimed by the other would never finish.
  inParts(mine.size(), kPerPart, [&](size_t begin, size_t end) {
    for (size_t at = begin; at < end; ++at) mine[at].second.set_value(readNow(mine[at].first));
  });
  std::map<std::string, Hashed> out;
  for (const auto& [hash, read] : waited) {
    if (read.get() != Read::otherBytes) {
      out.emplace(hash, read.get() == Read::sound ? Hashed::sound : Hashed::unreadable);
      continue;
    }
    // hashed_ goes on saying otherBytes after a repair, so later calls come here too and learn
    // from repaired_ that the object has been mended. Holding the lock across the repair keeps two
    // calls from mending one object twice.
    const std::lock_guard<std::mutex> one(repairing_);
    // A store whose folder was not there when the check began has nothing
    // the check read to repair.
    if (repaired_.count(hash) == 0 && rootWas_) {
      const auto file = wholeFiles.find(hash);
      if (file != wholeFiles.end()) {
        try {
          const AttachmentStore::Repair repair = objects_.repairObject(hash, file->second, rootWas_);
          // Where the folder's file turned out to differ, the hash stays out of repaired_, so a
          // later call with another folder's file can still mend it.
          if (repair.outcome != AttachmentStore::Repair::Outcome::sourceDiffers) repaired_.insert(hash);
          if (repair.damagedCopy) keptAside_.insert(hash);
        } catch (const std::exception&) {
          // Left damaged: the verdict says so, and the next check tries again.
        }
      }
    }
    out.emplace(hash, repaired_.count(hash) != 0 ? Hashed::repaired : Hashed::damaged);
  }
  return out;
}

bool ObjectEvidence::damagedCopyKept(const std::string& hash) {
  const std::lock_guard<std::mutex> one(repairing_);
  return keptAside_.count(hash) != 0;
}

void ObjectEvidence::lookAtObjectsOf(const std::vector<std::string>& guids) {
  std::vector<std::string> hashes;
  for (const std::string& guid : guids)
    if (std::optional<std::string> hash = hashFor(guid, std::nullopt)) hashes.push_back(std::move(*hash));
  lookAt(hashes);
}

void ObjectEvidence::lookAt(const std::vector<std::string>& hashes) {
  // Points into the caller's `hashes`, which must stay unchanged until the verdicts are entered
  // below. `listed` drops repeats, so each object is looked at once.
  std::vector<const std::string*> unknown;
  {
    const std::lock_guard<std::mutex> one(judging_);
    std::set<std::string_view> listed;
    for (const std::string& hash : hashes)
      if (!hash.empty() && verdicts_.count(hash) == 0 && listed.insert(hash).second) unknown.push_back(&hash);
  }
  std::vector<std::optional<int64_t>> sizes(unknown.size());
  inParts(unknown.size(), kPerPart, [&](size_t begin, size_t end) {
    // Each part writes only its own slots of `sizes`, so no lock is needed until the verdicts are
    // entered.
    for (size_t at = begin; at < end; ++at) sizes[at] = judge(*unknown[at]);
  });
  const std::lock_guard<std::mutex> one(judging_);
  for (size_t at = 0; at < unknown.size(); ++at) verdicts_.emplace(*unknown[at], sizes[at]);
}

std::optional<int64_t> ObjectEvidence::judge(const std::string& hash) const {
  const AttachmentStore::Manifest& manifest = loaded_.get().manifest;
  const auto entry = manifest.entries.find(hash);
  if (entry == manifest.entries.end()) return std::nullopt;
  const bool checkedSince = verifiedAt_ && !(*verifiedAt_ < entry->second.storedAt);
  // When the last report counted damage without naming it, each object stored before that run is
  // refused, while one stored after it is still judged by its file.
  const bool foundBad = checkedSince && (unnamedDamage_ || damaged_.count(hash) != 0);
  struct stat st {};
  const std::string path = objects_.objectPath(hash);
  // lstat does not follow links, so a link in the object's place does not count, even if it leads
  // to a file of the right size.
  if (!foundBad && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<int64_t>(st.st_size) == entry->second.size)
    return entry->second.size;
  return std::nullopt;
}

ObjectEvidence::Read ObjectEvidence::readNow(const std::string& hash) const {
  const std::string path = objects_.objectPath(hash);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Read::unreadable;
  // Something other than a regular file in the object's place counts as other bytes, which
  // hashNow() may repair. A path that cannot be looked at is unreadable, which it leaves alone.
  if (!S_ISREG(st.st_mode)) return Read::otherBytes;
  try {
    return AttachmentStore::md5(path) == hash ? Read::sound : Read::otherBytes;
  } catch (const std::exception&) {
    return Read::unreadable;
  }
}

}  // namespace tessaly::ContentComparison
