/*
 * Turns a health record into compact JSON text and back. The two member functions wrap the codec
 * and fix the date form, so that writer and reader agree on it. Reading checks the size before it
 * parses, and turns the JSON library's own exceptions into JsonDecodeError.
 */
#include "backup/OwnerHealthRecord.h"

#include "common/JsonWriter.h"

namespace tessaly {

Json JsonCodec<OwnerHealthRecord>::encode(const OwnerHealthRecord& r, DateForm form) {
  Json j = Json::object();
  j["owner"] = r.owner;
  JsonWrite::optionalDate(j, "lastRunAt", r.lastRunAt, form);
  j["lastRunSucceeded"] = r.lastRunSucceeded;
  j["objectCount"] = r.objectCount;
  j["storedBytes"] = r.storedBytes;
  JsonWrite::optional(j, "lastFailureReason", r.lastFailureReason);
  // The key's spelling differs from the field's; decode has to look up the same one.
  JsonWrite::optional(j, "archiveId", r.archiveID);
  JsonWrite::optional(j, "copyHead", r.copyHead);
  if (r.storedHeads) j["storedHeads"] = *r.storedHeads;
  return j;
}

OwnerHealthRecord JsonCodec<OwnerHealthRecord>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a health record");
  OwnerHealthRecord r;
  r.owner = JsonRead::string(j, "owner");
  r.lastRunAt = JsonRead::optionalDate(j, "lastRunAt", form);
  r.lastRunSucceeded = JsonRead::boolean(j, "lastRunSucceeded");
  r.objectCount = JsonRead::int64(j, "objectCount");
  r.storedBytes = JsonRead::int64(j, "storedBytes");
  r.lastFailureReason = JsonRead::optionalString(j, "lastFailureReason");
  r.archiveID = JsonRead::optionalString(j, "archiveId");
  r.copyHead = JsonRead::optionalString(j, "copyHead");
  if (j.contains("storedHeads")) {
    // Made before the loop, so an empty list comes back as present and empty, not as absent.
    r.storedHeads.emplace();
    for (const Json& head : JsonRead::array(j, "storedHeads")) {
      // Without this test, get would throw the library's type error, which the caller below
      // reports as invalid JSON.
      if (!head.is_string()) throw JsonDecodeError("storedHeads: expected a list of texts");
      r.storedHeads->push_back(head.get<std::string>());
    }
  }
  return r;
}

std::string OwnerHealthRecord::encoded() const {
  return JsonWriter::compact(toJson(*this, DateForm::secondsSinceReferenceDate));
}

OwnerHealthRecord OwnerHealthRecord::decode(std::string_view bytes) {
  // The limit itself is allowed: 65536 bytes go on to the parser, 65537 are refused unparsed.
  if (bytes.size() > maxRecordBytes)
    throw JsonDecodeError("the health record is " + std::to_string(bytes.size()) + " bytes, more than the " +
                          std::to_string(maxRecordBytes) + " a record may have");
  try {
    return fromJson<OwnerHealthRecord>(JsonRead::parse(bytes), DateForm::secondsSinceReferenceDate);
  } catch (const Json::exception& e) {
    // The parser's own range errors (a number too large for a double).
    throw JsonDecodeError(std::string("the health record is not valid JSON (") + e.what() + ")");
  }
}

}  // namespace tessaly
