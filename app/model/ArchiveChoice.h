#pragma once

#include <string>

namespace penwold {

// An in-app scan stopped before it made anything: an owner whose sources
// the source list says were read before has no archive in the folder the
// scan was to archive into (the folder was moved, or another archive was
// started in its place). A new archive there would split the owner's
// history, so the user chooses: the moved folder in Settings, or a new
// archive here. The texts the question is asked with.
struct ArchiveChoice {
  std::string owner;
  std::string folder;        // the owner's folder under the archive root
  bool storeMissing = true;  // false: a store is there, holding none of those reads

  // What was found: a missing folder, and "If you moved the archive
  // folder, choose it in Settings."; an archive there, and joining it.
  std::string message() const;

  static constexpr const char* chooseInSettings = "Choose the archive's folder in Settings";
  static constexpr const char* startNewHere = "Start a new archive here";
  // The second way with what it costs.
  static constexpr const char* startNewHereExplained =
      "Start a new archive here: messages your computer no longer holds stay only in the old one";
  static constexpr const char* joinThisArchive = "Join this archive";
  static constexpr const char* joinThisArchiveExplained =
      "Join this archive: this computer's messages are added to it, beside those it holds";

  // The way on besides Settings: a new archive where none is, joining the
  // one that is there otherwise; and that way with what it means.
  std::string proceed() const;
  std::string proceedExplained() const;

  friend bool operator==(const ArchiveChoice&, const ArchiveChoice&) = default;
};

}  // namespace penwold
