#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

// The core library's error. what() is the text shown to the user unchanged:
// a fixed prefix for the kind followed by the detail.
class VorpError : public std::runtime_error {
 public:
  enum class Kind {
    sqlite,
    sourceUnreachable,
    destinationNotMounted,
    blobMissing,
    verificationFailed,
    registryNotFound,
    cancelled,
    searchIndexIncomplete,
    keyring,
    archiveMissing
  };

  VorpError(Kind kind, std::string detail);

  static VorpError sqlite(std::string detail) { return {Kind::sqlite, std::move(detail)}; }
  static VorpError sourceUnreachable(std::string detail) { return {Kind::sourceUnreachable, std::move(detail)}; }
  static VorpError destinationNotMounted(std::string detail) {
    return {Kind::destinationNotMounted, std::move(detail)};
  }
  static VorpError blobMissing(std::string detail) { return {Kind::blobMissing, std::move(detail)}; }
  static VorpError verificationFailed(std::string detail) { return {Kind::verificationFailed, std::move(detail)}; }
  static VorpError registryNotFound(std::string detail) { return {Kind::registryNotFound, std::move(detail)}; }
  // A run stopped on request between two of its commits.
  static VorpError cancelled(std::string detail) { return {Kind::cancelled, std::move(detail)}; }
  // Rows were committed after the last full-text rebuild (a run stopped
  // before it, or the rebuild failed): a search would miss them. The text is
  // the whole sentence, with no prefix.
  static VorpError searchIndexIncomplete() {
    return {Kind::searchIndexIncomplete,
            "the search index is incomplete after an interrupted run; the next archiving run completes it"};
  }
  // The keyring did not answer; the detail is the whole sentence (what is
  // wrong and what to do), with no prefix.
  static VorpError keyring(std::string detail) { return {Kind::keyring, std::move(detail)}; }

  // The archive root a run may not create is not there; the detail is the
  // whole sentence, naming the folder and what to do, with no prefix.
  static VorpError archiveMissing(const std::string& root) {
    // Most often on a disk not attached: a new archive is no advice here,
    // and a scan from Penwold asks before it starts one.
    return {Kind::archiveMissing, archiveSentence(root + " is missing", "started no new archive in its place",
                                                  "if it is on a disk, attach the disk")};
  }
  // The owner's folder holds an archive (or an empty store file) with no
  // read of sources this computer's list read before: not the archive they
  // went into. Said as archiveMissing() is, for the same choice.
  static VorpError archiveNotThisComputers(const std::string& folder) {
    return {Kind::archiveMissing,
            archiveSentence(folder + " does not hold this computer's earlier reads of its sources",
                            "wrote nothing into it", "to archive into this folder from now on, archive once from Penwold")};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The same text as what().
  std::string description() const { return what(); }

  static const char* prefix(Kind kind);

 private:
  // What a scheduled run says where the archive it archived into before is
  // not where it was given: the folder and what is wrong with it, what the
  // run left undone, and what to do.
  static std::string archiveSentence(const std::string& folderIs, const std::string& notDone,
                                     const std::string& otherwise) {
    return "the archive folder " + folderIs + ", so this scheduled run archived nothing and " + notDone +
           ": if you moved or renamed the folder, choose it in Penwold's Settings; " + otherwise;
  }

  Kind kind_;
  std::string detail_;
};

}  // namespace tessaly
