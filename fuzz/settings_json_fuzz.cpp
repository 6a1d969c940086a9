// Settings files read through the settings-file JSON form: sources.json,
// machine.json, filters.json, contacts-overrides.json. Whatever decodes must
// encode, and what is written must read back.
#include <exception>

#include "FuzzSupport.h"
#include "ingest/FilterSet.h"
#include "store/ConfigFile.h"
#include "store/ContactOverrides.h"
#include "store/MachineIdentity.h"
#include "store/SourceRegistry.h"

namespace tessaly {
namespace {

template <typename T>
void roundTrip(const Json& json) {
  T value;
  try {
    value = fromJson<T>(json, DateForm::iso8601);
  } catch (const std::exception&) {
    return;  // refused with an error: fine
  }
  std::string written;
  try {
    written = ConfigFile::encode(toJson(value, DateForm::iso8601));
  } catch (const std::exception&) {
    return;  // refused before writing: fine
  }
  try {
    (void)fromJson<T>(ConfigFile::decode(written), DateForm::iso8601);
  } catch (const std::exception& e) {
    fuzz::require(false, "a settings record that was written does not read back");
  }
}

}  // namespace
}  // namespace tessaly

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  Json json;
  try {
    json = ConfigFile::decode(fuzz::text(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  roundTrip<SourceRegistry::RegistryFile>(json);
  roundTrip<MachineIdentity::Record>(json);
  roundTrip<FilterSet>(json);
  roundTrip<ContactOverrides>(json);
  return 0;
}
