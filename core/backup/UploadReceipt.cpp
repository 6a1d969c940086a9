/*
 * Turns upload receipts into JSON and back. encode() and decode() use the same key names, and the
 * verification level travels as text through rawValue() and fromRawValue(), so a new level or
 * field has to be added on both sides. storedHead is in neither direction: a receipt that had one
 * no longer compares equal after a round trip.
 */
#include "backup/UploadReceipt.h"

namespace tessaly {
namespace UploadVerifications {

std::string rawValue(UploadReceipt::Verification verification) {
  switch (verification) {
    case UploadReceipt::Verification::none: return "none";
    case UploadReceipt::Verification::presence: return "presence";
    case UploadReceipt::Verification::fullReadBack: return "fullReadBack";
  }
  // Reached only by a value outside the enumerators; it falls back to the level that claims least.
  return "none";
}

// The match is exact, case included; nothing is returned for other text, so the caller decides
// what that means.
std::optional<UploadReceipt::Verification> fromRawValue(std::string_view text) {
  if (text == "none") return UploadReceipt::Verification::none;
  if (text == "presence") return UploadReceipt::Verification::presence;
  if (text == "fullReadBack") return UploadReceipt::Verification::fullReadBack;
  return std::nullopt;
}

}  // namespace UploadVerifications

Json JsonCodec<UploadReceipt>::encode(const UploadReceipt& r, DateForm form) {
  Json j = Json::object();
  j["logicalKey"] = r.logicalKey;
  j["remoteKey"] = r.remoteKey;
  j["plaintextBytes"] = r.plaintextBytes;
  j["storedBytes"] = r.storedBytes;
  j["verification"] = UploadVerifications::rawValue(r.verification);
  JsonWrite::optional(j, "remoteDigest", r.remoteDigest);
  j["resumed"] = r.resumed;
  JsonWrite::optional(j, "partCount", r.partCount);
  JsonWrite::optional(j, "plaintextSHA256", r.plaintextSHA256);
  JsonWrite::optionalDate(j, "snapshotAt", r.snapshotAt, form);
  return j;
}

UploadReceipt JsonCodec<UploadReceipt>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "an upload receipt");
  UploadReceipt r;
  r.logicalKey = JsonRead::string(j, "logicalKey");
  r.remoteKey = JsonRead::string(j, "remoteKey");
  r.plaintextBytes = JsonRead::int64(j, "plaintextBytes");
  r.storedBytes = JsonRead::int64(j, "storedBytes");
  const std::string verification = JsonRead::string(j, "verification");
  const auto parsed = UploadVerifications::fromRawValue(verification);
  // An unknown level is refused instead of read as "none", so a receipt is never quietly given a
  // level that it did not state.
  if (!parsed) throw JsonDecodeError("\"verification\" is not a known verification: " + verification);
  r.verification = *parsed;
  r.remoteDigest = JsonRead::optionalString(j, "remoteDigest");
  r.resumed = JsonRead::boolean(j, "resumed");
  r.partCount = JsonRead::optionalInt64(j, "partCount");
  r.plaintextSHA256 = JsonRead::optionalString(j, "plaintextSHA256");
  r.snapshotAt = JsonRead::optionalDate(j, "snapshotAt", form);
  return r;
}

}  // namespace tessaly
