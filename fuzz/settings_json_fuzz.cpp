// Settings and record JSON as read from disk: sources.json, machine.json,
// filters.json, contacts-overrides.json, source-checks.json, STATUS.json and the date text inside them. Any input must give a record or
// a decoding error, never a crash; and whatever reads must write back to text
// that reads again as the same record (a settings file that stops reading
// after one save locks the user out).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Iso8601.h"
#include "common/Json.h"
#include "contacts/ContactOverrides.h"
#include "ingest/CheckedSourceFiles.h"
#include "ingest/FilterSet.h"
#include "records/CoverageReport.h"
#include "settings/ConfigFile.h"
#include "settings/MachineIdentity.h"
#include "settings/SourceRegistry.h"

namespace {

using namespace tessaly;

template <typename T>
void decodeAndRoundTrip(const Json& json) {
  T value;
  try {
    value = fromJson<T>(json, DateForm::iso8601);
  } catch (const std::exception&) {
    return;  // not this record: a decoding error is the right answer
  }
  // Text that came in through the JSON parser is valid UTF-8, so the writer
  // must accept it, and the result must read back unchanged.
  const std::string written = ConfigFile::encode(toJson(value, DateForm::iso8601));
  const T again = fromJson<T>(ConfigFile::decode(written), DateForm::iso8601);
  if (ConfigFile::encode(toJson(again, DateForm::iso8601)) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The date text alone: what reads must be exactly what the writer writes.
  if (const auto t = Iso8601::parse(text)) {
    if (Iso8601::format(*t) != text) std::abort();
  }

  Json json;
  try {
    json = ConfigFile::decode(text);
  } catch (const JsonDecodeError&) {
    return 0;
  }
  decodeAndRoundTrip<SourceRegistry::RegistryFile>(json);
  // Every entry of a source list is read or refused, none lost: put back
  // where they stood, the two parts are the list again.
  std::vector<Source> list;
  try {
    list = fromJson<SourceRegistry::RegistryFile>(json, DateForm::iso8601).sources;
  } catch (const std::exception&) {
  }
  auto [readable, refused] = SourceRegistry::sortOut(list);
  for (const SourceRegistry::Refused& r : refused)
    readable.insert(readable.begin() + static_cast<std::ptrdiff_t>(std::min(r.at, readable.size())), r.source);
  if (readable != list) std::abort();
  decodeAndRoundTrip<MachineIdentity::Record>(json);
  decodeAndRoundTrip<CoverageReport>(json);
  decodeAndRoundTrip<FilterSet>(json);
  decodeAndRoundTrip<ContactOverrides>(json);
  decodeAndRoundTrip<CheckedSourceFiles::Record>(json);
  return 0;
}
