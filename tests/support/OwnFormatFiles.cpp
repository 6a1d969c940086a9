/*
 * Fills in the program's own manifest types and serialises them with its toJson, so the files
 * follow the format that code writes.
 */
#include "support/OwnFormatFiles.h"

#include "common/Json.h"
#include "ingest/AttachmentStore.h"
#include "proof/VorpManifest.h"
#include "support/TempDir.h"

namespace tessaly::test {

void writeManifestCopy(const std::string& path, size_t minimumBytes) {
  VorpManifest::File manifest;
  manifest.owner = "bob";
  manifest.chainHead = std::string(64, 'c');
  VorpManifest::File::Checkpoint point;
  point.hash = std::string(64, 'b');
  point.entryDigests = std::vector<std::string>(100, "0123abcd");
  // Built as text: one checkpoint repeated until the file is large enough.
  const std::string checkpoint = toJson(point, DateForm::iso8601).dump();
  std::string checkpoints;
  // The last round starts below the minimum and adds at most a comma and one checkpoint, so this
  // room is enough without reallocation.
  checkpoints.reserve(minimumBytes + checkpoint.size());
  while (checkpoints.size() < minimumBytes) checkpoints += (checkpoints.empty() ? "" : ",") + checkpoint;
  std::string text = toJson(manifest, DateForm::iso8601).dump();
  const std::string empty = "\"checkpoints\":[]";
  // Relies on the compact dump spelling the empty list exactly so; if it did not, find would give
  // npos and replace would throw.
  text.replace(text.find(empty), empty.size(), "\"checkpoints\":[" + checkpoints + "]");
  writeFile(path, text);
}

void writeAttachmentManifest(const std::string& path) {
  AttachmentStore::Manifest manifest;
  for (int i = 0; i < 20; ++i) {
    AttachmentStore::Entry entry;
    // The last letter runs from 'a' to 't', giving 20 distinct keys of 32 characters.
    entry.hash = std::string(31, 'a') + static_cast<char>('a' + i);
    entry.size = i;
    entry.owner = "bob";
    entry.referencedBy = {"guid-" + std::to_string(i)};
    manifest.entries[entry.hash] = entry;
  }
  writeFile(path, toJson(manifest, DateForm::iso8601).dump(2));
}

}  // namespace tessaly::test
