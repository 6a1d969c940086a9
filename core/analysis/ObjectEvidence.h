#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/TimePoint.h"
#include "ingest/AttachmentStore.h"
#include "records/CoverageReport.h"
#include "store/VorpStore.h"

namespace tessaly::ContentComparison {

// Which stored objects count as holding an attachment's bytes: the object
// file exists, has the size recorded when it was stored, and the last run's
// verification, when it came after the storing, did not find it missing or
// damaged. Existence alone would vouch for a file that was emptied or
// overwritten.
//
// An attachment whose file was still being written when it was stored has no
// hash here: its object holds only part of its file.
class ObjectEvidence {
 public:
  // `objects` and `awaited` (the attachment files the archive still waits
  // for) must outlive this.
  ObjectEvidence(const AttachmentStore& objects, const std::optional<CoverageReport>& lastRun,
                 const std::map<std::string, VorpStore::AwaitedState>& awaited);

  // The row's own hash, else the manifest's for its guid.
  std::optional<std::string> hashFor(const std::string& guid, const std::optional<std::string>& recorded) const;

  // Whether the archive still waits for the attachment's whole file (not
  // one refused, which no run reads).
  bool waitedFor(const std::string& guid) const;

  // Whether the last run, after the object was stored, found it damaged and
  // could not mend it.
  bool foundDamaged(const std::optional<std::string>& hash) const;
  // Whether a source held the bytes of an object found damaged, but the last
  // run could not write its repair.
  bool repairNotWritten(const std::optional<std::string>& hash) const;

  // The stored size of a verified object; none when it does not count.
  // Safe to call from several threads.
  std::optional<int64_t> verifiedSize(const std::optional<std::string>& hash);

  // What hashing an object now found.
  enum class Hashed {
    sound,       // its bytes hash to its name
    damaged,     // other bytes, and no folder's file has mended it
    repaired,    // it held other bytes when hashed, and a folder's whole file has replaced them since
    unreadable,  // it is not there now, or its bytes could not be read: nothing is known of them
  };

  // Hashes the objects of `hashes` now, each once per analysis however many
  // folders lean on it, in parts at once. A damaged object is repaired from
  // a file of `wholeFiles` (by hash: a folder's file whose bytes hash to it,
  // of its recorded size); the damaged copy is kept aside by the store. An
  // object that cannot be read is never repaired here: a drive unplugged
  // during the check reads so, and its objects hold no other bytes. Nor is
  // anything written unless the store's folder is still the one it was when
  // this evidence was made.
  // Safe to call from several threads: an object being hashed for another
  // folder is waited for, and repairs are made one at a time.
  std::map<std::string, Hashed> hashNow(const std::vector<std::string>& hashes,
                                        const std::map<std::string, std::string>& wholeFiles);
  // Whether the repair of the object kept its damaged copy aside.
  bool damagedCopyKept(const std::string& hash);

  // Where the store keeps the damaged copies that repairs replace.
  std::string damagedFolder() const { return objects_.damagedDir(); }
  // Where the store keeps the object of a content hash.
  std::string objectPath(const std::string& hash) const { return objects_.objectPath(hash); }

  // lookAt() the objects the manifest names for the attachments of `guids`.
  void lookAtObjectsOf(const std::vector<std::string>& guids);

  // Looks at the objects of `hashes` not looked at yet, in parts at once:
  // a source's attachments are mostly one object each, and looking at one
  // is mostly waiting on the file system.
  void lookAt(const std::vector<std::string>& hashes);

 private:
  std::optional<int64_t> judge(const std::string& hash) const;
  // What the object's file holds now.
  enum class Read { sound, otherBytes, unreadable };
  Read readNow(const std::string& hash) const;

  struct Loaded {
    AttachmentStore::Manifest manifest;
    std::map<std::string, std::string> index;  // AttachmentStore::Manifest::hashIndex
  };

  const AttachmentStore& objects_;
  // The store's folder when the check began: repairs are written into that
  // folder only.
  std::optional<AttachmentStore::FolderIdentity> rootWas_;
  std::shared_future<Loaded> loaded_;
  std::optional<TimePoint> verifiedAt_;
  const std::map<std::string, VorpStore::AwaitedState>& awaited_;
  std::set<std::string> damaged_;
  std::set<std::string> notWritten_;
  bool unnamedDamage_ = false;
  std::mutex judging_;  // over verdicts_
  std::map<std::string, std::optional<int64_t>, std::less<>> verdicts_;
  // What each object hashed now held (over judging_).
  std::map<std::string, std::shared_future<Read>> hashed_;
  std::mutex repairing_;  // over repaired_, keptAside_ and the repairs
  std::set<std::string> repaired_;
  std::set<std::string> keptAside_;
};

}  // namespace tessaly::ContentComparison
