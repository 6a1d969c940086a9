#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "backup/BackupDestination.h"
#include "backup/DestinationLock.h"
#include "backup/FolderHandle.h"

namespace tessaly {

// A destination that keeps each object as one file under a folder the user
// chose: a drive or NAS, or a folder a sync service mirrors. It neither
// encrypts nor checks content. A key maps to the file at root joined with
// the key (keys hold "/" separators, so hash folders become sub-folders,
// created on demand); keys that are empty, absolute, contain ".." or NUL are
// refused with std::invalid_argument, so no key reaches outside the root.
//
// The folder may be shared (a NAS, a synced account): everything below the
// root is reached through FolderHandle, never through a symbolic link, and
// only regular files are opened, without blocking: a link, a named pipe or
// anything else at the name of an object, a partial file or a lock is
// refused with a sentence naming it (get of a missing key or of a folder
// stays a 404).
//
// Each operation asks the caller's stop once, before it begins: a file
// system call is not interrupted.
//
// Writes (put, putLarge) first pass the mounted-volume guard (VolumeGuard).
// A put writes a temporary file of its own (temporaryName: named by its
// computer and its put, held under an flock while open) and renames it into
// place. A killed put leaves that file behind; every write removes, in the
// folder it writes to, this computer's leftovers whose flock is free and
// any computer's that nobody has touched for abandonedAfterSeconds (a put
// writes for seconds, not hours), never another computer's live ones. A
// large upload holds the object's DestinationLock while it grows
// "<object path>.<upload id>.partial" (a name of its own, the id kept in
// the ResumeState) one transformed part at a time, and moves it over the
// object's path when complete; each checkpoint records the partial file's
// length after that part as the part's tag, and a resume cuts the partial
// file back to that length (a part appended but never checkpointed is
// written again), or starts over when the partial file is missing or
// shorter. After the rename both check that the object's path holds this
// upload's file, and fail with BackupError::busy otherwise. Every write
// gives its file the object's name under a lock of a moment
// (replacingName), so a conditional put (putIf) compares what lies there
// and renames over it in one step against every other writer, on this
// computer or another.
class LocalDestination final : public BackupDestination {
 public:
  LocalDestination(std::string id, std::string displayName, std::string protectionNote, std::string root);

  // An external drive or NAS: id "local-" + the label lower-cased with every
  // blank turned into "-".
  static LocalDestination volume(const std::string& root, const std::string& label);
  static LocalDestination iCloudDrive(const std::string& root);
  // A folder that Dropbox, Google Drive or the like mirrors: id "synced-" +
  // the service lower-cased with blanks turned into "-".
  static LocalDestination syncedFolder(const std::string& root, const std::string& service);

  const std::string& root() const { return root_; }
  // The file that holds the key's object.
  std::string path(const std::string& key) const;
  // The partial file a large upload with that id grows.
  std::string partialPath(const std::string& key, const std::string& uploadID) const;

  // The temporary file a put of the object `name` writes before it takes
  // that name: "." + name + "." + computerMark() + "." + 16 random hex
  // digits + ".tmp", a new one for every put.
  static std::string temporaryName(const std::string& name);
  // This computer's mark in temporary names: 16 hex digits derived from
  // its identity (DestinationLock::thisComputer()), never the identity
  // itself, which a shared folder would show to everyone; empty when the
  // computer has none.
  static std::string computerMark();
  // A temporary file older than this is no put's own any more, whoever
  // wrote it.
  static constexpr double abandonedAfterSeconds = 86400;

  std::string id() const override { return id_; }
  std::string displayName() const override { return displayName_; }
  std::string protectionNote() const override { return protectionNote_; }

  void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const override;
  // The file's device, inode, size and times, none where no file is.
  std::optional<std::string> tag(const std::string& key, const CancelTest& stop) const override;
  // put(), comparing the tag and renaming under the replacing lock.
  void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
             const CancelTest& stop) const override;
  ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                         const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                         const CheckpointCallback& checkpoint, const CancelTest& isCancelled,
                         const BeforeCompleting& beforeCompleting) const override;
  // Removes the partial file the state's upload writes.
  void abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const override;
  Bytes get(const std::string& key, const CancelTest& stop) const override;
  Bytes getRange(const std::string& key, int64_t offset, int64_t length, const CancelTest& stop) const override;
  // Every file below the prefix's folder (hidden ones and partial files
  // included), keyed by the prefix, "/" and its relative path; the root's
  // files by their relative path when the prefix is empty.
  std::vector<RemoteObject> list(const std::string& prefix, const CancelTest& stop) const override;
  bool exists(const std::string& key, const CancelTest& stop) const override;
  // Removes the file; a key that holds nothing is already removed. A folder
  // is removed only when empty: no key deletes a tree of objects.
  void remove(const std::string& key, const CancelTest& stop) const override;
  // None: a folder keeps nothing open on its side, and a large upload that
  // completes removes the partial files other uploads of its object left.
  std::optional<std::vector<UnfinishedUpload>> unfinishedUploads(const std::string& key,
                                                                 const CancelTest& stop) const override;
  // The writes' volume guard (VolumeGuard), and the root a folder: a
  // drive that is not attached, or a folder that is not there, holds
  // nothing only as far as a read can tell.
  void ensureReadable(const CancelTest& stop) const override;
  bool supportsResume() const override { return true; }
  int64_t maxSinglePutBytes() const override { return singlePutLimit; }

  static constexpr int64_t singlePutLimit = 67108864;

  // The lock (DestinationLock) that every write takes for the moment it
  // gives a file the object's name, on "<name>.replacing": a conditional
  // put's look and rename are then one step against every other writer.
  static std::string replacingName(const std::string& name) { return name + ".replacing"; }
  static constexpr double replacingStaleSeconds = 20;
  // Tries at taking it, about 30 s in all: longer than it takes to go
  // stale, so that a writer killed while holding it holds up others no
  // longer than that.
  static constexpr int replacingAttempts = 160;

 private:
  struct Located {
    FolderHandle folder;
    std::string name;
  };
  // The folder that holds the key's file, and the file's name; nothing
  // when a folder on the way is missing (and `create` is false).
  std::optional<Located> locate(const std::string& key, bool create) const;
  int openObject(const std::string& key) const;
  // The tag of what lies at the name.
  std::optional<std::string> tagOf(const Located& at) const;
  DestinationLock replacing(const Located& at) const;
  // Gives the file `from` the object's name under the replacing lock; with
  // `expected`, only over what it names (else BackupError::http 412, `what`
  // naming the writer).
  void nameUnderLock(const Located& at, const std::string& from, const std::optional<std::string>* expected,
                     const char* what) const;
  // put(); with `expected`, putIf().
  void write(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>* expected,
             const CancelTest& stop) const;
  void ensureStored(const Located& at, const struct stat& written, const std::string& key) const;
  void removeOtherPartials(const Located& at) const;
  void removeLeftoverTemporaries(const Located& at) const;

  std::string id_;
  std::string displayName_;
  std::string protectionNote_;
  std::string root_;
};

}  // namespace tessaly
