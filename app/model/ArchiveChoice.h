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

  // What was found, and "If you moved the archive folder, choose it in
  // Settings."
  std::string message() const;

  static constexpr const char* chooseInSettings = "Choose the archive's folder in Settings";
  static constexpr const char* startNewHere = "Start a new archive here";
  // The second way with what it costs.
  static constexpr const char* startNewHereExplained =
      "Start a new archive here: messages your computer no longer holds stay only in the old one";

  friend bool operator==(const ArchiveChoice&, const ArchiveChoice&) = default;
};

}  // namespace penwold
