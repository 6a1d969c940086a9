/*
 * Picks the ingester for a source by its format and forwards the read to it. standard() makes one
 * ingester for each listed format and hands the list to the constructor, which fills the map. Both
 * read methods go through require(), so a format without an ingester throws before any callback
 * runs.
 */
#include "ingest/IngesterRegistry.h"

#include "ingest/SourceKind.h"
#include "records/VorpError.h"

namespace tessaly {

IngesterRegistry::IngesterRegistry(const std::vector<std::shared_ptr<const Ingester>>& list) {
  // Null entries are skipped, so they neither add a format nor replace an earlier ingester.
  for (const auto& ingester : list)
    if (ingester) ingesters[ingester->format()] = ingester;
}

IngesterRegistry IngesterRegistry::standard() {
  std::vector<std::shared_ptr<const Ingester>> list;
  for (SourceFormat format : SourceFormats::allCases) list.push_back(SourceKinds::of(format).makeIngester());
  return IngesterRegistry(list);
}

std::shared_ptr<const Ingester> IngesterRegistry::ingester(SourceFormat format) const {
  const auto it = ingesters.find(format);
  return it == ingesters.end() ? nullptr : it->second;
}

const Ingester& IngesterRegistry::require(SourceFormat format) const {
  const auto it = ingesters.find(format);
  // The map is public, so an entry set directly may hold null; it counts as missing here.
  if (it == ingesters.end() || !it->second)
    throw VorpError::sourceUnreachable("no ingester for format " + SourceFormats::rawValue(format));
  return *it->second;
}

IngestResult IngesterRegistry::ingest(const Source& source, std::optional<int64_t> since,
                                      std::optional<int64_t> limit) const {
  return require(source.format).ingest(source, since, limit);
}

IngestStats IngesterRegistry::ingestStreaming(const Source& source, const ReadFrom& from,
                                              std::optional<int64_t> limit, const MessageCallback& onMessage,
                                              const AttachmentCallback& onAttachment) const {
  return require(source.format).ingestStreaming(source, from, limit, onMessage, onAttachment);
}

}  // namespace tessaly
