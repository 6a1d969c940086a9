/*
 * Turns the queue of deferred anchors into JSON and back: the codec for the whole file passes its
 * date form on to the codec of each entry, so a queue has to be decoded with the form it was
 * encoded with.
 */
#include "proof/PendingAnchor.h"

namespace tessaly {

Json JsonCodec<PendingAnchor>::encode(const PendingAnchor& entry, DateForm form) {
  Json j = Json::object();
  j["sealPath"] = entry.sealPath;
  j["exportSha256"] = entry.exportSha256;
  JsonWrite::optional(j, "manifestHead", entry.manifestHead);
  j["firstFailedAt"] = JsonWrite::date(entry.firstFailedAt, form);
  j["attempts"] = entry.attempts;
  JsonWrite::optional(j, "lastError", entry.lastError);
  return j;
}

PendingAnchor JsonCodec<PendingAnchor>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a pending anchor");
  PendingAnchor entry;
  // PendingAnchorStore matches entries on this path and the hash together, so both must come back
  // exactly as written.
  entry.sealPath = JsonRead::string(j, "sealPath");
  entry.exportSha256 = JsonRead::string(j, "exportSha256");
  // An absent head must not become an empty string: retry compares it with the seal's own head and
  // drops the entry when they differ.
  entry.manifestHead = JsonRead::optionalString(j, "manifestHead");
  entry.firstFailedAt = JsonRead::date(j, "firstFailedAt", form);
  entry.attempts = JsonRead::int64(j, "attempts");
  entry.lastError = JsonRead::optionalString(j, "lastError");
  return entry;
}

Json JsonCodec<PendingAnchorsFile>::encode(const PendingAnchorsFile& file, DateForm form) {
  Json j = Json::object();
  JsonWrite::optionalDate(j, "lastRetryAt", file.lastRetryAt, form);
  j["pending"] = toJsonList(file.pending, form);
  return j;
}

PendingAnchorsFile JsonCodec<PendingAnchorsFile>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the pending anchors");
  PendingAnchorsFile file;
  file.pending = fromJsonList<PendingAnchor>(JsonRead::require(j, "pending"), form);
  // Absent until a retry pass has been saved; without it, retry has nothing to throttle against
  // and runs even unforced.
  file.lastRetryAt = JsonRead::optionalDate(j, "lastRetryAt", form);
  return file;
}

}  // namespace tessaly
