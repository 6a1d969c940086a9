// household.json decoding of arbitrary bytes: it either yields a household or
// throws a decoding error; a decoded household is written and read back to
// the same text, and its status texts can be computed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/Household.h"
#include "settings/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Household household;
  try {
    household = fromJson<Household>(ConfigFile::decode(text), DateForm::iso8601);
  } catch (const std::exception&) {
    return 0;
  }
  std::string written;
  try {
    written = ConfigFile::encode(toJson(household, DateForm::iso8601));
  } catch (const std::exception&) {
    // Text that is not UTF-8 has no JSON form; the parser never produces it.
    std::abort();
  }
  const Household reread = fromJson<Household>(ConfigFile::decode(written), DateForm::iso8601);
  if (ConfigFile::encode(toJson(reread, DateForm::iso8601)) != written) std::abort();
  const TimePoint now = TimePoint::fromSeconds(1'750'000'000);
  (void)household.summary(now, 7);
  for (const Household::Member& m : household.members) (void)m.statusText(now, 7);
  return 0;
}
