/*
 * Converts a gap to and from JSON and builds its list id. Dates are written and read in the
 * caller's DateForm, so a gap must be decoded with the form it was encoded with.
 */
#include "records/CoverageGap.h"

#include "records/RecordID.h"

namespace tessaly {

// Takes in only the owner and the two times: two gaps of one owner with the same bounds share an
// id even when their kind or counts differ.
std::string CoverageGap::id() const {
  return owner + "-" + RecordID::seconds(start) + "-" + RecordID::seconds(end);
}

Json JsonCodec<CoverageGap>::encode(const CoverageGap& g, DateForm form) {
  Json j = Json::object();
  j["owner"] = g.owner;
  j["start"] = JsonWrite::date(g.start, form);
  j["end"] = JsonWrite::date(g.end, form);
  j["days"] = g.days;
  j["kind"] = GapKinds::rawValue(g.kind);
  JsonWrite::optional(j, "note", g.note);
  j["coveringSources"] = g.coveringSources;
  JsonWrite::optional(j, "keptOut", g.keptOut);
  JsonWrite::optional(j, "notArchived", g.notArchived);
  return j;
}

CoverageGap JsonCodec<CoverageGap>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a gap");
  CoverageGap g;
  g.owner = JsonRead::string(j, "owner");
  g.start = JsonRead::date(j, "start", form);
  g.end = JsonRead::date(j, "end", form);
  g.days = JsonRead::int64(j, "days");
  const std::string kindText = JsonRead::string(j, "kind");
  auto kind = GapKinds::fromRawValue(kindText);
  // An unknown kind stops the decoding; otherwise the gap would keep the struct's default and pass
  // for `uncovered`.
  if (!kind) throw JsonDecodeError("\"" + kindText + "\" is not a gap kind");
  g.kind = *kind;
  g.note = JsonRead::optionalString(j, "note");
  g.coveringSources = JsonRead::strings(j, "coveringSources");
  g.keptOut = JsonRead::optionalInt64(j, "keptOut");
  g.notArchived = JsonRead::optionalInt64(j, "notArchived");
  return g;
}

}  // namespace tessaly
