#include "ingest/AttachmentRepair.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "ingest/SourceGuidReader.h"
#include "ingest/SourceKind.h"
#include "common/CountedWords.h"

namespace tessaly::AttachmentRepair {
namespace {

using PathsByGUID = std::map<std::string, std::vector<std::string>>;

void addPath(PathsByGUID& paths, const std::string& guid, const std::string& path) {
  std::vector<std::string>& list = paths[guid];
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

bool removeFrom(std::vector<std::string>& list, const std::string& value) {
  const auto found = std::find(list.begin(), list.end(), value);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::optional<std::string> sourceFile(const Source& source, const std::string& recordedPath) {
  return SourceKinds::of(source.format).attachmentFile(source, recordedPath, nullptr).file;
}

AttachmentStore::Located locate(const Source& source, const std::string& recordedPath,
                                AttachmentStore::BackupIndexes& indexes) {
  return SourceKinds::of(source.format).attachmentFile(source, recordedPath, &indexes);
}

std::string unmendedSentence(int64_t attachments) {
  return "no source holds the bytes of " +
         CountedWords::of(attachments, " damaged attachment; restore it", " damaged attachments; restore them") +
         " from a backup copy of the archive";
}

std::string notWrittenSentence(int64_t attachments) {
  return "a source holds the bytes of " +
         CountedWords::of(attachments, " damaged attachment, but writing its repair failed",
                          " damaged attachments, but writing their repair failed") +
         "; the next ingest with --attachments tries again";
}

Outcome repair(const AttachmentStore& store, AttachmentStore::Manifest& manifest,
               AttachmentStore::VerificationReport& check, const std::vector<Source>& sources,
               const RecordedPathAtHand& atHand, std::vector<std::string>& problems,
               const SearchedInVain& searchedInVain) {
  Outcome outcome;

  // What the verification found, then what a look at each object's size
  // finds without reading it: the deletion verdicts trust an object only at
  // its recorded size, so one that is damaged outside the sample must be
  // repaired too, or their advice to run again would never be answered.
  std::vector<std::string> damaged;
  std::set<std::string> sampled;
  for (const std::vector<std::string>* list : {&check.missing, &check.corrupt})
    for (const std::string& hash : *list)
      if (sampled.insert(hash).second) damaged.push_back(hash);
  for (const auto& [hash, entry] : manifest.entries) {
    if (sampled.count(hash) != 0) continue;
    struct stat st {};
    const std::string path = store.objectPath(hash);
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_size) == entry.size)
      continue;
    damaged.push_back(hash);
  }
  if (damaged.empty()) return outcome;

  PathsByGUID atHandPaths;
  for (const std::string& hash : damaged) {
    const auto entry = manifest.entries.find(hash);
    if (entry == manifest.entries.end() || !atHand) continue;
    for (const std::string& guid : entry->second.referencedBy)
      if (const std::optional<std::string> path = atHand(guid)) addPath(atHandPaths, guid, *path);
  }
  // The paths the sources' databases record now, read once and only when the
  // rows at hand did not repair everything.
  std::optional<PathsByGUID> recordedNow;
  const auto readSources = [&] {
    std::set<std::string> wanted;
    for (const std::string& hash : damaged)
      if (const auto entry = manifest.entries.find(hash); entry != manifest.entries.end())
        if (!searchedInVain || !searchedInVain(hash))
          wanted.insert(entry->second.referencedBy.begin(), entry->second.referencedBy.end());
    recordedNow.emplace();
    for (const Source& source : sources) {
      try {
        for (const SourceGuidReader::Attachment& a : SourceGuidReader::read(source).attachments)
          if (a.filename && wanted.count(a.guid) != 0) addPath(*recordedNow, a.guid, *a.filename);
      } catch (const std::exception& e) {
        outcome.searchComplete = false;
        problems.push_back("source " + source.id + " could not be read for the files of damaged attachment objects: " +
                           e.what());
      }
    }
  };

  int64_t keptAside = 0;
  int64_t unmendedAttachments = 0;
  for (const std::string& hash : damaged) {
    const auto entry = manifest.entries.find(hash);
    if (entry == manifest.entries.end()) continue;
    std::set<std::string> tried;
    std::vector<std::string> differing;
    // What went wrong with a file that was tried (the new copy could not be
    // written: a full disk, a failed rename): the cause to report.
    std::vector<std::string> failures;
    std::optional<AttachmentStore::Repair> done;
    // Every source's file for every recorded path, each file once.
    const auto attempt = [&](const PathsByGUID& paths) {
      for (const std::string& guid : entry->second.referencedBy) {
        const auto recorded = paths.find(guid);
        if (recorded == paths.end()) continue;
        for (const std::string& path : recorded->second) {
          for (const Source& source : sources) {
            const std::optional<std::string> file = sourceFile(source, path);
            if (!file || !tried.insert(*file).second) continue;
            try {
              AttachmentStore::Repair result = store.repairObject(hash, *file);
              if (result.outcome != AttachmentStore::Repair::Outcome::sourceDiffers) {
                done = std::move(result);
                return;
              }
              differing.push_back(*file);
            } catch (const std::exception& e) {
              failures.push_back(e.what());
            }
          }
        }
      }
    };
    attempt(atHandPaths);
    // The sources' databases are read whole only for an object they were
    // not searched for in vain as they are now.
    const bool searchNow = !searchedInVain || !searchedInVain(hash);
    if (!done && searchNow) {
      if (!recordedNow) readSources();
      attempt(*recordedNow);
    }

    if (done) {
      if (done->outcome == AttachmentStore::Repair::Outcome::repaired) {
        ++outcome.repaired;
        if (done->damagedCopy) ++keptAside;
      }
      if (entry->second.size != done->size) {
        entry->second.size = done->size;
        outcome.manifestChanged = true;
      }
      if (removeFrom(check.missing, hash) || removeFrom(check.corrupt, hash)) ++check.ok;
      continue;
    }

    struct stat st {};
    const bool missing = ::lstat(store.objectPath(hash).c_str(), &st) != 0;
    if (!failures.empty()) {
      // A source holds a file for it but the new copy could not be written:
      // that is the cause, and the next run tries again (not a damage that
      // no source can mend).
      std::string why;
      for (const std::string& failure : failures) why += (why.empty() ? "" : "; ") + failure;
      if (!differing.empty())
        why += "; the files the sources hold for it have other bytes (" + joined(differing) + "); nothing was replaced";
      problems.push_back("attachment object " + hash + " is " + (missing ? "missing" : "damaged") +
                         " and could not be repaired: " + why);
      outcome.notWritten.push_back(hash);
      if (sampled.count(hash) == 0) outcome.damagedOutsideSample.push_back(hash);
      continue;
    }
    // Why, said on the run that searched; later runs say only what helps.
    if (searchNow) {
      problems.push_back("attachment object " + hash + " is " + (missing ? "missing" : "damaged") +
                         " and could not be repaired: " +
                         (differing.empty() ? std::string("no source holds a file for it")
                                            : "the files the sources hold for it have other bytes (" +
                                                  joined(differing) + "); nothing was replaced"));
    }
    outcome.unmended.push_back(hash);
    unmendedAttachments += std::max<int64_t>(1, static_cast<int64_t>(entry->second.referencedBy.size()));
    if (sampled.count(hash) == 0) outcome.damagedOutsideSample.push_back(hash);
  }
  if (unmendedAttachments >= 1) problems.push_back(unmendedSentence(unmendedAttachments));

  if (outcome.repaired >= 1)
    problems.push_back("repaired " + CountedWords::of(outcome.repaired, " object", " objects") + " of the attachment store " + store.root +
                       " from the sources' files" +
                       (keptAside == 1  ? "; the damaged copy was kept in " + store.damagedDir()
                        : keptAside > 1 ? "; the damaged copies were kept in " + store.damagedDir()
                                        : std::string()));
  return outcome;
}

}  // namespace tessaly::AttachmentRepair
