/*
 * Counts the sources judged deletable and turns a report into JSON and back, handing the one date
 * form on to the sources' own codec as well as using it for generatedAt.
 */
#include "analysis/DeletionSafetyReport.h"

#include <algorithm>

namespace tessaly {

int64_t DeletionSafetyReport::safeCount() const {
  return std::count_if(sources.begin(), sources.end(),
                       [](const SourceDeletionReport& s) { return s.verdict == DeletionVerdict::safeToDelete; });
}

Json JsonCodec<DeletionSafetyReport>::encode(const DeletionSafetyReport& r, DateForm form) {
  return Json{{"generatedAt", JsonWrite::date(r.generatedAt, form)},
              {"sources", toJsonList(r.sources, form)},
              {"globalWarnings", r.globalWarnings}};
}

// Reads the three keys encode writes, so a key renamed there must be renamed here too.
DeletionSafetyReport JsonCodec<DeletionSafetyReport>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a deletion-safety report");
  DeletionSafetyReport r;
  r.generatedAt = JsonRead::date(j, "generatedAt", form);
  r.sources = fromJsonList<SourceDeletionReport>(JsonRead::array(j, "sources"), form);
  r.globalWarnings = JsonRead::strings(j, "globalWarnings");
  return r;
}

}  // namespace tessaly
