#include "analysis/CoveredPeriod.h"

#include "records/RecordID.h"

namespace tessaly {

std::string CoveredPeriod::id() const {
  return RecordID::seconds(start) + "-" + RecordID::seconds(end);
}

Json JsonCodec<CoveredPeriod>::encode(const CoveredPeriod& p, DateForm form) {
  return Json{{"start", JsonWrite::date(p.start, form)},
              {"end", JsonWrite::date(p.end, form)},
              {"messageCount", p.messageCount}};
}

CoveredPeriod JsonCodec<CoveredPeriod>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a covered period");
  return CoveredPeriod{JsonRead::date(j, "start", form), JsonRead::date(j, "end", form),
                       JsonRead::int64(j, "messageCount")};
}

}  // namespace tessaly
