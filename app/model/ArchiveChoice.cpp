#include "app/model/ArchiveChoice.h"

namespace penwold {

std::string ArchiveChoice::message() const {
  // Said as the nightly run says it of the same folder.
  const std::string found = storeMissing ? " is missing." : " does not hold this computer's earlier reads of its sources.";
  return "The archive folder " + folder + found + " If you moved the archive folder, choose it in Settings.";
}

}  // namespace penwold
