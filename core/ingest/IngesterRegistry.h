#pragma once

#include <map>
#include <memory>
#include <vector>

#include "ingest/Ingester.h"

namespace tessaly {

// Which ingester reads the sources of each format. Filled once by the
// constructor and never changed, so it may be read from any thread.
struct IngesterRegistry {
  std::map<SourceFormat, std::shared_ptr<const Ingester>> ingesters;

  IngesterRegistry() = default;
  // Enters each ingester under its format, in list order; a later one with
  // the same format replaces the earlier one.
  explicit IngesterRegistry(const std::vector<std::shared_ptr<const Ingester>>& list);

  // The registry the app and the command-line tool use: the reader of each
  // kind's description (SourceKinds::of), one for every format.
  static IngesterRegistry standard();

  // The registered ingester, or null.
  std::shared_ptr<const Ingester> ingester(SourceFormat format) const;

  // Both read through the ingester of source.format; without one they throw
  // VorpError::sourceUnreachable("no ingester for format <raw format>").
  IngestResult ingest(const Source& source, std::optional<int64_t> since, std::optional<int64_t> limit) const;
  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const;

 private:
  const Ingester& require(SourceFormat format) const;
};

}  // namespace tessaly
