#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ingest/AttachmentStore.h"
#include "records/Source.h"

namespace tessaly {

// Puts back the bytes of an owner's attachment objects that are missing or
// damaged, from the files that the owner's sources still hold. A source's
// file replaces an object only when its bytes hash to the object's name;
// the damaged object is kept aside, never deleted (AttachmentStore::
// repairObject). Stateless; the archiving run calls it after its
// verification, before it saves the manifest for the last time.
namespace AttachmentRepair {

// Where a path recorded in a Messages database lies in one source, as the
// source's kind resolves it (SourceKind::attachmentFile): inside an iPhone
// backup, in a Messages attachments folder (also anywhere in the home's
// Library for the live database), none for a source without attachment
// files. Only an existing regular file that stays inside the source is
// returned. Never fails.
std::optional<std::string> sourceFile(const Source& source, const std::string& recordedPath);
// As sourceFile(), telling a path the containment rules refused from one with
// no file at it; a backup's index is looked up through `indexes`.
AttachmentStore::Located locate(const Source& source, const std::string& recordedPath,
                                AttachmentStore::BackupIndexes& indexes);

// The recorded source path of an attachment GUID among the rows a run has at
// hand, when it has that row.
using RecordedPathAtHand = std::function<std::optional<std::string>(const std::string& attachmentGUID)>;

// Whether the sources were searched in vain for an object's bytes while they
// were as they are now: their databases are then not read whole for it again.
using SearchedInVain = std::function<bool(const std::string& hash)>;

struct Outcome {
  int64_t repaired = 0;
  // The objects that stay damaged, and whether every source could be read
  // when they were searched for (else they are searched for again).
  std::vector<std::string> unmended;
  bool searchComplete = true;
  // Entries whose recorded size changed: the manifest must be saved again.
  bool manifestChanged = false;
  // Objects found damaged outside the verification's sample (absent, or not
  // of the size recorded for them) that could not be repaired.
  std::vector<std::string> damagedOutsideSample;
  // Of the objects that stay damaged, those a source holds a file for whose
  // new copy could not be written (a full disk, a failed rename): not among
  // `unmended`, since the next run tries again.
  std::vector<std::string> notWritten;
};

// Repairs what `check` found missing or corrupt, and every object of the
// manifest that is absent or not of its recorded size (one lstat each, no
// read), from the sources in order. The files of an object's attachments
// are looked for by the paths the rows at hand recorded, else by the paths
// the sources' databases record now (each database read only when needed,
// and never for an object `searchedInVain` names).
// Repaired objects move from `check`'s lists to its `ok` count and their
// entries take the size of the sound copy. Appends to `problems`:
// "repaired N objects of the attachment store <root> from the sources'
// files; the damaged copies were kept in <folder>", for each object that
// stays damaged after a search of the sources a sentence saying why, and
// then once what can help: "no source holds the bytes of N damaged
// attachments; restore them from a backup copy of the archive". Never fails.
Outcome repair(const AttachmentStore& store, AttachmentStore::Manifest& manifest,
               AttachmentStore::VerificationReport& check, const std::vector<Source>& sources,
               const RecordedPathAtHand& atHand, std::vector<std::string>& problems,
               const SearchedInVain& searchedInVain = {});

// The sentence of what can help `attachments` damaged attachments whose bytes
// no source holds.
std::string unmendedSentence(int64_t attachments);
// The sentence for `attachments` damaged attachments whose bytes a source
// holds but whose repair could not be written.
std::string notWrittenSentence(int64_t attachments);

}  // namespace AttachmentRepair
}  // namespace tessaly
