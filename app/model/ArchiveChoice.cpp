#include "app/model/ArchiveChoice.h"

namespace penwold {

std::string ArchiveChoice::message() const {
  // Said as the nightly run says it of the same folder. An archive that is
  // there is most often the owner's shared one, which this computer, having
  // archived alone so far, is about to join.
  if (!storeMissing)
    return "The archive folder " + folder + " holds an archive this computer has not archived into before. Join "
           "this archive to add this computer's messages to it, or choose this computer's own archive folder in "
           "Settings.";
  return "The archive folder " + folder + " is missing. If you moved the archive folder, choose it in Settings.";
}

std::string ArchiveChoice::proceed() const { return storeMissing ? startNewHere : joinThisArchive; }

std::string ArchiveChoice::proceedExplained() const {
  return storeMissing ? startNewHereExplained : joinThisArchiveExplained;
}

}  // namespace penwold
