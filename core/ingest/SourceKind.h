#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ingest/AttachmentStore.h"
#include "records/Source.h"
#include "records/SourceFormat.h"
#include "store/DatabaseFiles.h"

namespace tessaly {

class Ingester;

// Everything that differs between the kinds of source, said once per kind:
// the facts the lower layers read (SourceFormatFacts: its text, where its
// database and attachments lie, where its Messages database is, which also
// decides how the source list probes its status, and whether its folder is
// a whole phone's backup), and here how its sources are read and shown.
// Deletion safety, the guid reader, the ingester registry, attachment
// repair, qxctl and the app ask this instead of comparing formats, so a new
// kind is its enum value and one case in each of SourceFormats::isFormat
// (which lists it in allCases), SourceFormats::facts and SourceKinds::of;
// none has a default, and the build fails on a kind any of them misses.
struct SourceKind : SourceFormatFacts {
  SourceFormat format = SourceFormat::macosMessagesFolder;
  // The name the Add Source sheet offers the kind under, in the Mac's words
  // (the app puts them in this platform's). None for a kind that only a
  // backup scan registers.
  std::optional<std::string_view> addSourceName;
  // A new reader for the sources of this kind.
  std::shared_ptr<const Ingester> (*makeIngester)() = nullptr;
  // Where a path recorded in a Messages database lies in a source of this
  // kind: only an existing regular file that stays inside the source, and
  // whether the containment rules refused the path. Nothing for a kind
  // without attachment files. A phone backup's index is looked up through
  // `indexes` when given. Never fails.
  AttachmentStore::Located (*attachmentFile)(const Source& source, const std::string& recordedPath,
                                             AttachmentStore::BackupIndexes* indexes) = nullptr;

  // The Messages database a source of this kind is read from, with its log
  // where a phone backup stores it; none for a kind without one. Throws
  // VorpError when a phone backup's cannot be located through its index.
  std::optional<DatabaseFiles> messagesDatabase(const Source& source) const;
};

namespace SourceKinds {

// The description of a kind. A value outside the enum gets one without a
// reader that resolves no file, with the careful facts of
// SourceFormats::facts.
SourceKind of(SourceFormat format);

}  // namespace SourceKinds
}  // namespace tessaly
