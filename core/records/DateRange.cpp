/*
 * Writes a date range as a JSON object with the keys start and end, and reads it back with the
 * same DateForm.
 */
#include "records/DateRange.h"

namespace tessaly {

Json JsonCodec<DateRange>::encode(const DateRange& r, DateForm form) {
  return Json{{"start", JsonWrite::date(r.start, form)}, {"end", JsonWrite::date(r.end, form)}};
}

DateRange JsonCodec<DateRange>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a date range");
  return DateRange{JsonRead::date(j, "start", form), JsonRead::date(j, "end", form)};
}

}  // namespace tessaly
