/*
 * Converts an OwnerCoverage to and from a JSON object with six keys. Both directions must agree on
 * the key names and be given the same DateForm, which is also passed down to the covered periods
 * and the gaps.
 */
#include "analysis/OwnerCoverage.h"

namespace tessaly {

Json JsonCodec<OwnerCoverage>::encode(const OwnerCoverage& c, DateForm form) {
  Json j = Json::object();
  j["owner"] = c.owner;
  JsonWrite::optionalDate(j, "firstMessage", c.firstMessage, form);
  JsonWrite::optionalDate(j, "lastMessage", c.lastMessage, form);
  j["totalMessages"] = c.totalMessages;
  j["covered"] = toJsonList(c.covered, form);
  j["gaps"] = toJsonList(c.gaps, form);
  return j;
}

OwnerCoverage JsonCodec<OwnerCoverage>::decode(const Json& j, DateForm form) {
  // Runs before the first field is read.
  JsonRead::object(j, "an owner's coverage");
  OwnerCoverage c;
  c.owner = JsonRead::string(j, "owner");
  c.firstMessage = JsonRead::optionalDate(j, "firstMessage", form);
  c.lastMessage = JsonRead::optionalDate(j, "lastMessage", form);
  c.totalMessages = JsonRead::int64(j, "totalMessages");
  c.covered = fromJsonList<CoveredPeriod>(JsonRead::array(j, "covered"), form);
  c.gaps = fromJsonList<CoverageGap>(JsonRead::array(j, "gaps"), form);
  return c;
}

}  // namespace tessaly
