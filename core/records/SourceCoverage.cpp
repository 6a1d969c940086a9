/*
 * Converts one source's share of a run to and from JSON. The range goes through DateRange's own
 * codec, with the same date form. Fields that are false or zero in an ordinary run are left out
 * when writing, and decode puts those values back when the key is missing.
 */
#include "records/SourceCoverage.h"

namespace tessaly {

Json JsonCodec<SourceCoverage>::encode(const SourceCoverage& s, DateForm form) {
  Json j = Json::object();
  j["sourceID"] = s.sourceID;
  j["owner"] = s.owner;
  j["format"] = s.format;
  j["messagesIngested"] = s.messagesIngested;
  j["attachmentsSeen"] = s.attachmentsSeen;
  if (s.range) j["range"] = toJson(*s.range, form);
  j["reachable"] = s.reachable;
  JsonWrite::optional(j, "error", s.error);
  JsonWrite::optional(j, "rowLimit", s.rowLimit);
  JsonWrite::optional(j, "readWhole", s.readWhole);
  // Written only when set: 3 rows without a guid give a key with 3, while 0 gives no key and
  // decodes to 0 again.
  if (s.stoppedAtLimit) j["stoppedAtLimit"] = true;
  if (s.rowsWithoutGuid != 0) j["rowsWithoutGuid"] = s.rowsWithoutGuid;
  if (s.contentNotKept != 0) j["contentNotKept"] = s.contentNotKept;
  return j;
}

SourceCoverage JsonCodec<SourceCoverage>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a source entry");
  SourceCoverage s;
  s.sourceID = JsonRead::string(j, "sourceID");
  s.owner = JsonRead::string(j, "owner");
  // Kept as plain text and not matched against the known formats, so unlike a Source, an entry
  // with an unknown format is not rejected for it here.
  s.format = JsonRead::string(j, "format");
  s.messagesIngested = JsonRead::int64(j, "messagesIngested");
  s.attachmentsSeen = JsonRead::int64(j, "attachmentsSeen");
  if (const Json* r = JsonRead::optional(j, "range")) s.range = fromJson<DateRange>(*r, form);
  s.reachable = JsonRead::boolean(j, "reachable");
  s.error = JsonRead::optionalString(j, "error");
  s.rowLimit = JsonRead::optionalInt64(j, "rowLimit");
  s.readWhole = JsonRead::optionalString(j, "readWhole");
  s.stoppedAtLimit = JsonRead::optionalBoolean(j, "stoppedAtLimit").value_or(false);
  s.rowsWithoutGuid = JsonRead::optionalInt64(j, "rowsWithoutGuid").value_or(0);
  s.contentNotKept = JsonRead::optionalInt64(j, "contentNotKept").value_or(0);
  return s;
}

}  // namespace tessaly
