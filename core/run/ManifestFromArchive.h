#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ingest/AttachmentStore.h"
#include "store/VorpStore.h"

namespace tessaly {

// The attachment manifest is derived from the archive: it lists every object
// that an attachment row points at. A run records the rows' hashes before it
// saves the manifest, so one stopped between the two (killed, or finding the
// disk full at the manifest's rename) leaves rows pointing at objects the
// manifest lacks, and, once their rows are no longer read or waited for,
// nothing else would ever list them. Every run that writes the manifest
// therefore first enters what it lacks from the rows.
namespace ManifestFromArchive {

// Enters into `manifest` every object that a row of `store` points at and
// that it does not list, each only after its file was found to hash to its
// name, with the row's attachment as its reference (taken out of any other
// entry, which no longer holds that attachment's file); an attachment whose
// row points at an object it lists is listed under that object and taken
// out of any other entry. The rows are read in one pass and only the
// objects missing from the manifest are read and hashed, so a manifest that
// lists them all as the rows do costs one scan.
// `startedAfresh` says the manifest was lost or set aside and is empty: it
// is then rebuilt from the rows, and the run says so. Objects that are
// missing or damaged are left out and handed back, for the run to restore
// from the sources once it has copied; a scan that could not be read is said
// in `problems`. Never throws.
struct Lost {
  std::string hash;
  std::string guid;
  std::optional<std::string> originalFilename;
  std::optional<std::string> mimeType;
};
std::vector<Lost> complete(VorpStore& store, const AttachmentStore& objects, const std::string& owner,
                           AttachmentStore::Manifest& manifest, bool startedAfresh, std::vector<std::string>& problems);

// Lists the lost objects under their attachments, and each attachment under
// no other object (an object the manifest lists already gains the reference
// only), their size unknown, so that the repair that follows a copy finds
// each absent or damaged and puts its bytes back from a source's file, or
// says that none holds them.
void enterLost(const std::vector<Lost>& lost, const std::string& owner, AttachmentStore::Manifest& manifest);

}  // namespace ManifestFromArchive

}  // namespace tessaly
