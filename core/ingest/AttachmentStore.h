#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// One owner's content-addressed store of attachment files. Each distinct
// content is kept once, as a plain copy named by the lower-case hexadecimal
// MD5 of its bytes, at objects/xx/yy/<md5> under `root`; the manifest
// attachments-manifest.json records what each object is and which
// attachments refer to it.
//
// Guarantees: an object file under its final name always holds bytes whose
// MD5 is its name as they were when copied (copies go through a temporary
// file that is checked, synced and renamed into place); the store's folders
// and files are private to the user (0700 / 0600); nothing here deletes an
// object. The store holds no state: the manifest lives with the caller from
// load to save.
struct AttachmentStore {
  // One stored object.
  struct Entry {
    std::string hash;
    int64_t size = 0;  // bytes of the object file; 0 when unknown
    std::optional<std::string> originalFilename;
    std::optional<std::string> mimeType;
    std::string owner;
    std::vector<std::string> referencedBy;  // attachment GUIDs, in storing order, no repeats
    TimePoint storedAt;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct Manifest {
    std::map<std::string, Entry> entries;  // by hash

    // Attachment GUID to content hash; a GUID under two entries maps to the
    // later hash in ascending order.
    std::map<std::string, std::string> hashIndex() const;
    // The first entry (ascending hash) that lists the GUID.
    std::optional<std::string> hash(const std::string& forAttachment) const;

    friend bool operator==(const Manifest&, const Manifest&) = default;
  };

  struct VerificationReport {
    int64_t checked = 0;
    int64_t ok = 0;
    std::vector<std::string> missing;
    std::vector<std::string> corrupt;

    bool isClean() const { return missing.empty() && corrupt.empty(); }

    friend bool operator==(const VerificationReport&, const VerificationReport&) = default;
  };

  std::string root;

  // Creates nothing on disk.
  explicit AttachmentStore(std::string root);

  std::string objectsDir() const;
  std::string manifestPath() const;
  // root/objects/<first two>/<third and fourth>/<hash>; a shorter text uses
  // the characters it has.
  std::string objectPath(const std::string& hash) const;
  bool objectExists(const std::string& hash) const;

  // Lower-case hexadecimal MD5 of a regular file's bytes, read 4 MiB at a
  // time. Throws VorpError blobMissing with the path when the file cannot be
  // opened or is not a regular file (FIFOs and devices are never opened), and
  // PlatformError when reading fails.
  static std::string md5(const std::string& ofFile);

  // Stores a copy of `sourceFile` (a regular file, not a symbolic link) and
  // records `attachmentGUID` against its content in `manifest`; returns the
  // content hash. Copies nothing when an object of that content and of the
  // source's size is already present; an object of another size (a damaged
  // copy) is replaced. Does not save the manifest.
  // Throws VorpError blobMissing when the source cannot be opened,
  // VorpError verificationFailed when the source changed while it was
  // copied (nothing is kept under the object's name), PlatformError for
  // folder, read, write and rename failures.
  std::string store(const std::string& sourceFile, const std::string& attachmentGUID,
                    const std::optional<std::string>& originalFilename, const std::optional<std::string>& mimeType,
                    const std::string& owner, Manifest& manifest) const;

  // The saved manifest, or an empty one when it is absent, unreadable or
  // does not decode. Never fails and changes nothing on disk: for readers.
  Manifest loadManifest() const;

  // For the writer, who will save the manifest later: as loadManifest, but a
  // manifest file that exists and cannot be read or decoded is first moved
  // aside to "<manifestPath>.damaged-<UTC time>" and a sentence saying so is
  // appended to `problems`, so the next save never silently replaces it.
  // `startedAfresh`, when given, tells whether the result is a new empty
  // manifest (none was there, or it was moved aside), so the caller can
  // rebuild it from what the archive records. Throws PlatformError when it
  // cannot be moved aside.
  Manifest loadManifestForWriting(std::vector<std::string>& problems, bool* startedAfresh = nullptr) const;

  // Enters an object that is already in the store into the manifest (when
  // rebuilding a lost one): only when its file is a regular file whose bytes
  // hash to `hash`; an entry made here records the object's size and the
  // current time. Returns whether the GUID is now listed under the hash.
  bool adoptObject(const std::string& hash, const std::string& attachmentGUID,
                   const std::optional<std::string>& originalFilename, const std::optional<std::string>& mimeType,
                   const std::string& owner, Manifest& manifest) const;

  // The folder where damaged objects are kept once a sound copy took their
  // place: root/damaged.
  std::string damagedDir() const;

  // Which folder `root` is (its device and inode): a folder made or mounted
  // in its place (a drive unplugged, leaving its empty mount point) is
  // another one, however it is named.
  struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
  };
  // None when no folder is at `root` now.
  std::optional<FolderIdentity> rootIdentity() const;

  // What repairObject() found and did.
  struct Repair {
    enum class Outcome {
      repaired,       // the object now holds the source's bytes
      alreadySound,   // the object hashes to its name; nothing was changed
      sourceDiffers,  // the source's bytes have another hash; nothing was changed
    };
    Outcome outcome = Outcome::sourceDiffers;
    int64_t size = 0;  // bytes of the object now (repaired, alreadySound)
    // Where the damaged object was kept (repaired, when there was one).
    std::optional<std::string> damagedCopy;
  };

  // Puts the bytes of `sourceFile` (a regular file, not a symbolic link) in
  // place of the object named `hash` when that object is missing or no
  // longer hashes to its name, and only when the source's bytes hash to it.
  // The bytes are copied into a temporary file, hashed as written and synced
  // before any name changes; the damaged object is then kept in damagedDir()
  // as "<hash>-<UTC time>" (never deleted, never replacing an earlier one),
  // and the copy takes the object's name, each folder synced after. Changes
  // no manifest. Throws VorpError blobMissing when the source cannot be
  // opened, VorpError verificationFailed when it changed while it was copied,
  // PlatformError for folder, read, write, link and rename failures (the
  // object is then as it was, or kept aside with no object in its place).
  // With `rootWas`, `root` must still be that folder before anything is
  // made in it and again before any name in it changes: else nothing more
  // is written and VorpError destinationNotMounted is thrown, so a repair
  // never writes into a folder that took the archive's place.
  Repair repairObject(const std::string& hash, const std::string& sourceFile,
                      const std::optional<FolderIdentity>& rootWas = std::nullopt) const;

  // Removes the temporary files that interrupted copies left in the objects
  // folder and interrupted saves left beside the manifest. Only for the one
  // writer of the store (the archiving run holds the archive's run lock);
  // returns how many went.
  int64_t removeLeftoverFiles() const;

  // Writes the manifest whole (pretty, sorted keys, ISO 8601 dates) by an
  // atomic replace, creating the root folder when needed. Throws
  // PlatformError.
  void saveManifest(const Manifest& manifest) const;

  // Re-hashes the lowest `sampleLimit` hashes of the manifest (all with no
  // limit; a negative limit counts as 0). Never fails.
  VerificationReport verify(const Manifest& manifest, std::optional<int64_t> sampleLimit) const;
  // As verify(), over the manifest's objects and those `named` (ascending,
  // each once: the objects the archive's attachment rows point at) together:
  // an object in both is checked once, and the sample is the lowest
  // `sampleLimit` hashes of the two. A manifest that lacks objects the
  // archive names then cannot pass for a store that holds them. A name of
  // anything but ASCII letters and digits names no object file (it could
  // lead out of the objects folder): it is missing, and nothing is opened
  // for it. Never fails.
  VerificationReport verify(const Manifest& manifest, const std::vector<std::string>& named,
                            std::optional<int64_t> sampleLimit) const;

  // Where a path recorded in a source's database leads in that source.
  struct Located {
    enum class Verdict {
      // Not a path this source holds files at: a source without attachment
      // files, or a path of a kind it does not hold (a Mac's path in a
      // phone's backup).
      notHere,
      // A file could be there, and none is (yet).
      notThere,
      // The containment rules refused the path, whether or not a file is at
      // it: it has a ".." component, it lies outside the source by its text
      // or through a link, it names what is not a regular file, or (in a
      // backup) the index names a file id that is not one.
      refused,
      // `file` is the file, with every link resolved.
      found,
    };
    Verdict verdict = Verdict::notHere;
    std::optional<std::string> file;  // when found

    static Located at(std::string file) { return {Verdict::found, std::move(file)}; }
    static Located of(Verdict verdict) { return {verdict, std::nullopt}; }
  };

  // The file indexes (Manifest.db) of the phone backups that a run looks many
  // attachment files up in: each is opened once, and again only when its
  // file changed (its device, inode, size or modification time), so a lookup
  // costs a stat and a query instead of an open. For one thread.
  class BackupIndexes {
   public:
    BackupIndexes();
    ~BackupIndexes();
    BackupIndexes(const BackupIndexes&) = delete;
    BackupIndexes& operator=(const BackupIndexes&) = delete;

    // The file ids the index of the backup at `backupRoot` records for a
    // relative path, every row's (an index may list one path twice, and
    // only one of them be stored); none when the index is not a regular
    // file, cannot be read or has no such row.
    std::vector<std::string> fileIDs(const std::string& backupRoot, const std::string& relativePath);

    // While it lives, each index is checked for a change once, at its first
    // lookup, instead of at every lookup: for one pass over many files that
    // takes a moment, where a stat per lookup would cost as much as the
    // lookups themselves.
    class OnePass {
     public:
      explicit OnePass(BackupIndexes& indexes);
      ~OnePass();
      OnePass(const OnePass&) = delete;
      OnePass& operator=(const OnePass&) = delete;

     private:
      BackupIndexes& indexes_;
    };

   private:
    struct Index;
    std::map<std::string, std::unique_ptr<Index>> open_;
    bool inOnePass_ = false;
  };

  // resolveSourcePath(), telling a refused path from one with no file: a
  // path with no file at it costs one lstat (a second form only for a name
  // with characters beyond ASCII), and is refused when its text leads
  // outside every root (as given or with its links resolved). With the
  // source's `messagesFolder` (its copy of a Mac's ~/Library/Messages), a
  // path elsewhere under "Library/Messages/" (a sticker in StickerCache) is
  // taken into that folder in the same way, and confined to it.
  static Located locateSourcePath(const std::string& recorded, const std::optional<std::string>& attachmentRoot,
                                  bool allowAbsoluteInHome = false,
                                  const std::optional<std::string>& messagesFolder = std::nullopt);
  // resolveIOSBackupAttachment(), telling a refused path from one with no
  // file; with `indexes`, the backup's index is looked up through them.
  static Located locateIOSBackupAttachment(const std::string& recordedMacOSStylePath, const std::string& backupRoot,
                                           BackupIndexes* indexes = nullptr);

  // Where a path recorded in a Messages database lies inside the source's
  // attachments folder. Only a regular file that, with every symbolic link
  // resolved, lies under `attachmentRoot` is returned (or, with
  // `allowAbsoluteInHome`, for the live Messages database, one anywhere in
  // the Library folder of the user's home folder, unless that home folder is
  // "/" or relative); a recorded path with a ".." component gives no result.
  // When no file has the recorded name, the name in the other Unicode
  // normalisation form (NFD for NFC, NFC for NFD) is tried under the same
  // rules. The result is the resolved path. Never fails.
  static std::optional<std::string> resolveSourcePath(const std::string& recorded,
                                                      const std::optional<std::string>& attachmentRoot,
                                                      bool allowAbsoluteInHome = false);

  // Where a path recorded in a phone's Messages database lies inside an
  // iPhone backup, looked up in the backup's Manifest.db (opened read-only and
  // immutable). Only a file id of 40 lower-case hexadecimal digits is used, and
  // only a regular file under `backupRoot` is returned. Never fails.
  static std::optional<std::string> resolveIOSBackupAttachment(const std::string& recordedMacOSStylePath,
                                                               const std::string& backupRoot);

  // Creates the folders of an object (the root, objects, and both fan-out
  // levels) 0700, each new one synced into its parent.
  void createObjectFolders(const std::string& hash) const;

  // Stores many files with two file-system syncs per batch instead of
  // several per file. Each file is copied into a temporary file and hashed
  // as store() does; commit() syncs them all, renames them to their final
  // names and syncs again (a batch of a few objects syncs each file not
  // synced yet and each folder whose entries changed instead). So an object still gets its final name only when
  // its bytes are complete, hashed and on the disk, and a manifest saved
  // after commit() lists only durable objects. Objects not committed when
  // the batch goes are removed (a killed run leaves them as incoming files,
  // which the next run removes).
  class Batch {
   public:
    explicit Batch(const AttachmentStore& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // As store(): records the GUID in `manifest` and returns the hash; the
    // object is pending until commit(). Throws as store() does.
    std::string store(const std::string& sourceFile, const std::string& attachmentGUID,
                      const std::optional<std::string>& originalFilename, const std::optional<std::string>& mimeType,
                      const std::string& owner, Manifest& manifest);

    // Makes every pending object durable under its final name. Throws
    // PlatformError; the pending objects are then dropped.
    void commit();

    int64_t pendingObjects() const { return static_cast<int64_t>(pending_.size()); }
    int64_t pendingBytes() const { return pendingBytes_; }

   private:
    struct Pending {
      std::string temporary;
      std::string hash;
      bool durable = false;  // its bytes were synced when it was copied
    };
    const AttachmentStore& store_;
    std::vector<Pending> pending_;
    std::map<std::string, size_t> pendingByHash_;
    std::vector<std::string> knownFolders_;
    int64_t pendingBytes_ = 0;
    void dropPending();
  };

  // Test seam: called with the source path after a source has been hashed
  // and before it is copied into the store. Empty by default.
  static void setBeforeCopyHookForTesting(std::function<void(const std::string& sourceFile)> hook);
};

template <>
struct JsonCodec<AttachmentStore::Entry> {
  static Json encode(const AttachmentStore::Entry& e, DateForm form);
  static AttachmentStore::Entry decode(const Json& j, DateForm form);
};

template <>
struct JsonCodec<AttachmentStore::Manifest> {
  static Json encode(const AttachmentStore::Manifest& m, DateForm form);
  static AttachmentStore::Manifest decode(const Json& j, DateForm form);
};

}  // namespace tessaly
