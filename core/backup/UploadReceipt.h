#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// What an upload stored and how far it was checked.
struct UploadReceipt {
  enum class Verification { none, presence, fullReadBack };

  std::string logicalKey;
  std::string remoteKey;
  int64_t plaintextBytes = 0;
  // Single put: the envelope's length. Large upload: the local file's length
  // (the final state's uploadedBytes).
  int64_t storedBytes = 0;
  Verification verification = Verification::none;
  // Hex SHA-256 of the bytes read back; only after a full read-back.
  std::optional<std::string> remoteDigest;
  // True when a large upload continued from a recorded resume state.
  bool resumed = false;
  // How many envelopes the object holds (1 for a single put), and the
  // lower-case hex SHA-256 of the whole plaintext: what binds each part to
  // its place when the object is read back. Absent in older receipts; the
  // digest also when the file changed while it was uploaded.
  std::optional<int64_t> partCount;
  std::optional<std::string> plaintextSHA256;
  // When the snapshot of a database that the object holds was taken
  // (BackupEngine::uploadDatabase); absent for other uploads.
  std::optional<TimePoint> snapshotAt;
  // The stored object's first envelope header (magic, version and nonce) as
  // lower-case hex, as the full read-back found it. Every seal draws a fresh
  // nonce, so it tells this upload's object from any other stored under the
  // same name since. Only after a full read-back; not in the JSON form.
  std::optional<std::string> storedHead;

  // Only a full read-back counts as verified.
  bool verified() const { return verification == Verification::fullReadBack; }

  friend bool operator==(const UploadReceipt&, const UploadReceipt&) = default;
};

namespace UploadVerifications {

// "none", "presence", "fullReadBack".
std::string rawValue(UploadReceipt::Verification verification);
std::optional<UploadReceipt::Verification> fromRawValue(std::string_view text);

}  // namespace UploadVerifications

// Keys are the field names; "remoteDigest", "partCount",
// "plaintextSHA256" and "snapshotAt" (a date in the form given) are left
// out when absent (and may be absent when read) and "verification" is its
// text.
template <>
struct JsonCodec<UploadReceipt> {
  static Json encode(const UploadReceipt& receipt, DateForm form = DateForm::iso8601);
  static UploadReceipt decode(const Json& json, DateForm form = DateForm::iso8601);
};

}  // namespace tessaly
