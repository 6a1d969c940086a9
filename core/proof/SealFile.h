#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proof/ExportFormat.h"
#include "proof/SealAnchor.h"

namespace tessaly {

// The seal written beside an export: what was exported, the SHA-256 of its
// bytes, the owner's manifest head then, when (by this machine's clock) and
// optionally a seal server's receipt.
//
// The file is one line of canonical JSON written by hand in a fixed member
// order, so that writing a decoded seal again gives the same bytes. Reading
// is lenient: any JSON object with the required members.
struct SealFile {
  static constexpr std::string_view suffix = ".qxseal.json";
  static constexpr int64_t version = 1;

  std::string file;  // the export's file name
  std::string exportSha256;
  ExportFormat format = ExportFormat::json;
  int64_t messageCount = 0;
  std::optional<std::string> rangeFrom;
  std::optional<std::string> rangeTo;
  std::optional<std::string> manifestHead;
  std::string sealedAt;
  std::string appVersion;
  std::optional<SealAnchor> anchor;

  // The export path with ".qxseal.json" appended.
  static std::string path(std::string_view exportPath);

  // Throws JsonEncodeError for a text that is not valid UTF-8.
  std::string canonicalJSON() const;

  // Atomically; file-system failures pass through. A text that is not valid
  // UTF-8 is refused (JsonEncodeError) before anything is written.
  void write(const std::string& to) const;

  // Throws SealError noSeal when the file does not exist or cannot be read,
  // and the decoding failures.
  static SealFile read(const std::string& path);

  // Throws SealError badSeal with "not a JSON object", "unsupported version",
  // "missing required fields" or "anchor is missing fields", checked in
  // that order.
  static SealFile decode(std::string_view bytes);

  friend bool operator==(const SealFile&, const SealFile&) = default;
};

}  // namespace tessaly
