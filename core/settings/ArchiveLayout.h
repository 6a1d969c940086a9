#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Where each part of an archive lies under its root. Every path into an
// archive is built here, so the run that writes it, the commands and screens
// that read it, and the output guard that keeps other writes off it name the
// same files:
//
//   <root>/STATUS.json                  the last run's report
//   <root>/.tessaly-run.lock            held by the run that writes the archive
//   <root>/machines/<machine>.json      each machine's last run report
//   <root>/<owner>/vorp.db              the owner's store, its -wal, -shm and
//                                       -journal beside it
//   <root>/<owner>/MANIFEST.json        the chain over the owner's messages
//   <root>/<owner>/attachments/         the owner's attachment store:
//       objects/xx/yy/<hash>, attachments-manifest.json, damaged/
//
// <owner> is ArchiveIdentity::ownerFolderName of the owner; the empty owner,
// where allowed, keeps its parts in the root itself. Only storeFolderNames and
// holdsStore read the disk.
class ArchiveLayout {
 public:
  static constexpr std::string_view statusName = "STATUS.json";
  static constexpr std::string_view runLockName = ".tessaly-run.lock";  // the dot keeps it off the owners' folders
  static constexpr std::string_view machinesFolderName = "machines";
  static constexpr std::string_view storeName = "vorp.db";
  // What SQLite keeps beside a store while it writes: each name is the
  // store's followed by one of these.
  static constexpr std::array<std::string_view, 3> storeCompanionSuffixes = {"-wal", "-shm", "-journal"};
  static constexpr std::string_view manifestName = "MANIFEST.json";
  static constexpr std::string_view attachmentsFolderName = "attachments";
  // Inside an attachment store's folder.
  static constexpr std::string_view objectsFolderName = "objects";
  static constexpr std::string_view attachmentManifestName = "attachments-manifest.json";
  static constexpr std::string_view damagedFolderName = "damaged";

  explicit ArchiveLayout(std::string root);

  const std::string& root() const { return root_; }

  std::string statusPath() const;
  std::string runLockPath() const;
  std::string machinesFolder() const;
  // The machine id with every "/" as "_", so that no id names a folder.
  std::string machineStatusPath(std::string_view machineID) const;
  // That file's name without ".json": the id machineStatuses() lists it by.
  static std::string machineFileName(std::string_view machineID);

  // The owner's folder; refuses (std::invalid_argument) an owner that names
  // no folder of its own, as ArchiveIdentity::ownerFolderName does.
  std::string ownerFolder(std::string_view owner, bool allowEmpty = false) const;
  std::string storePath(std::string_view owner, bool allowEmpty = false) const;
  std::string manifestPath(std::string_view owner) const;
  std::string attachmentsFolder(std::string_view owner, bool allowEmpty = false) const;

  // What is said where one archive folder holds two owners' messages (their
  // folder names meet, as "a/b" and "a_b" do): `found`, then what was not
  // written there for it.
  static std::string sharedFolderSentence(std::string_view found, std::string_view notWritten);
  // The same where the store at `store` holds `other`'s messages as well as
  // `owner`'s; `other` is text read from the store, shown as data.
  static std::string storeOfTwoOwnersSentence(std::string_view store, std::string_view other, std::string_view owner,
                                              std::string_view notWritten);

  // The names of the root's entries that hold a store (an owner's vorp.db,
  // whoever the owner is), in text order; empty when the root cannot be
  // listed.
  std::vector<std::string> storeFolderNames() const;
  // Whether `folder` itself holds a store: an owner's folder (or a root
  // holding the empty owner's store), not a root of owners' folders.
  static bool holdsStore(const std::string& folder);

  // The parts of an attachment store whose folder is `attachmentsFolder`.
  static std::string objectsFolder(const std::string& attachmentsFolder);
  // objects/<first two>/<third and fourth>/<hash>; a shorter hash uses the
  // characters it has.
  static std::string objectPath(const std::string& attachmentsFolder, const std::string& hash);
  static std::string attachmentManifestPath(const std::string& attachmentsFolder);
  static std::string damagedFolder(const std::string& attachmentsFolder);

  // The files that lie directly in the root (the empty owner's store,
  // its companions and manifest among them), and the folders there that
  // only runs write.
  static std::array<std::string, 7> rootFileNames();
  static std::array<std::string_view, 2> rootFolderNames() { return {attachmentsFolderName, machinesFolderName}; }

 private:
  std::string root_;
};

}  // namespace tessaly
