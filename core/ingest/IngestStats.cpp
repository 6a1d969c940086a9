/*
 * Turns the summary of a read into JSON and back, with decode taking the same keys that encode
 * writes. Both halves spell the keys out as literals, so a key changed in one must be changed in
 * the other. The date form is ignored: raw dates travel as plain integers. earlierRows and
 * rowDigest are not carried, so a decoded summary has them empty and absent.
 */
#include "ingest/IngestStats.h"

namespace tessaly {

Json JsonCodec<IngestStats>::encode(const IngestStats& s, DateForm) {
  Json j = Json::object();
  j["sourceID"] = s.sourceID;
  j["owner"] = s.owner;
  j["messagesRead"] = s.messagesRead;
  j["attachmentsRead"] = s.attachmentsRead;
  JsonWrite::optional(j, "maxRawDate", s.maxRawDate);
  JsonWrite::optional(j, "minRawDate", s.minRawDate);
  JsonWrite::optional(j, "resumeWatermark", s.resumeWatermark);
  JsonWrite::optional(j, "damage", s.damage);
  JsonWrite::optional(j, "rowIDWatermark", s.rowIDWatermark);
  JsonWrite::optional(j, "sourceMinRawDate", s.sourceMinRawDate);
  JsonWrite::optional(j, "sourceMaxRawDate", s.sourceMaxRawDate);
  JsonWrite::optional(j, "rowIDGuid", s.rowIDGuid);
  JsonWrite::optional(j, "readWhole", s.readWhole);
  // These three are written only when they differ from their defaults: with rowsWithoutGuid at 0
  // there is no such key, with 3 the key holds 3.
  if (s.stoppedAtLimit) j["stoppedAtLimit"] = true;
  if (s.rowsWithoutGuid != 0) j["rowsWithoutGuid"] = s.rowsWithoutGuid;
  if (s.messagesWithContentNotKept != 0) j["messagesWithContentNotKept"] = s.messagesWithContentNotKept;
  return j;
}

IngestStats JsonCodec<IngestStats>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "ingest stats");
  IngestStats s;
  s.sourceID = JsonRead::string(j, "sourceID");
  s.owner = JsonRead::string(j, "owner");
  s.messagesRead = JsonRead::int64(j, "messagesRead");
  s.attachmentsRead = JsonRead::int64(j, "attachmentsRead");
  s.maxRawDate = JsonRead::optionalInt64(j, "maxRawDate");
  s.minRawDate = JsonRead::optionalInt64(j, "minRawDate");
  s.resumeWatermark = JsonRead::optionalInt64(j, "resumeWatermark");
  s.damage = JsonRead::optionalString(j, "damage");
  s.rowIDWatermark = JsonRead::optionalInt64(j, "rowIDWatermark");
  s.sourceMinRawDate = JsonRead::optionalInt64(j, "sourceMinRawDate");
  s.sourceMaxRawDate = JsonRead::optionalInt64(j, "sourceMaxRawDate");
  s.rowIDGuid = JsonRead::optionalString(j, "rowIDGuid");
  s.readWhole = JsonRead::optionalString(j, "readWhole");
  // A key that encode left out comes back as its default, so false and 0 survive the round trip.
  s.stoppedAtLimit = JsonRead::optionalBoolean(j, "stoppedAtLimit").value_or(false);
  s.rowsWithoutGuid = JsonRead::optionalInt64(j, "rowsWithoutGuid").value_or(0);
  s.messagesWithContentNotKept = JsonRead::optionalInt64(j, "messagesWithContentNotKept").value_or(0);
  return s;
}

}  // namespace tessaly
